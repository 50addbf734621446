/*
 * Sets up the process environment so that a lookup of "claude" along PATH finds the fake through a
 * link in a temporary folder, and reads back the run log whose path the constructor passes on in
 * FAKE_CLAUDE_RUNS.
 */
#include "fakes/accounts_agent.h"

#include <fstream>

#include "fakes/fake_agents.h"
#include "support/test_files.h"
#include "workspace/store.h"

namespace fs = std::filesystem;

namespace caldrow::testing {
namespace {

// One folder for the whole run: the login-shell PATH is cached per workspace for minutes.
const fs::path& fake_bin() {
    static TempDir dir;
    // A static initialiser runs once per process. Linking again for a second fixture would throw,
    // because the name already exists in the shared folder.
    static const bool linked = [] {
        fs::create_symlink(fake_agents_dir() / "claude-accounts", dir.path() / "claude");
        return true;
    }();
    (void)linked;
    return dir.path();
}

}  // namespace

AccountsFixture::AccountsFixture() {
    setenv("PATH", (fake_bin().string() + ":/usr/bin:/bin").c_str(), 1);
    setenv("SHELL", "/bin/bash", 1);
    unsetenv("CLAUDE_CONFIG_DIR");
    setenv("FAKE_CLAUDE_RUNS", (work.path() / "runs.jsonl").c_str(), 1);
}

void AccountsFixture::seed(const std::string& id) {
    Workspace w;
    w.id = id;
    w.name = id;
    w.agent = "claude";
    w.color = "blue";
    ASSERT_TRUE(change_workspaces(h.state.get<WorkspaceStore>(), [&](WorkspaceMap& records) -> Result<void> {
        records[w.id] = w;
        return {};
    }));
}

void AccountsFixture::without_agent() { setenv("PATH", "/usr/bin:/bin", 1); }

std::vector<Json> AccountsFixture::runs() const {
    std::vector<Json> out;
    std::ifstream in(work.path() / "runs.jsonl");
    // With no log file yet the loop doesn't run and the list is empty; a line that isn't complete
    // JSON makes parse throw.
    for (std::string line; std::getline(in, line);) out.push_back(Json::parse(line));
    return out;
}

}  // namespace caldrow::testing
