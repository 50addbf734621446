#pragma once
// Starting an agent program with its three standard streams on pipes, as the leader of a new
// process group under the tree reaper, so that stopping it, its end and ours reach everything it
// started, also what left its group.

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

#include "claude_shared/workspace_env.h"
#include "proc/unique_fd.h"
#include "support/result.h"

namespace caldrow {

struct ChatProcess {
    pid_t pid = -1;
    UniqueFd reaper_words;  // how the reaper saw the agent's tree end (proc/tree_reaper.h)
    UniqueFd stdin_pipe;   // our write end
    UniqueFd stdout_pipe;  // our read end
    UniqueFd stderr_pipe;  // our read end
};

// Fails with "couldn't start <program>: <system error text>".
Result<ChatProcess> spawn_chat_process(const std::string& program, const std::vector<std::string>& args,
                                       const EnvPairs& env, const std::optional<std::string>& cwd);

}  // namespace caldrow
