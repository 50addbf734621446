#pragma once
// The shell commands ("plugin:<plugin>|<command>") the window "main" holds a permission for,
// and the checks made before one of them runs. Application commands are not subject to them.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/result.h"

namespace caldrow {

inline constexpr std::string_view kMainWindow = "main";
inline constexpr std::string_view kAppOrigin = "caldrow://localhost";

struct PluginCall {
    std::string plugin;
    std::string command;
};

// "plugin:clipboard-manager|read_text" → {"clipboard-manager", "read_text"}; nothing for a name
// that is not a plugin command.
std::optional<PluginCall> parse_plugin_call(std::string_view name);

// Every granted command of the window "main", as "<plugin>|<command>", in table order.
const std::vector<std::string>& granted_plugin_commands();

bool plugin_command_granted(const PluginCall& call);

// Answers nothing when the caller may run `call`, else the refusal sentence. Granted commands
// are refused to any other window label or origin.
Result<void> check_plugin_call(const PluginCall& call, std::string_view window_label,
                               std::string_view origin);

// The opener's URL scope: mailto:, tel:, http:// and https:// addresses.
bool opener_url_allowed(std::string_view url);

}  // namespace caldrow
