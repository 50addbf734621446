// usage_daily against ccusage's daily report over the same ~1 GB of generated transcripts.
//
// The transcripts look like the agent's: user lines carrying long tool results, assistant replies
// of three model families with their usage, some replies written twice (same message and request
// id), over the last 300 days. Both tools read the same folder; the ratio of their times and both
// token totals (input + output) are printed. The reference is installed in bench/usage/node_modules
// (npm ci there) and run offline.
//
// Environment: CALDROW_USAGE_BENCH_MB (default 1024) sets the size.

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include "usage/reports.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// bench/usage of the source tree: from the repository root (where make bench runs), else next to
// the build folder that holds this program.
fs::path bench_folder() {
    if (fs::exists("bench/usage/package.json")) return fs::absolute("bench/usage");
    return fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "bench" / "usage";
}

// The reference, installed from bench/usage/package-lock.json on first use.
fs::path ccusage_program() {
    const fs::path here = bench_folder();
    const fs::path program = here / "node_modules/.bin/ccusage";
    if (!fs::exists(program)) {
        const std::string install = fmt::format("cd '{}' && npm ci --no-audit --no-fund >/dev/null 2>&1", here.string());
        (void)std::system(install.c_str());
    }
    return program;
}

std::string iso(std::int64_t seconds) {
    const std::time_t t = seconds;
    std::tm tm{};
    gmtime_r(&t, &tm);
    char buf[40];
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S.123Z", &tm);
    return buf;
}

// Writes the transcripts; answers the input + output tokens of the distinct replies.
std::uint64_t generate(const fs::path& config, std::uint64_t bytes_wanted) {
    std::mt19937_64 rng(42);
    const char* models[] = {"claude-opus-4-1-20250805", "claude-sonnet-4-20250514", "claude-3-5-haiku-20241022"};
    const std::int64_t now = std::time(nullptr);
    const std::string filler(4000, 'x');
    std::uint64_t written = 0, tokens = 0, reply = 0;
    for (int file = 0; written < bytes_wanted; ++file) {
        const fs::path dir = config / "projects" / fmt::format("-home-user-project-{}", file % 20);
        fs::create_directories(dir);
        std::ofstream out(dir / fmt::format("session-{}.jsonl", file));
        std::int64_t t = now - static_cast<std::int64_t>(rng() % (300 * 86400));
        for (int line = 0; line < 400; ++line) {
            t += 7;
            std::string text;
            if (line % 3 == 0) {
                text = fmt::format(R"({{"type":"user","timestamp":"{}","message":{{"role":"user","content":[{{"type":"tool_result","content":"{}"}}]}},"uuid":"u{}"}})",
                                   iso(t), filler.substr(0, 500 + rng() % 3500), line);
            } else {
                const std::uint64_t in = rng() % 5000, outt = rng() % 2000;
                const std::string id = fmt::format("msg_{}", ++reply);
                text = fmt::format(R"({{"parentUuid":"p","isSidechain":false,"type":"assistant","timestamp":"{}","requestId":"req_{}","message":{{"id":"{}","type":"message","role":"assistant","model":"{}","content":[{{"type":"text","text":"{}"}}],"usage":{{"input_tokens":{},"output_tokens":{},"cache_creation_input_tokens":{},"cache_read_input_tokens":{}}}}},"uuid":"a{}"}})",
                                   iso(t), reply, id, models[rng() % 3], filler.substr(0, 200 + rng() % 600), in, outt,
                                   rng() % 10000, rng() % 100000, line);
                tokens += in + outt;
                if (line % 10 == 1) text += "\n" + text;  // the same reply written twice
            }
            text += "\n";
            out << text;
            written += text.size();
        }
    }
    return tokens;
}

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

}  // namespace

int main() {
    const char* mb = std::getenv("CALDROW_USAGE_BENCH_MB");
    const std::uint64_t size = (mb ? std::strtoull(mb, nullptr, 10) : 1024) << 20;
    const fs::path root = fs::temp_directory_path() / fmt::format("caldrow-usage-bench-{}", ::getpid());
    const fs::path config = root / "claude";
    const std::uint64_t expected = generate(config, size);
    std::uintmax_t on_disk = 0;
    for (const auto& e : fs::recursive_directory_iterator(config)) on_disk += e.is_regular_file() ? e.file_size() : 0;

    const auto now_micros =
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    auto start = Clock::now();
    const auto rows = caldrow::usage_by_day({config}, 370, now_micros);
    const double ours = seconds_since(start);
    std::uint64_t our_tokens = 0;
    for (const auto& row : rows) our_tokens += row.tokens;

    const fs::path ccusage = ccusage_program();
    const std::string out_file = (root / "ccusage.json").string();
    const std::string command = fmt::format("CLAUDE_CONFIG_DIR='{}' '{}' daily --json --offline > '{}' 2>/dev/null",
                                            config.string(), ccusage.string(), out_file);
    start = Clock::now();
    const int status = std::system(command.c_str());
    const double theirs = seconds_since(start);
    std::uint64_t their_tokens = 0;
    bool reference_ok = status == 0;
    if (reference_ok) {
        std::ifstream in(out_file);
        const auto report = nlohmann::json::parse(in, nullptr, false);
        reference_ok = report.is_object() && report.contains("totals");
        if (reference_ok) {
            their_tokens = report["totals"]["inputTokens"].get<std::uint64_t>() +
                           report["totals"]["outputTokens"].get<std::uint64_t>();
        }
    }
    fs::remove_all(root);

    fmt::print("transcripts: {:.0f} MB, {} days\n", on_disk / 1e6, rows.size());
    fmt::print("usage_daily: {:.3f} s, tokens {} (generated {})\n", ours, our_tokens, expected);
    if (!reference_ok) {
        fmt::print("ccusage: did not run ({} missing or failed)\n", ccusage.string());
        return 1;
    }
    fmt::print("ccusage daily --json --offline: {:.3f} s, tokens {}\n", theirs, their_tokens);
    fmt::print("ratio: usage_daily is {:.1f}x faster; totals {}\n", theirs / ours,
               our_tokens == their_tokens ? "agree" : "DIFFER");
    return our_tokens == their_tokens && our_tokens == expected ? 0 : 1;
}
