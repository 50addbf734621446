#pragma once
// A real repository and the command harness, for the git command tests.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

#include "support/env_guard.h"
#include "support/git_repo.h"
#include "support/harness.h"
#include "support/temp_home.h"

namespace caldrow::testing {

class GitCommandTest : public ::testing::Test {
protected:
    TempHome home;
    TempDir dir;
    GitRepo repo{dir.path() / "repo"};
    Harness h;

    std::string cwd() const { return repo.path().string(); }
    Reply call(const std::string& command, Json args) {
        if (!args.contains("cwd")) args["cwd"] = cwd();
        return h.call(command, args);
    }
    // Expects success and answers the value.
    Json ok(const std::string& command, Json args) {
        auto reply = call(command, std::move(args));
        EXPECT_TRUE(reply.ok) << command << ": " << reply.error();
        return reply.value;
    }
    std::string staged(const std::string& path) const { return repo.git({"show", ":" + path}); }
    std::string read(const std::string& path) const {
        std::ifstream in(repo.path() / path, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    // The hunks of the page's side diff for one file.
    std::vector<std::string> hunks_of(const std::string& path, bool staged_side);
};

// For its life, a git that never answers stands first on PATH (in `bin`, made if missing) and the
// timed runners give up on it after one second; then PATH and the deadline are as they were.
class HangingGit {
public:
    explicit HangingGit(const std::filesystem::path& bin);
    ~HangingGit();
    HangingGit(const HangingGit&) = delete;
    HangingGit& operator=(const HangingGit&) = delete;

private:
    EnvGuard path_{{"PATH"}};
};

}  // namespace caldrow::testing
