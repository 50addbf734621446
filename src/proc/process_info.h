#pragma once
// What /proc tells about another process of the same user: its command line, its age, its
// session and its working folder. Each answers nothing when the process is gone or cannot be inspected.

#include <cstdint>
#include <optional>
#include <string>
#include <sys/types.h>

namespace caldrow {

// The command line as ps shows it in its "args" column: the arguments joined by single spaces,
// trimmed; nothing when empty (kernel threads, zombies) or unreadable.
std::optional<std::string> process_args(pid_t pid);

// Seconds since the process started.
std::optional<std::uint64_t> process_elapsed_secs(pid_t pid);

// The id of the process's session.
std::optional<pid_t> process_session(pid_t pid);

// The process's working folder.
std::optional<std::string> process_cwd(pid_t pid);

}  // namespace caldrow
