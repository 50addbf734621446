#pragma once

#include <string>
#include <string_view>

namespace caldrow {

// The one script the shell injects into the page: it defines window.__CALDROW__ with
// invoke(cmd, args) and listen(event, cb), and the hidden receiver of answers and events.
// `token` is this run's secret; messages without it are refused.
std::string bridge_script(std::string_view token);

// The name of the script-message channel the bridge posts to.
inline constexpr const char* kBridgeChannel = "caldrow";

}  // namespace caldrow
