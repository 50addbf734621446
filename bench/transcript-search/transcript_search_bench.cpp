// Transcript search against ripgrep, and the history read of a large transcript.
//
// Search: chat_search's scan over about 1 GB of generated transcripts (CALDROW_BENCH_SEARCH_MB
// changes the size), warm cache, for a rare literal, against `rg --fixed-strings --ignore-case`
// over the same files for the same literal, printed as a ratio of times (target <= 1.0).
// History: read_chat_history of a 25 MB transcript, time printed.

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include "chat_search/search.h"
#include "claude_chat/history.h"
#include "workspace/store.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace caldrow {
namespace {

// Capitalised here but written in lower case by turn(), so only a search that ignores case finds
// it. It also goes unquoted into a shell command, so it must stay one plain word.
constexpr const char* kLiteral = "Quokka";

// The same number always gives the same id, in hexadecimal first and decimal last: 255 gives
// 000000ff-0000-4000-8000-000000000255.
std::string session_id(int n) { return fmt::format("{:08x}-0000-4000-8000-{:012d}", n, n); }

// One turn: a prompt, a reply with a tool call, and a long tool result, chained by uuid.
std::string turn(int session, int i, bool rare) {
    const std::string u = fmt::format("u-{}-{}", session, i);
    const std::string a = fmt::format("a-{}-{}", session, i);
    const std::string r = fmt::format("r-{}-{}", session, i);
    // The parent is the previous turn's tool result, which makes the file one unbroken chain; turn
    // 0 has a null parent and is its root.
    Json user = {{"type", "user"}, {"uuid", u}, {"parentUuid", i ? Json(fmt::format("r-{}-{}", session, i - 1)) : Json()},
                 {"timestamp", "2026-03-01T10:00:00.000Z"}, {"cwd", "/home/me/project"},
                 {"message", {{"role", "user"}, {"content", rare ? "please feed the quokka in the garden" : "please refactor the parser module and run the tests"}}}};
    Json assistant = {{"type", "assistant"}, {"uuid", a}, {"parentUuid", u}, {"timestamp", "2026-03-01T10:00:05.000Z"},
                      {"message", {{"id", "msg_" + a}, {"role", "assistant"},
                                   {"content", {{{"type", "text"}, {"text", "I'll look at the parser first and then run the test suite."}},
                                                {{"type", "tool_use"}, {"id", "toolu_" + a}, {"name", "Bash"}, {"input", {{"command", "cargo test --all"}}}}}}}}};
    // 1,110 bytes of text, stored twice below: as the tool result's content and as stdout.
    std::string output;
    for (int k = 0; k < 40; ++k) output += fmt::format("test parser::case_{} ... ok\n", k);
    Json result = {{"type", "user"}, {"uuid", r}, {"parentUuid", a}, {"timestamp", "2026-03-01T10:00:09.000Z"},
                   {"message", {{"role", "user"}, {"content", {{{"type", "tool_result"}, {"tool_use_id", "toolu_" + a}, {"content", output}}}}}},
                   {"toolUseResult", {{"stdout", output}, {"stderr", ""}, {"interrupted", false}}}};
    // dump() escapes the newlines inside the output, so each record stays on one line, as JSONL
    // requires.
    return user.dump() + "\n" + assistant.dump() + "\n" + result.dump() + "\n";
}

// Stops only between turns, so the file may pass `bytes` by up to one turn but never ends in a cut
// record. The rare prompt is in the eighth turn, so `bytes` must be large enough to reach it.
void write_transcript(const fs::path& path, int session, std::size_t bytes, bool rare) {
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary);
    std::size_t written = 0;
    for (int i = 0; written < bytes; ++i) {
        const std::string text = turn(session, i, rare && i == 7);
        out << text;
        written += text.size();
    }
}

// Takes the fastest run, the one least disturbed by other work; with runs at 0 it would return the
// 1e9 it starts from.
template <class F>
double best_seconds(int runs, F&& f) {
    double best = 1e9;
    for (int i = 0; i < runs; ++i) {
        const auto start = Clock::now();
        f();
        best = std::min(best, std::chrono::duration<double>(Clock::now() - start).count());
    }
    return best;
}

int run() {
    const char* mb_env = std::getenv("CALDROW_BENCH_SEARCH_MB");
    // atol gives 0 for text that isn't a number, which max lifts to 1 MB; an unset variable means
    // 1024.
    const long megabytes = mb_env ? std::max(1L, std::atol(mb_env)) : 1024;
    const fs::path root = fs::temp_directory_path() / fmt::format("caldrow-search-bench-{}", getpid());
    const fs::path projects = root / "projects";
    constexpr std::size_t kSessionBytes = 512 * 1024;
    // Two sessions per megabyte: the default 1024 MB makes 2,048 files.
    const int sessions = static_cast<int>(megabytes * 1024 * 1024 / static_cast<long>(kSessionBytes));
    for (int s = 0; s < sessions; ++s) {
        // Sessions 3, 403, 803 and so on hold the literal, 6 of the default 2,048. At least four
        // sessions, 2 MB, are needed for one match, and rg exits with nonzero when it finds none.
        write_transcript(projects / fmt::format("-home-me-project-{}", s % 20) / (session_id(s) + ".jsonl"), s,
                         kSessionBytes, s % 400 == 3);
    }
    const std::string rg = fmt::format("rg --fixed-strings --ignore-case --count-matches -- {} '{}' > /dev/null", kLiteral,
                                       projects.string());
    // The same search held to one thread, to tell scanning speed from the gain of running in
    // parallel.
    const std::string rg1 = fmt::format("rg -j1 --fixed-strings --ignore-case --count-matches -- {} '{}' > /dev/null",
                                        kLiteral, projects.string());
    std::atomic<std::uint64_t> counter{1};
    std::vector<SearchRoot> roots = {{"w1", projects}};
    std::size_t hits = 0;
    // Each run overwrites `hits`, so the printed count is that of one search, not a sum over the
    // runs.
    auto search = [&] { hits = search_transcripts(kLiteral, roots, {}, counter, 1)["hits"].size(); };
    // Warm the page cache and check that ripgrep is there.
    if (std::system(rg.c_str()) != 0) {
        std::fprintf(stderr, "caldrow: bench: ripgrep (rg) is needed\n");
        return 1;
    }
    // Untimed, so that first-use costs stay out of the three measured runs.
    search();
    const double ours = best_seconds(3, search);
    // The exit status was checked in the warm-up, so it is dropped here. The time includes
    // starting the shell and rg, which the in-process search doesn't pay.
    const double theirs = best_seconds(3, [&] { (void)std::system(rg.c_str()); });
    const double theirs_one = best_seconds(3, [&] { (void)std::system(rg1.c_str()); });
    fmt::print("search: {} sessions, {} MB, {} hits: chat_search {:.3f} s, ripgrep {:.3f} s, ripgrep -j1 {:.3f} s\n", sessions,
               sessions * kSessionBytes / (1024 * 1024), hits, ours, theirs, theirs_one);
    fmt::print("search ratio (chat_search / ripgrep): {:.2f} (target <= 1.0); against one ripgrep thread: {:.2f}\n",
               ours / theirs, ours / theirs_one);

    // History of a 25 MB transcript, found through the user's own folder.
    const fs::path home = root / "home";
    // The file name and the ids inside come from session 1, and the read below asks for that same
    // id.
    const fs::path big = home / ".claude/projects/-p" / (session_id(1) + ".jsonl");
    write_transcript(big, 1, 25u * 1000 * 1000, false);
    // Has to come before the read, since the transcript lies under this folder and not the user's
    // real home.
    setenv("HOME", home.c_str(), 1);
    WorkspaceStore store(root / "workspaces.json");
    std::size_t lines = 0;
    const double history = best_seconds(3, [&] { lines = read_chat_history(store, std::nullopt, session_id(1))->size(); });
    fmt::print("chat_history of a {} MB transcript: {:.3f} s ({} lines answered)\n", fs::file_size(big) / 1'000'000, history,
               lines);
    fs::remove_all(root);
    return 0;
}

}  // namespace
}  // namespace caldrow

int main() { return caldrow::run(); }
