// git_changes on a large repository: 100,000 tracked files of which 1,000 are changed, against
// git's own `status --porcelain=v2 -z` plus `diff` on the same tree, printed as a ratio of times.
// The repository is generated at bench time in a temporary folder.

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <stdexcept>
#include <string>

#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include "core/dispatcher.h"
#include "core/events.h"
#include "app/startup.h"
#include "core/state.h"
#include "offload/pool.h"
#include "proc/deadline.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace caldrow {
namespace {

// Change number d lands in folder d % kFolders, file d / kFolders, so kChanged must not exceed
// kFolders * kFilesPerFolder: past that, generate() would create new untracked files instead of
// changing tracked ones.
constexpr int kFolders = 1000;
constexpr int kFilesPerFolder = 100;
constexpr int kChanged = 1000;
constexpr int kRounds = 5;

// The result comes back through the Answer callback, so events can be dropped here without losing
// what is measured.
class NullEmitter final : public Emitter {
public:
    void emit_json(std::string_view, std::string) override {}
};

// Needs at least one argument: "-C" and the path take the first two places, so args[2] in the
// failure text is the caller's first argument.
void git(const fs::path& repo, std::vector<std::string> args) {
    ChildCommand command;
    command.program = "git";
    args.insert(args.begin(), {"-C", repo.string()});
    command.args = std::move(args);
    auto output = run_with_deadline(command, 3600);
    if (!output || !output->exited_ok()) {
        throw std::runtime_error("git " + command.args[2] + " failed: " + (output ? output->stderr_bytes : output.error().message));
    }
}

void generate(const fs::path& repo) {
    fs::create_directories(repo);
    git(repo, {"init", "-q", "-b", "main"});
    for (int d = 0; d < kFolders; ++d) {
        const fs::path folder = repo / fmt::format("pkg{:04}", d);
        fs::create_directories(folder);
        for (int f = 0; f < kFilesPerFolder; ++f) {
            // The temporary stream closes at the end of the statement, so each file is complete on
            // disk before `git add` reads it.
            std::ofstream(folder / fmt::format("file{:03}.txt", f)) << fmt::format("package {} file {}\nline two\nline three\n", d, f);
        }
    }
    git(repo, {"add", "-A"});
    // run() points HOME at a new folder and turns the system configuration off, so the commit has
    // to bring its own identity.
    git(repo, {"-c", "user.name=Bench", "-c", "user.email=bench@example.com", "commit", "-q", "-m", "generated"});
    // One changed file in every folder: 1,000 of 100,000.
    for (int d = 0; d < kChanged; ++d) {
        // Appending keeps the three committed lines, so each diff is one added line. The last
        // change, d = 999, goes to pkg0999/file000.txt.
        std::ofstream(repo / fmt::format("pkg{:04}", d % kFolders) / fmt::format("file{:03}.txt", d / kFolders), std::ios::app)
            << "an added line\n";
    }
}

double git_reference_seconds(const fs::path& repo) {
    const auto start = Clock::now();
    git(repo, {"status", "--porcelain=v2", "-z"});
    git(repo, {"diff"});
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// The callback captures the promise by reference; waiting on the future keeps that promise alive
// until the answer has arrived, whichever thread delivers it.
double git_changes_seconds(Dispatcher& dispatcher, const fs::path& repo) {
    std::promise<Answer> promise;
    auto answer = promise.get_future();
    const auto start = Clock::now();
    dispatcher.dispatch(Invocation{"git_changes", Json{{"cwd", repo.string()}}.dump(),
                                   [&](Answer a) { promise.set_value(std::move(a)); }});
    const Answer got = answer.get();
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (!got.ok) throw std::runtime_error("git_changes failed: " + got.json);
    return seconds;
}

int run() {
    const fs::path dir = fs::temp_directory_path() / fmt::format("caldrow-git-bench-{}", getpid());
    // Set before the first git child starts, so that the user's and the system's git settings
    // can't change what either side does.
    setenv("HOME", dir.c_str(), 1);
    setenv("GIT_CONFIG_NOSYSTEM", "1", 1);
    const fs::path repo = dir / "repo";
    fmt::print("generating {} files with {} changed…\n", kFolders * kFilesPerFolder, kChanged);
    generate(repo);

    StateRegistry state;
    manage_states(state);
    NullEmitter sink;
    Dispatcher dispatcher(AppContext{state, sink, TaskPool::shared()});
    register_commands(dispatcher);

    // A warm-up of each, then the best of several rounds.
    git_reference_seconds(repo);
    git_changes_seconds(dispatcher, repo);
    // Starting values above any real time, so the first round replaces them. The two sides
    // alternate, so a slow spell of the machine touches both.
    double reference = 1e9, ours = 1e9;
    for (int round = 0; round < kRounds; ++round) {
        reference = std::min(reference, git_reference_seconds(repo));
        ours = std::min(ours, git_changes_seconds(dispatcher, repo));
    }
    fmt::print("git status --porcelain=v2 -z + git diff: {:.1f} ms; git_changes: {:.1f} ms\n", reference * 1e3, ours * 1e3);
    // Below 1 means git_changes was faster: 300 ms against 250 ms prints 1.20. The target is only
    // printed; missing it doesn't change the exit code.
    fmt::print("git_changes ratio: {:.2f} (target <= 1.2)\n", ours / reference);
    std::error_code ignored;
    // The error_code overload keeps a failed cleanup from throwing after the results are out.
    fs::remove_all(dir, ignored);
    return 0;
}

}  // namespace
}  // namespace caldrow

int main() {
    try {
        return caldrow::run();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "caldrow: bench: %s\n", e.what());
        return 1;
    }
}
