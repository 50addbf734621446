/*
 * Opens a pseudo-terminal pair and starts a child on it through Linux calls. open prepares both
 * sides and the size; spawn hands the terminal side to the child by path and closes the copy held
 * here, while the controller side stays for resizing, foreground queries and duplicates.
 */
#include "pty/pseudo_terminal.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>

#include <fmt/core.h>

#include "proc/child_start.h"

namespace caldrow {

Result<PseudoTerminal> PseudoTerminal::open(std::uint16_t rows, std::uint16_t cols) {
    auto failed = [](int code) { return fail("failed to openpty: " + os_error_text(code)); };
    PseudoTerminal pty;
    // O_NOCTTY keeps this process from taking the new terminal as its own controlling terminal.
    pty.controller_ = UniqueFd(posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
    if (!pty.controller_) return failed(errno);
    // The terminal side can't be opened until it is unlocked, so this precedes the open by name
    // below.
    if (grantpt(pty.controller_.get()) != 0 || unlockpt(pty.controller_.get()) != 0) return failed(errno);
    // ptsname_r returns its error number, so rc is reported here and not errno.
    char name[128];
    if (int rc = ptsname_r(pty.controller_.get(), name, sizeof name); rc != 0) return failed(rc);
    pty.terminal_path_ = name;
    pty.terminal_ = UniqueFd(::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC));
    if (!pty.terminal_) return failed(errno);
    struct winsize size {};
    size.ws_row = rows;
    size.ws_col = cols;
    // The size is set before any child exists, so a program that asks at its start gets the real
    // grid.
    if (ioctl(pty.controller_.get(), TIOCSWINSZ, &size) != 0) return failed(errno);
    return pty;
}

Result<pid_t> PseudoTerminal::spawn(const PtyChildSpec& spec) {
    auto unable = [&](int code) {
        return fail(fmt::format("Unable to spawn {} because {}", spec.program, os_error_text(code)));
    };
    ChildStart start;
    start.executable = spec.executable;
    start.argv = spec.argv;
    start.env = spec.env;
    start.cwd = spec.cwd;
    // A new session whose controlling terminal is ours: the terminal side is opened by name after
    // setsid (without O_NOCTTY), which makes it the controlling terminal on Linux.
    start.own_session = true;
    start.terminal = terminal_path_;
    auto pid = start_child(start);
    // The terminal side is the child's now; keeping it open here would hide the child's end.
    terminal_.reset();
    // Tested after the reset, so the terminal side is closed here on a failed start too.
    if (!pid) return unable(pid.error().os_error);
    return *pid;
}

Result<void> PseudoTerminal::resize(std::uint16_t rows, std::uint16_t cols) const {
    struct winsize size {};
    size.ws_row = rows;
    size.ws_col = cols;
    // When the size changes, the kernel sends SIGWINCH to the foreground process group, which
    // tells a full-screen program to redraw.
    if (ioctl(controller_.get(), TIOCSWINSZ, &size) != 0) {
        return fail("failed to ioctl(TIOCSWINSZ): " + os_error_text(errno));
    }
    return {};
}

std::optional<pid_t> PseudoTerminal::foreground_group() const {
    pid_t group = tcgetpgrp(controller_.get());
    if (group < 0) return std::nullopt;
    return group;
}

Result<void> PseudoTerminal::set_nonblocking() const {
    // The present flags are read first, because F_SETFL replaces the whole set.
    const int flags = fcntl(controller_.get(), F_GETFL);
    if (flags < 0 || fcntl(controller_.get(), F_SETFL, flags | O_NONBLOCK) != 0) {
        return fail("failed to set the pseudo-terminal non-blocking: " + os_error_text(errno));
    }
    return {};
}

Result<UniqueFd> PseudoTerminal::duplicate() const {
    // Sets close-on-exec in the same step, so a child started from another thread can't inherit
    // the copy; plain dup would leave the flag off.
    int fd = fcntl(controller_.get(), F_DUPFD_CLOEXEC, 0);
    if (fd < 0) return fail("failed to dup the pseudo-terminal: " + os_error_text(errno));
    return UniqueFd(fd);
}

}  // namespace caldrow
