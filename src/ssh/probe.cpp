/*
 * Checks over ssh whether a saved host answers and what it is. A probe times a plain TCP connect,
 * runs a small script on the host and parses its marked sections into system, uptime and load; a
 * test runs one short command and words the outcome for the user. When the command fails in a way
 * that suggests an SFTP-only account, both try SFTP before giving a verdict. They also keep the
 * SFTP-only cache current: a working shell clears a host's mark, and a confirmed SFTP reach sets
 * it.
 */
#include "ssh/probe.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <charconv>
#include <chrono>
#include <cstdlib>
#include <map>
#include <vector>

#include "core/command.h"
#include "hosts/key_roots.h"
#include "hosts/store.h"
#include "remote_fs/auth_failure.h"
#include "ssh/failure_text.h"
#include "ssh/runs.h"
#include "ssh/saved_password.h"
#include "support/ascii_case.h"
#include "support/text.h"

namespace caldrow {
namespace {

// Each echo starts a section that parse_probe_output files under its letter. The Linux /proc files
// are tried first, then the BSD and macOS sysctl. The script's exit code is that of the final
// date, so a missing os-release or uptime source doesn't make the probe fail.
constexpr const char* kProbeScript =
    "echo __U; uname -sr 2>/dev/null; echo __O; grep '^PRETTY_NAME=' /etc/os-release 2>/dev/null; echo __T; "
    "cat /proc/uptime 2>/dev/null || sysctl -n kern.boottime 2>/dev/null; echo __L; cat /proc/loadavg 2>/dev/null "
    "|| sysctl -n vm.loadavg 2>/dev/null; echo __D; date +%s";
// The last echo makes the command succeed where neither uname nor ver does; os_family then turns
// "unknown" into "other".
constexpr const char* kTestCommand = "uname -s 2>/dev/null || ver 2>/dev/null || echo unknown";
// The probe's own bound: the connect time-out covers only the connection, and a host that
// answers and then stalls (or floods) must not hold a probe.
constexpr std::chrono::seconds kProbeLimit{20}, kTestLimit{20};
constexpr std::size_t kProbeOutputCap = 65536;

// Returns views into text, so text must outlive them. Blank lines are kept, but a final newline
// adds no empty line: "a\r\nb\n" gives a and b.
std::vector<std::string_view> text_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        auto end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        auto line = text.substr(start, end - start);
        if (line.ends_with('\r')) line.remove_suffix(1);
        lines.push_back(line);
        start = end + 1;
    }
    return lines;
}

// The whole text must be a number: "12a", "-5" and a value past 64 bits give nothing. from_chars
// takes no leading '+', so one is removed first.
std::optional<std::uint64_t> read_unsigned(std::string_view text) {
    if (text.starts_with('+')) text.remove_prefix(1);
    std::uint64_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// The remote side prints C-locale numbers ("0.52"); strtod would follow the locale the window
// sets and stop at the point in a decimal-comma language.
std::optional<double> read_double(std::string_view word) {
    if (word.starts_with('+')) word.remove_prefix(1);
    double value = 0;
    auto [end, error] = std::from_chars(word.data(), word.data() + word.size(), value);
    if (word.empty() || error != std::errc() || end != word.data() + word.size()) return std::nullopt;
    return value;
}

std::vector<std::string_view> words(std::string_view text) {
    std::vector<std::string_view> out;
    std::size_t start = 0;
    while (start < text.size()) {
        auto begin = text.find_first_not_of(" \t", start);
        if (begin == std::string_view::npos) break;
        auto end = text.find_first_of(" \t", begin);
        if (end == std::string_view::npos) end = text.size();
        out.push_back(text.substr(begin, end - begin));
        start = end;
    }
    return out;
}

Result<Json> ssh_probe(HostStore& store, std::string hostId) {
    auto signed_in = signed_in_host(store, hostId);
    if (!signed_in) return std::unexpected(signed_in.error());
    Host* host = &signed_in->host;
    const AskpassGrant& grant = signed_in->grant;
    ProbeResult result;
    // A host behind a jump host may not be reachable directly, so its latency stays null. A failed
    // measurement doesn't end the probe either.
    if (!trimmed_non_blank(host->jumpHost)) {
        auto latency = offload([name = host->hostname, port = host->port]() -> Result<std::optional<std::uint64_t>> {
            return tcp_latency_ms(name, port);
        });
        if (latency) result.latencyMs = *latency;
    }
    auto run = offload([command = grant.applied(ssh_batch_command(*host, 8, kProbeScript))]() -> Result<CappedOutput> {
        auto out = run_child_capped(command, {}, kProbeLimit, kProbeOutputCap);
        if (!out) return fail("ssh failed: " + out.error().message);
        return out;
    });
    // Only a failure to run ssh is returned as an error here. A host that doesn't answer or turns
    // the sign-in down gives a normal result with its error field set, along with any latency
    // measured.
    if (!run) return std::unexpected(run.error());
    if (run->exit_code == 0 && !run->stdout_cut) {
        forget_sftp_only(*host);
        auto parsed = parse_probe_output(run->stdout_text);
        parsed.latencyMs = result.latencyMs;
        return probe_result_json(parsed);
    }
    if (run->timed_out) {
        result.error = "Connection timed out";
        return probe_result_json(result);
    }
    // ssh exits with 255 for its own errors, such as a failed connection or sign-in; other codes
    // normally come from the remote side, where an SFTP-only account refuses the command. The
    // cached mark lets a known host be checked even when this output doesn't look like a refusal.
    if (run->exit_code != 255 &&
        (looks_sftp_only(run->stdout_text, run->stderr_text, run->exit_code, run->stdout_cut) || sftp_only_cached(*host))) {
        auto reach = offload([sftp = grant.applied(sftp_batch_argv(*host))]() -> Result<RemoteResult<>> { return check_sftp_reach(sftp); });
        if (!reach) return std::unexpected(reach.error());
        // The outer result tells whether the check could run, the inner one whether SFTP was
        // reached. The host is marked only after the inner one succeeds.
        if (*reach) {
            remember_sftp_only(*host);
            result.system = "SFTP only (no shell)";
        } else {
            result.error = sftp_reach_status_text(reach->error());
        }
        return probe_result_json(result);
    }
    result.error = ssh_failure_status(run->stderr_text);
    return probe_result_json(result);
}

Result<Json> ssh_test(HostStore& store, std::string hostId, std::optional<std::string> identityFile) {
    auto signed_in = signed_in_host(store, hostId);
    if (!signed_in) return std::unexpected(signed_in.error());
    Host* host = &signed_in->host;
    const AskpassGrant& grant = signed_in->grant;
    // A key given for the test replaces the saved one for this run; nothing here writes it to the
    // store.
    if (trimmed_non_blank(identityFile)) {
        auto key = check_identity_file(*identityFile, false);
        if (!key) return std::unexpected(key.error());
        host->identityFile = key->string();
    }
    auto run = run_capped_offloaded(grant.applied(ssh_batch_command(*host, 8, kTestCommand)), kTestLimit);
    if (!run) return fail("ssh failed: " + run.error().message);
    if (run->timed_out) return fail("Failed: no answer within " + std::to_string(kTestLimit.count()) + " s.");
    const std::string needs_auth =
        "Reachable, but needs interactive auth — open a session to enter a password or trust the key.";
    auto judge_failure = [&]() -> Result<Json> {
        // A changed key is told in ssh's own warning, which names the key it trusted before.
        if (host_key_refusal(run->stderr_text) == HostKeyRefusal::unknown) return fail(std::string(kUnknownHostKeyText));
        if (looks_like_auth_failure(run->stderr_text)) return fail(needs_auth);
        return fail("Failed: " + std::string(trim_unicode(run->stderr_text)));
    };
    if (run->exit_code == 0) {
        forget_sftp_only(*host);
        auto lines = text_lines(run->stdout_text);
        auto family = lines.empty() ? std::nullopt : os_family(lines[0]);
        std::string message = "Connected — reachable and authenticated.";
        if (family) message += " Detected " + *family + ".";
        return Json{{"message", message}, {"os", family ? Json(*family) : Json(nullptr)}};
    }
    if (run->exit_code == 255) return judge_failure();
    if (looks_sftp_only(run->stdout_text, run->stderr_text, run->exit_code, false) || sftp_only_cached(*host)) {
        auto reach = offload([sftp = grant.applied(sftp_batch_argv(*host))]() -> Result<RemoteResult<>> { return check_sftp_reach(sftp); });
        if (!reach) return std::unexpected(reach.error());
        if (*reach) {
            remember_sftp_only(*host);
            return Json{{"message", "Connected — this account allows file transfer (SFTP) only, no shell."}, {"os", nullptr}};
        }
        const auto& error = reach->error();
        if (error.kind == RemoteError::Kind::Failed && looks_like_auth_failure(error.text)) return fail(needs_auth);
        return fail("Failed: " + sftp_reach_status_text(error));
    }
    return judge_failure();
}

}  // namespace

// Every key is present, with null for what wasn't learned, so a latency or uptime of 0 can be told
// from a missing one.
Json probe_result_json(const ProbeResult& r) {
    return Json{{"latencyMs", r.latencyMs ? Json(*r.latencyMs) : Json(nullptr)},
                {"system", r.system ? Json(*r.system) : Json(nullptr)},
                {"uptimeSecs", r.uptimeSecs ? Json(*r.uptimeSecs) : Json(nullptr)},
                {"load", r.load ? Json::array({r.load->first, r.load->second}) : Json(nullptr)},
                {"error", r.error ? Json(*r.error) : Json(nullptr)}};
}

// Groups lines by the marker before them, then uses just the first line of a section. Lines before
// the first marker, such as a login greeting, land under a name no lookup asks for, and a section
// whose command printed nothing gives no value.
ProbeResult parse_probe_output(std::string_view text) {
    std::map<std::string, std::vector<std::string>> sections;
    std::string current;
    for (auto raw : text_lines(text)) {
        std::string_view line = trim_unicode(raw);
        if (line.empty()) continue;
        if (line.starts_with("__")) current = std::string(line.substr(2));
        else sections[current].emplace_back(line);
    }
    auto first = [&](const char* name) -> std::optional<std::string> {
        auto it = sections.find(name);
        if (it == sections.end() || it->second.empty()) return std::nullopt;
        return it->second.front();
    };
    ProbeResult result;
    if (auto os = first("O"); os && os->starts_with("PRETTY_NAME=")) {
        // Skips the 12 characters of PRETTY_NAME= and then the quotes: PRETTY_NAME="Debian
        // GNU/Linux" gives Debian GNU/Linux. Without a usable name the uname line stands in.
        std::string_view name = std::string_view(*os).substr(12);
        while (name.starts_with('"')) name.remove_prefix(1);
        while (name.ends_with('"')) name.remove_suffix(1);
        if (!name.empty()) result.system = std::string(name);
    }
    if (!result.system) result.system = first("U");
    std::optional<std::uint64_t> clock;
    if (auto d = first("D")) clock = read_unsigned(*d);
    if (auto t = first("T")) {
        // The sysctl form gives the boot time, as in "{ sec = 1700000000, usec = 5 }". The cuts at
        // the next "sec =" and at the comma leave 1700000000; with a clock of 1700003600 the
        // uptime is 3600. A boot time ahead of the clock gives 0, as the unsigned subtraction
        // would wrap.
        if (t->starts_with('{')) {
            std::string_view rest = std::string_view(*t).substr(1);
            auto at = rest.find("sec =");
            if (at != std::string_view::npos) {
                rest = rest.substr(at + 5);
                rest = rest.substr(0, rest.find("sec ="));
                rest = rest.substr(0, rest.find(','));
                auto boot = read_unsigned(trim_unicode(rest));
                if (boot && clock) result.uptimeSecs = *clock > *boot ? *clock - *boot : 0;
            }
        } else if (auto w = words(*t); !w.empty()) {
            if (auto value = read_double(w[0])) result.uptimeSecs = *value > 0 ? static_cast<std::uint64_t>(*value) : 0;
        }
    }
    if (auto l = first("L")) {
        std::string_view text_load = *l;
        while (!text_load.empty() && (text_load.front() == '{' || text_load.front() == '}')) text_load.remove_prefix(1);
        while (!text_load.empty() && (text_load.back() == '{' || text_load.back() == '}')) text_load.remove_suffix(1);
        // Both "0.52 0.58 0.59 1/467 12345" and "{ 1.52 1.48 1.40 }" fit: with the braces gone,
        // the first two words that read as numbers are the one- and five-minute averages.
        std::vector<double> numbers;
        for (auto w : words(text_load))
            if (auto value = read_double(w)) numbers.push_back(*value);
        if (numbers.size() >= 2) result.load = std::make_pair(numbers[0], numbers[1]);
    }
    return result;
}

// Times a bare TCP connect to the first address found, waiting three seconds at most once the name
// is resolved. Nothing comes back when the name, socket or connection fails.
std::optional<std::uint64_t> tcp_latency_ms(const std::string& hostname, std::uint16_t port) {
    std::string name = hostname;
    if (name.starts_with('[') && name.ends_with(']')) name = name.substr(1, name.size() - 2);
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* found = nullptr;
    if (getaddrinfo(name.c_str(), std::to_string(port).c_str(), &hints, &found) != 0 || !found) return std::nullopt;
    std::unique_ptr<addrinfo, decltype(&freeaddrinfo)> hold(found, &freeaddrinfo);
    // Started after the lookup, so slow name resolution doesn't count as latency.
    auto start = std::chrono::steady_clock::now();
    int fd = ::socket(found->ai_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return std::nullopt;
    std::optional<std::uint64_t> answer;
    const auto limit = start + std::chrono::seconds(3);
    bool connected = ::connect(fd, found->ai_addr, found->ai_addrlen) == 0;
    if (!connected && errno == EINPROGRESS) {
        for (;;) {
            // Worked out anew each round, so an interrupted poll doesn't stretch the limit.
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(limit - std::chrono::steady_clock::now()).count();
            if (left <= 0) break;
            pollfd p{fd, POLLOUT, 0};
            int ready = ::poll(&p, 1, static_cast<int>(std::max<long long>(left, 1)));
            if (ready < 0 && errno == EINTR) continue;
            if (ready <= 0) break;
            int error = 0;
            socklen_t length = sizeof error;
            // The socket also turns writable when the connect fails, so SO_ERROR has to tell which
            // it was.
            connected = ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0;
            break;
        }
    }
    ::close(fd);
    // Whole milliseconds, rounded down: a connect under 1 ms gives 0, which is a valid answer and
    // not a missing one.
    if (connected)
        answer = static_cast<std::uint64_t>(
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
    return answer;
}

std::optional<std::string> os_family(std::string_view line) {
    std::string lower = ascii_lower(trim_unicode(line));
    if (lower.empty()) return std::nullopt;
    // Matches anywhere in the lower-cased line, so "MINGW64_NT-10.0" gives windows; a non-empty
    // line without a known word gives other.
    auto has = [&](const char* word) { return lower.find(word) != std::string::npos; };
    if (has("linux")) return "linux";
    if (has("darwin")) return "macos";
    if (has("cygwin") || has("mingw") || has("msys") || has("windows")) return "windows";
    return "other";
}

void register_probe_commands(Dispatcher& dispatcher) {
    async_command(dispatcher, "ssh_probe", {"hostId"}, ssh_probe);
    async_command(dispatcher, "ssh_test", {"hostId", "identityFile"}, ssh_test);
}

}  // namespace caldrow
