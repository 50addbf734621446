#pragma once
// Real git repositories for tests: built in a temporary folder with no system or user
// configuration, a fixed identity and fixed dates, so runs are repeatable.

#include <filesystem>
#include <string>
#include <vector>

namespace caldrow::testing {

// Sets the environment every git child of the test process inherits: no system configuration,
// a fixed author and committer with fixed dates, no prompts.
void use_fixed_git_identity();

// Runs git in `folder`; a failure ends the test program with git's message.
std::string git_in(const std::filesystem::path& folder, const std::vector<std::string>& args);

// Runs git in `folder` and answers whether it exited with 0 (for steps expected to fail, such
// as a merge that conflicts).
bool run_git_allowing_failure(const std::filesystem::path& folder, const std::vector<std::string>& args);

// A repository at `folder` on branch "main" with one commit holding "README.md".
class GitRepo {
public:
    explicit GitRepo(std::filesystem::path folder);
    const std::filesystem::path& path() const { return path_; }
    std::string git(const std::vector<std::string>& args) const { return git_in(path_, args); }
    void write(const std::string& relative, const std::string& content) const;
    void commit_all(const std::string& message) const;

private:
    std::filesystem::path path_;
};

}  // namespace caldrow::testing
