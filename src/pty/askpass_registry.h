#pragma once
// Which terminal children may ask the askpass service for a saved password: child pid → askpass
// account. Terminal spawns write entries, a session's reader removes its child's entry when the
// output ends, and the askpass service only reads.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace caldrow {

void askpass_register(std::uint32_t pid, std::string account);
void askpass_unregister(std::uint32_t pid);
std::optional<std::string> askpass_account_of(std::uint32_t pid);

// The account an argument vector asks the askpass service for: only for "/usr/bin/env" with the
// assignment "SSH_ASKPASS=<data folder>/caldrow-askpass.sh" among its leading assignments and a
// valid CALDROW_ASKPASS_ACCOUNT after it; nothing otherwise.
std::optional<std::string> askpass_account_in(const std::vector<std::string>& argv);

}  // namespace caldrow
