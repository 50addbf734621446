#pragma once
// A workspace's name is shown in every terminal's prompt and travels to the user's other
// machines: a control character in it would reach the terminal as a command of its own (a
// clipboard write, a cursor move), so none is taken in, whether typed here or pulled by sync.

#include <string>
#include <string_view>

#include "support/result.h"

namespace caldrow {

inline constexpr std::string_view kNameControlRefusal =
    "A workspace name can't contain control characters (such as escape or a line break).";

// Refuses a name holding a control character.
Result<void> check_workspace_name(std::string_view name);
// A new name for a workspace: trimmed, refused when empty or holding a control character.
Result<std::string> workspace_new_name(std::string_view given);

}  // namespace caldrow
