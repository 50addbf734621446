#include "proc/process_group.h"

#include <charconv>
#include <csignal>
#include <filesystem>
#include <string>
#include <thread>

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

void stop_groups(const std::vector<GroupStop>& stops, std::chrono::milliseconds grace) {
    using Clock = std::chrono::steady_clock;
    constexpr auto kPoll = std::chrono::milliseconds(25);
    // A child in an uninterruptible wait may not end at once even when killed: it is left to
    // whoever reaps it later rather than holding every stop behind it.
    constexpr auto kKilledEnd = std::chrono::seconds(2);
    std::vector<bool> ended(stops.size(), false);
    auto all_ended = [&] {
        bool all = true;
        for (std::size_t i = 0; i < stops.size(); ++i) {
            if (!ended[i]) ended[i] = !stops[i].ended || stops[i].ended();
            all = all && ended[i];
        }
        return all;
    };
    auto wait_until = [&](Clock::time_point until) {
        while (!all_ended() && Clock::now() < until) std::this_thread::sleep_for(kPoll);
    };
    for (const auto& stop : stops) kill_process_group(stop.group, SIGTERM);
    wait_until(Clock::now() + grace);
    for (const auto& stop : stops) kill_process_group(stop.group, SIGKILL);
    wait_until(Clock::now() + kKilledEnd);
}

}  // namespace caldrow
