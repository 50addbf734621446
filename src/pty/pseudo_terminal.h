#pragma once
// The pseudo-terminal facility: open a pseudo-terminal of a given size, start a child on its
// terminal side, hand out a second reader and the writer, resize, and ask for the foreground
// process group. Every descriptor is close-on-exec; the child gets only its three standard ones.

#include <cstdint>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

#include "proc/unique_fd.h"
#include "support/result.h"

namespace caldrow {

// What to start: the program as given (for error texts), the resolved path to execute, its
// argument vector (program first), the whole environment as "NAME=value" and the start folder.
struct PtyChildSpec {
    std::string program;
    std::string executable;
    std::vector<std::string> argv;
    std::vector<std::string> env;
    std::string cwd;
};

class PseudoTerminal {
public:
    // "failed to openpty: <system error>" on failure.
    static Result<PseudoTerminal> open(std::uint16_t rows, std::uint16_t cols);

    // Starts the child as the leader of a new session with the terminal side as its controlling
    // terminal and standard streams, then closes the terminal side here so that the child's end
    // is seen as the end of output. Answers the child's pid, or "Unable to spawn <program>
    // because …".
    Result<pid_t> spawn(const PtyChildSpec& spec);

    // "failed to ioctl(TIOCSWINSZ): <system error>" on failure.
    Result<void> resize(std::uint16_t rows, std::uint16_t cols) const;

    // The terminal's foreground process group, as the terminal driver reports it.
    std::optional<pid_t> foreground_group() const;

    // Makes reads and writes of the controller side (and of every duplicate: they share it) answer
    // at once instead of waiting.
    Result<void> set_nonblocking() const;

    // A second handle on the controller side, for the reader or the writer.
    Result<UniqueFd> duplicate() const;

    int fd() const { return controller_.get(); }

private:
    UniqueFd controller_;
    UniqueFd terminal_;
    std::string terminal_path_;
};

}  // namespace caldrow
