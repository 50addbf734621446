/*
 * Builds repositories by running the real git under a 60 second deadline. The constructor fixes
 * the environment first, since its own first commit already needs the identity; later steps go
 * through `git_in`, which aborts on failure, so a test never continues on a half-built repository.
 */
#include "support/git_repo.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "proc/deadline.h"

namespace caldrow::testing {

void use_fixed_git_identity() {
    setenv("GIT_CONFIG_NOSYSTEM", "1", 1);
    setenv("GIT_AUTHOR_NAME", "Test Author", 1);
    setenv("GIT_AUTHOR_EMAIL", "author@example.com", 1);
    // Author and committer dates both enter the commit hash, so fixing the two gives equal
    // content, parents and messages equal hashes on every run.
    setenv("GIT_AUTHOR_DATE", "2026-01-02T03:04:05Z", 1);
    setenv("GIT_COMMITTER_NAME", "Test Author", 1);
    setenv("GIT_COMMITTER_EMAIL", "author@example.com", 1);
    setenv("GIT_COMMITTER_DATE", "2026-01-02T03:04:05Z", 1);
    setenv("GIT_TERMINAL_PROMPT", "0", 1);
}

std::string git_in(const std::filesystem::path& folder, const std::vector<std::string>& args) {
    ChildCommand command;
    command.program = "git";
    command.args = {"-C", folder.string()};
    command.args.insert(command.args.end(), args.begin(), args.end());
    auto output = run_with_deadline(command, 60);
    if (!output || !output->exited_ok()) {
        std::fprintf(stderr, "test git %s failed: %s\n", args.empty() ? "" : args[0].c_str(),
                     output ? output->stderr_bytes.c_str() : output.error().message.c_str());
        std::abort();
    }
    return output->stdout_bytes;
}

bool run_git_allowing_failure(const std::filesystem::path& folder, const std::vector<std::string>& args) {
    ChildCommand command;
    command.program = "git";
    command.args = {"-C", folder.string()};
    command.args.insert(command.args.end(), args.begin(), args.end());
    auto output = run_with_deadline(command, 60);
    // A git that could not be run or timed out also answers false, just like a non-zero exit.
    return output && output->exited_ok();
}

GitRepo::GitRepo(std::filesystem::path folder) : path_(std::move(folder)) {
    use_fixed_git_identity();
    std::filesystem::create_directories(path_);
    // Naming the branch keeps the result independent of git's configured default.
    git({"init", "-q", "-b", "main"});
    write("README.md", "hello\n");
    commit_all("initial");
}

void GitRepo::write(const std::string& relative, const std::string& content) const {
    const auto target = path_ / relative;
    std::filesystem::create_directories(target.parent_path());
    // The temporary stream is flushed and closed at the end of this statement, so a following `git
    // add` sees the whole content.
    std::ofstream(target, std::ios::binary) << content;
}

void GitRepo::commit_all(const std::string& message) const {
    // `-A` also stages deletions and new files. With nothing changed, the commit below exits
    // non-zero and ends the test program.
    git({"add", "-A"});
    git({"commit", "-q", "-m", message});
}

}  // namespace caldrow::testing
