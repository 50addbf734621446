#pragma once

#include <string>
#include <string_view>

namespace caldrow {

// The one script the shell injects into the page: it defines window.__CALDROW__ with
// invoke(cmd, args), listen(event, cb) and softwareGl (whether OpenGL here is software-only, so
// WebGL would draw on the CPU), and the hidden receiver of answers and events.
// `token` is this run's secret; messages without it are refused.
std::string bridge_script(std::string_view token, bool software_gl);

// The name of the script-message channel the bridge posts to.
inline constexpr const char* kBridgeChannel = "caldrow";

}  // namespace caldrow
