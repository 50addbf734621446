/*
 * Judges whether a process is alive by signal 0 and its /proc state, and polls that answer every
 * 10 ms up to a deadline.
 */
#include "support/processes.h"

#include <csignal>
#include <fstream>
#include <string>
#include <thread>

namespace caldrow::testing {

bool process_running(pid_t pid) {
    // Zero and negative ids would address process groups, so they are refused first.
    if (pid <= 0 || ::kill(pid, 0) != 0) return false;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    // The state follows the command name in parentheses, which may itself hold ") ".
    const auto close = line.rfind(')');
    // In "12 (a) b) S 1" the last parenthesis is followed by a space, then the state S.
    return close != std::string::npos && close + 2 < line.size() && line[close + 2] != 'Z';
}

bool ends_within(pid_t pid, std::chrono::milliseconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (process_running(pid)) {
        if (std::chrono::steady_clock::now() >= until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

}  // namespace caldrow::testing
