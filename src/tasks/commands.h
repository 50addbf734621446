#pragma once
// The page's task board commands: tasks_read, tasks_write, tasks_sharing, tasks_set_shared.

#include <optional>
#include <string>
#include <vector>

#include "support/json.h"
#include "support/result.h"

namespace caldrow {

class Dispatcher;

// Whether a board is shared through git, and who writes its history events.
struct BoardSharing {
    bool shared = false;
    bool repo = false;
    bool tracked = false;
    std::string me;
    std::uint64_t removedFromGit = 0;

    Json to_json() const;
};

Result<BoardSharing> board_sharing_state(const std::string& root);

// Runs git on a board folder (argument vector, no prompts, 60 s at most); trimmed standard
// output when it exited 0, else none.
std::optional<std::string> git_probe(const std::string& root, const std::vector<std::string>& args);

void register_task_commands(Dispatcher& dispatcher);

}  // namespace caldrow
