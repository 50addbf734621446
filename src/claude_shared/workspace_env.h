#pragma once
// The isolated environment of a workspace's shells and agents. HOME stays the user's own; each
// agent's configuration folder, zsh's start-up folder and the shells' history files are redirected
// into the workspace's private home folder, which prepare_workspace_env brings up to date on every
// call, and the multiplexers' sockets into the workspace's own folders (socket_dirs.h).

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "workspace/record.h"

namespace caldrow {

using EnvPairs = std::vector<std::pair<std::string, std::string>>;

struct PreparedEnv {
    EnvPairs env;                         // for every child of the workspace
    std::vector<std::string> shell_args;  // in front of the user's interactive shell's arguments
    EnvPairs shell_env;                   // for the user's interactive shell only
    std::optional<std::string> cwd;       // where the child starts; absent when none was found
};

// Never fails; file-system errors are ignored. Without a workspace it touches no file.
PreparedEnv prepare_workspace_env(const std::optional<Workspace>& workspace,
                                  const std::optional<std::string>& cwd, const std::string& shell);

// The locale for children when the application has none (LC_ALL, LC_CTYPE and LANG unset):
// the system's configured LANG when this machine has it, else "C.UTF-8". Computed once.
const std::string& system_locale();

// The shell for callers that find no SHELL: the user's login shell from the user database,
// else "/bin/bash".
std::string default_shell();

// The application's SHELL when it is set and valid text (an empty value included), else
// default_shell().
std::string user_shell();

// `base` with the pairs set over it in order (a later pair replaces an earlier one).
void apply_env_pairs(std::vector<std::pair<std::string, std::string>>& base, const EnvPairs& pairs);

// The environment children inherit as (name, value) pairs, in its own order: the application's
// own, without what it set for its web view only (support/inherited_env.h).
EnvPairs process_environment();

}  // namespace caldrow
