// A descendant that is hard to catch, for the tests of the agent's reaper: it ignores TERM and
// HUP and keeps moving, forking every 0–2 ms and letting its parent exit, so that no process of
// it lives long enough to be signalled by an id read a moment before.
//   pid_hopper [setsid]
// With "setsid" every generation also leads a session of its own, out of every group that was.
// Each generation writes its pid and a line feed on standard output; the tests read that to its
// end, which comes only when the last generation is gone.

#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>

int main(int argc, char** argv) {
    const bool new_session = argc > 1 && std::strcmp(argv[1], "setsid") == 0;
    std::signal(SIGTERM, SIG_IGN);
    std::signal(SIGHUP, SIG_IGN);
    std::signal(SIGPIPE, SIG_IGN);
    unsigned seed = static_cast<unsigned>(::getpid());
    for (;;) {
        char line[24];
        const int length = std::snprintf(line, sizeof line, "%d\n", static_cast<int>(::getpid()));
        (void)::write(1, line, static_cast<std::size_t>(length));
        seed = seed * 1103515245 + 12345;
        const timespec pause{0, static_cast<long>((seed >> 8) % 2'000'000)};
        ::nanosleep(&pause, nullptr);
        const pid_t child = ::fork();
        if (child > 0) ::_exit(0);
        if (child == 0 && new_session) ::setsid();
    }
}
