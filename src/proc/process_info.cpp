#include "proc/process_info.h"

#include <unistd.h>

#include <charconv>
#include <fstream>
#include <utility>
#include <sstream>
#include <string_view>

#include "support/read_file.h"
#include "support/text.h"

namespace caldrow {
namespace {

// A process that ends between the open and the read fails the read (ESRCH); a stream's buffer
// throws for that whatever its exception mask, so the file is read with plain reads.
std::optional<std::string> read_proc_file(pid_t pid, const char* name) {
    if (pid <= 0) return std::nullopt;
    auto text = read_file("/proc/" + std::to_string(pid) + "/" + name);
    if (!text) return std::nullopt;
    return std::move(*text);
}

// Field `index` (counted from 1 as in proc(5), 3 or later) of the process's stat line.
std::optional<std::uint64_t> stat_number(pid_t pid, int index) {
    auto stat = read_proc_file(pid, "stat");
    if (!stat) return std::nullopt;
    // The command name (field 2) may hold spaces and parentheses; fields resume after the last ")".
    auto close = stat->rfind(')');
    if (close == std::string::npos) return std::nullopt;
    std::istringstream fields(stat->substr(close + 1));
    std::string field;
    for (int at = 3; at <= index; ++at) {
        if (!(fields >> field)) return std::nullopt;
    }
    std::uint64_t value = 0;
    auto [end, ec] = std::from_chars(field.data(), field.data() + field.size(), value);
    if (ec != std::errc() || end != field.data() + field.size()) return std::nullopt;
    return value;
}

}  // namespace

std::optional<std::string> process_args(pid_t pid) {
    auto raw = read_proc_file(pid, "cmdline");
    if (!raw) return std::nullopt;
    while (!raw->empty() && raw->back() == '\0') raw->pop_back();
    for (char& c : *raw) {
        if (c == '\0') c = ' ';
    }
    std::string text = utf8_lossy(*raw);
    std::string trimmed(trim_unicode(text));
    if (trimmed.empty()) return std::nullopt;
    return trimmed;
}

std::optional<std::uint64_t> process_elapsed_secs(pid_t pid) {
    const auto start_ticks = stat_number(pid, 22);
    if (!start_ticks) return std::nullopt;
    std::ifstream uptime_file("/proc/uptime");
    double uptime = 0;
    if (!(uptime_file >> uptime)) return std::nullopt;
    const long ticks = sysconf(_SC_CLK_TCK);
    if (ticks <= 0) return std::nullopt;
    const double started = static_cast<double>(*start_ticks) / static_cast<double>(ticks);
    return uptime > started ? static_cast<std::uint64_t>(uptime - started) : 0;
}

std::optional<pid_t> process_session(pid_t pid) {
    const auto session = stat_number(pid, 6);
    if (!session) return std::nullopt;
    return static_cast<pid_t>(*session);
}

std::optional<std::string> process_cwd(pid_t pid) {
    if (pid <= 0) return std::nullopt;
    std::string link = "/proc/" + std::to_string(pid) + "/cwd";
    std::string buffer(4096, '\0');
    ssize_t n = readlink(link.c_str(), buffer.data(), buffer.size());
    if (n < 0 || static_cast<std::size_t>(n) >= buffer.size()) return std::nullopt;
    buffer.resize(static_cast<std::size_t>(n));
    return utf8_lossy(buffer);
}

}  // namespace caldrow
