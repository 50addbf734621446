#pragma once
// Starting a child: the one way every child of the program begins. It leads a process group (or
// a session) of its own, so that stopping it reaches everything it starts; it announces that
// group to the child watchdog before it runs its program, so that the group ends with us even
// when we are killed outright; and it starts with default signal dispositions, no blocked
// signals and only its three standard descriptors, whatever this process has set for itself.

#include <sys/types.h>

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "proc/unique_fd.h"
#include "support/result.h"

namespace caldrow {

// Stand-ins for a descriptor in ChildStart::streams.
inline constexpr int kNullDevice = -1;  // the null device
inline constexpr int kSameStream = -2;  // the stream this process has

struct ChildStart {
    std::string executable;         // the path executed
    std::vector<std::string> argv;  // program name first
    std::vector<std::string> env;   // the whole environment, "NAME=value"
    std::optional<std::string> cwd;
    // Standard input, output and error: a descriptor of ours (close-on-exec is fine), or one of
    // the stand-ins above.
    std::array<int, 3> streams{kNullDevice, kSameStream, kSameStream};
    // Leads a new session, not only a process group: no controlling terminal to ask the user in.
    bool own_session = false;
    // A terminal opened by path after the new session is made (which makes it the session's
    // controlling terminal) as all three standard streams, in place of `streams`.
    std::optional<std::string> terminal;
    // Everything the child starts ends with it, also what leaves its group or session (an
    // agent's tool shell leads a session of its own): the child runs under the tree reaper
    // (proc/tree_reaper.h), a subreaper that ends the whole tree when the child ends, when the
    // group is stopped and when this process is gone. The pid answered is then the reaper's: the
    // id of the child's group, and its exit status is the child's.
    bool whole_tree = false;
};

// Answers the child's pid (also its group's id), or the system error of the start: a failed
// exec (program missing, not executable, …) or a working folder that cannot be entered.
Result<pid_t> start_child(const ChildStart& start);

// A child started with `whole_tree`, and the reaper's words on how the tree ended: empty when the
// child runs without the reaper (see proc/tree_reaper.h for how they are read).
struct TreeChild {
    pid_t pid = -1;
    UniqueFd reaper_words;
};

Result<TreeChild> start_child_tree(ChildStart start);

}  // namespace caldrow
