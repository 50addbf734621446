#include "pty/pseudo_terminal.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>

#include <fmt/core.h>

#include "support/exec_strings.h"

namespace caldrow {
namespace {

// posix_spawn's attribute and file-action objects, released on every path.
struct SpawnSetup {
    posix_spawnattr_t attr;
    posix_spawn_file_actions_t actions;
    SpawnSetup() {
        posix_spawnattr_init(&attr);
        posix_spawn_file_actions_init(&actions);
    }
    ~SpawnSetup() {
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attr);
    }
};

}  // namespace

Result<PseudoTerminal> PseudoTerminal::open(std::uint16_t rows, std::uint16_t cols) {
    auto failed = [](int code) { return fail("failed to openpty: " + os_error_text(code)); };
    PseudoTerminal pty;
    pty.controller_ = UniqueFd(posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
    if (!pty.controller_) return failed(errno);
    if (grantpt(pty.controller_.get()) != 0 || unlockpt(pty.controller_.get()) != 0) return failed(errno);
    char name[128];
    if (int rc = ptsname_r(pty.controller_.get(), name, sizeof name); rc != 0) return failed(rc);
    pty.terminal_path_ = name;
    pty.terminal_ = UniqueFd(::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC));
    if (!pty.terminal_) return failed(errno);
    struct winsize size {};
    size.ws_row = rows;
    size.ws_col = cols;
    if (ioctl(pty.controller_.get(), TIOCSWINSZ, &size) != 0) return failed(errno);
    return pty;
}

Result<pid_t> PseudoTerminal::spawn(const PtyChildSpec& spec) {
    auto unable = [&](int code) {
        return fail(fmt::format("Unable to spawn {} because {}", spec.program, os_error_text(code)));
    };
    SpawnSetup setup;
    sigset_t all;
    sigset_t none;
    sigfillset(&all);
    sigemptyset(&none);
    // A new session whose controlling terminal is ours: the terminal side is opened by name after
    // setsid (without O_NOCTTY), which makes it the controlling terminal on Linux.
    short flags = POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    posix_spawnattr_setflags(&setup.attr, flags);
    posix_spawnattr_setsigmask(&setup.attr, &none);
    posix_spawnattr_setsigdefault(&setup.attr, &all);
    posix_spawn_file_actions_addchdir_np(&setup.actions, spec.cwd.c_str());
    posix_spawn_file_actions_addopen(&setup.actions, 0, terminal_path_.c_str(), O_RDWR, 0);
    posix_spawn_file_actions_adddup2(&setup.actions, 0, 1);
    posix_spawn_file_actions_adddup2(&setup.actions, 0, 2);
    posix_spawn_file_actions_addclosefrom_np(&setup.actions, 3);

    auto argv = exec_strings(spec.argv);
    auto env = exec_strings(spec.env);
    pid_t pid = -1;
    int rc = posix_spawn(&pid, spec.executable.c_str(), &setup.actions, &setup.attr, argv.data(), env.data());
    // The terminal side is the child's now; keeping it open here would hide the child's end.
    terminal_.reset();
    if (rc != 0) return unable(rc);
    return pid;
}

Result<void> PseudoTerminal::resize(std::uint16_t rows, std::uint16_t cols) const {
    struct winsize size {};
    size.ws_row = rows;
    size.ws_col = cols;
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
    const int flags = fcntl(controller_.get(), F_GETFL);
    if (flags < 0 || fcntl(controller_.get(), F_SETFL, flags | O_NONBLOCK) != 0) {
        return fail("failed to set the pseudo-terminal non-blocking: " + os_error_text(errno));
    }
    return {};
}

Result<UniqueFd> PseudoTerminal::duplicate() const {
    int fd = fcntl(controller_.get(), F_DUPFD_CLOEXEC, 0);
    if (fd < 0) return fail("failed to dup the pseudo-terminal: " + os_error_text(errno));
    return UniqueFd(fd);
}

}  // namespace caldrow
