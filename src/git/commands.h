#pragma once
// The git commands of the review view, registered once at start-up.

namespace caldrow {
class Dispatcher;

void register_git_commands(Dispatcher& dispatcher);

// Each file of commands registers its own part.
void register_git_change_commands(Dispatcher& dispatcher);
void register_git_file_commands(Dispatcher& dispatcher);
void register_git_hunk_commands(Dispatcher& dispatcher);

}  // namespace caldrow
