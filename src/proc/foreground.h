#pragma once
// What holds a terminal: the program in its foreground process group when that is not the
// shell itself.

#include <cstdint>
#include <optional>
#include <string>
#include <sys/types.h>

#include "support/json.h"

namespace caldrow {

struct ForegroundProcess {
    std::int64_t pid = 0;          // the foreground process group, i.e. its leader's pid
    std::string args;              // the leader's command line
    std::optional<std::string> cwd;
    std::uint64_t elapsedSecs = 0;
};

void to_json(Json& out, const ForegroundProcess& process);

// `group` is the terminal's foreground process group (nothing or not positive when unknown),
// `shell_pid` the terminal's child. Nothing when the shell itself is in the foreground or the
// group's leader cannot be inspected.
std::optional<ForegroundProcess> describe_foreground(std::optional<pid_t> group,
                                                     std::optional<pid_t> shell_pid);

}  // namespace caldrow
