#pragma once
// The account service's base address ("https://…/api/v1"). It is fixed in the build; an
// end-to-end run may point the program at a loopback fake with --account-service, which only
// --automation honours. Empty: this build has no account service.

#include <string>

namespace caldrow {

// The address the build was configured with (empty when none).
std::string built_api_base();

// The address this run uses: the automation override when one was set, else the built one.
std::string configured_api_base();

// Set once by start-up under --automation, before the managed state is made.
void set_automation_api_base(std::string base);

inline constexpr const char* kNoServiceSentence = "This build has no account service.";

}  // namespace caldrow
