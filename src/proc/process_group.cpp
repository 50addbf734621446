#include "proc/process_group.h"

#include <charconv>
#include <csignal>
#include <filesystem>
#include <string>

#include "proc/process_info.h"

namespace caldrow {

void kill_process_group(pid_t pid, int signal) {
    // Never 0 or 1: kill(0, …) and kill(-1, …) would reach far more than one group.
    if (pid <= 1) return;
    ::kill(-pid, signal);
}

void kill_session(pid_t session, int signal) {
    if (session <= 1) return;
    // The session's id stays taken while any of its processes lives, so no unrelated process
    // can carry it meanwhile.
    namespace fs = std::filesystem;
    std::error_code error;
    for (fs::directory_iterator it("/proc", error); !error && it != fs::directory_iterator(); it.increment(error)) {
        const std::string name = it->path().filename().string();
        pid_t pid = 0;
        auto [end, ec] = std::from_chars(name.data(), name.data() + name.size(), pid);
        if (ec != std::errc() || end != name.data() + name.size() || pid <= 1) continue;
        if (process_session(pid) == session) ::kill(pid, signal);
    }
}

}  // namespace caldrow
