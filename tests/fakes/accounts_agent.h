#pragma once
// A temporary HOME with every command registered, a workspace or two, and the fake Claude Code
// of agents/claude-accounts on PATH as "claude" (see that script for its FAKE_CLAUDE_* modes).
// Every run of the fake is listed in runs().

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/env_guard.h"
#include "support/harness.h"
#include "support/temp_home.h"

namespace caldrow::testing {

class AccountsFixture : public ::testing::Test {
protected:
    EnvGuard env{{"PATH", "SHELL", "CLAUDE_CONFIG_DIR", "FAKE_CLAUDE_RUNS", "FAKE_CLAUDE_AUTH",
                  "FAKE_CLAUDE_AUTH_JSON", "FAKE_CLAUDE_PROBE", "FAKE_CLAUDE_USAGE", "FAKE_CLAUDE_DELAY"}};
    TempHome home;
    TempDir work;
    Harness h;

    AccountsFixture();
    // Adds a workspace record with this id to the store.
    void seed(const std::string& id);
    // Takes the fake off PATH: "claude" is then not installed.
    void without_agent();
    // One JSON object per run of the fake: {"args": [...], "config": CLAUDE_CONFIG_DIR}.
    std::vector<Json> runs() const;
    std::filesystem::path data_dir() const { return home.data_dir(); }
};

}  // namespace caldrow::testing
