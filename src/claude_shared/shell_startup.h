#pragma once
// The generated shell start-up files of a workspace home: ".zshenv" and ".zshrc" for zsh,
// ".bashrc" for bash. They run the user's own start-up files, keep a history file per
// workspace, print the working-folder and prompt marks the terminal view reads (OSC 7, OSC 133),
// tag the prompt with the workspace's name and, when the terminal has a launch token, turn a
// bare `claude` or `codex` into the OSC 1337 hand-off that opens a chat instead.

#include <string_view>

namespace caldrow {

std::string_view zshenv_text();
std::string_view zshrc_text();
std::string_view bashrc_text();

// The status-line script Claude Code runs; it stores the status JSON as caldrow-status.json.
std::string_view status_line_script_text();

}  // namespace caldrow
