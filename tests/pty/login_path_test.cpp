/*
 * Checks the way to a runnable agent program: reading PATH from a login shell's output, then
 * looking for the program on that PATH and in folders under a home. The first test hands text to
 * the parser directly. The others run fake or real shells, or lay out small file trees in a
 * temporary folder.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "pty/login_path.h"
#include "support/temp_home.h"

namespace caldrow {
namespace {

namespace fs = std::filesystem;

// The temporary stream closes at the end of its statement, so the script is complete and no longer
// open for writing when it is run.
void write_script(const fs::path& path, const std::string& text, fs::perms perms = fs::perms::owner_all) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << text;
    fs::permissions(path, perms);
}

TEST(LoginPath, TheMarkerLineGivesThePath) {
    // The marker must start a line and the first one wins. A trailing carriage return is dropped,
    // and an empty value counts as no path.
    EXPECT_EQ(path_from_probe_output("banner without end\n__CALDROW_PATH__=/a:/b\n"), "/a:/b");
    EXPECT_EQ(path_from_probe_output("x\r\n__CALDROW_PATH__=/a\r\n"), "/a");
    EXPECT_EQ(path_from_probe_output("__CALDROW_PATH__=/first\n__CALDROW_PATH__=/second\n"), "/first");
    EXPECT_EQ(path_from_probe_output("__CALDROW_PATH__=\n"), std::nullopt);
    EXPECT_EQ(path_from_probe_output("no marker here __CALDROW_PATH__=/x\n"), std::nullopt);
}

TEST(LoginPath, TheShellIsAskedOncePerKeyAndAHangIsCutOff) {
    testing::TempDir dir;
    const fs::path count = dir.path() / "count";
    // A fake shell: records each run, prints a banner without a line end, then runs the probe.
    const fs::path shell = dir.path() / "fake-shell";
    // The two shifts drop the first two arguments, so the third is run as the probe command. The
    // banner has no line end and a marker in mid-line is not accepted, so the probe has to start a
    // new line itself.
    write_script(shell, "#!/bin/sh\necho run >> '" + count.string() +
                            "'\nprintf banner\nshift; shift; PATH=/probe/bin; eval \"$1\"\n");
    PreparedEnv prepared;
    auto runs = [&] {
        std::ifstream in(count);
        return static_cast<int>(std::count(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>(), '\n'));
    };
    EXPECT_EQ(login_shell_path("ws-a", shell.string(), prepared), "/probe/bin");
    EXPECT_EQ(login_shell_path("ws-a", shell.string(), prepared), "/probe/bin");
    EXPECT_EQ(runs(), 1);
    // The shell is the same but the key is new, so it runs again and the count goes from 1 to 2.
    EXPECT_EQ(login_shell_path("ws-b", shell.string(), prepared), "/probe/bin");
    EXPECT_EQ(runs(), 2);

    // The failing cases each use a key of their own, so no earlier answer can stand in for them.
    const fs::path silent = dir.path() / "silent-shell";
    write_script(silent, "#!/bin/sh\necho nothing\n");
    EXPECT_EQ(login_shell_path("ws-c", silent.string(), prepared), std::nullopt);
    const fs::path hangs = dir.path() / "hanging-shell";
    write_script(hangs, "#!/bin/sh\nexec sleep 1000\n");
    // The final 1 is this call's deadline; the shell would otherwise sleep for 1000 seconds.
    EXPECT_EQ(login_shell_path("ws-d", hangs.string(), prepared, 1), std::nullopt);
    EXPECT_EQ(login_shell_path("ws-e", (dir.path() / "missing").string(), prepared), std::nullopt);
}

TEST(LoginPath, AWorkspaceShellReportsThePathItsStartUpFilesMake) {
    testing::TempHome home;
    fs::create_directories(home.path() / ".local" / "bin");
    Workspace ws;
    ws.id = "lp";
    ws.name = "Probe";
    ws.agent = "claude";
    for (const std::string shell : {"/bin/bash", "/usr/bin/zsh"}) {
        PreparedEnv prepared = prepare_workspace_env(ws, std::nullopt, shell);
        // A loaded machine can start an interactive zsh slower than the product's deadline;
        // the deadline is not what this test checks.
        auto path = login_shell_path("probe" + shell, shell, prepared, 60);
        ASSERT_TRUE(path.has_value()) << shell;
        EXPECT_TRUE(path->starts_with((home.path() / ".local" / "bin").string() + ":")) << shell << ": " << *path;
    }
}

TEST(AgentPrograms, PathFirstThenTheUsualFolders) {
    testing::TempDir dir;
    const fs::path home = dir.path() / "home";
    // This file comes first on the path but is only readable, so the search must pass it by.
    write_script(dir.path() / "usr" / "agent", "", fs::perms::owner_read);
    write_script(dir.path() / "bin" / "agent", "#!/bin/sh\n");
    // The double colon puts an empty entry in the middle, and the search has to go on past it.
    const std::string path = (dir.path() / "usr").string() + "::" + (dir.path() / "bin").string();
    EXPECT_EQ(find_agent_program("agent", path, home, {}), dir.path() / "bin" / "agent");

    for (const char* v : {"v18.19.0", "v20.11.1", "system", "v20.11"}) {
        write_script(home / ".nvm/versions/node" / v / "bin" / "claude", "#!/bin/sh\n");
    }
    EXPECT_EQ(find_agent_program("claude", "", home, {}), home / ".nvm/versions/node/v20.11.1/bin/claude");
    // The extra candidate does not exist yet, so the newest version folder still wins. The files
    // written below stay in place, and each new one outranks those before it: first the listed
    // candidate, then .local/bin.
    EXPECT_EQ(find_agent_program("claude", "", home, {home / ".claude/local/claude"}),
              home / ".nvm/versions/node/v20.11.1/bin/claude");
    write_script(home / ".claude/local/claude", "#!/bin/sh\n");
    EXPECT_EQ(find_agent_program("claude", "", home, {home / ".claude/local/claude"}), home / ".claude/local/claude");
    write_script(home / ".local/bin/claude", "#!/bin/sh\n");
    EXPECT_EQ(find_agent_program("claude", "", home, {home / ".claude/local/claude"}), home / ".local/bin/claude");
    EXPECT_EQ(find_agent_program("nothing-like-this", "", home, {}), std::nullopt);

    const auto versions = version_folders(home / ".nvm/versions/node");
    std::vector<std::string> names;
    for (const auto& v : versions) names.push_back(v.filename().string());
    // Newest first: v20.11.1 comes before v20.11, and "system" is left out because it is not a
    // version.
    EXPECT_EQ(names, (std::vector<std::string>{"v20.11.1", "v20.11", "v18.19.0"}));
}

TEST(AgentPrograms, ProgramFolderGoesInFrontOfPath) {
    // A folder already on the path is not moved or added again, even when it comes last.
    EXPECT_EQ(path_with_program_dir("/opt/homebrew/bin/claude", "/usr/bin:/opt/homebrew/bin"),
              "/usr/bin:/opt/homebrew/bin");
    EXPECT_EQ(path_with_program_dir("/opt/homebrew/bin/claude", "/usr/bin"), "/opt/homebrew/bin:/usr/bin");
    // An empty path gives the folder alone, with no trailing colon, which would add an empty
    // entry.
    EXPECT_EQ(path_with_program_dir("/opt/x/claude", ""), "/opt/x");
    EXPECT_EQ(path_with_program_dir("claude", "/usr/bin"), "/usr/bin");
}

}  // namespace
}  // namespace caldrow
