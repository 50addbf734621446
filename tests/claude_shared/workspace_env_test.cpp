/*
 * Checks what a shell started for a workspace is given: its variables, arguments, start folder and
 * the files written into the workspace's own home. prepare_workspace_env is tested as a whole,
 * then the parts for managed files, the status line and the links to the user's Claude material
 * are tested alone. A rule shared by the file tests is that content the user has taken over, links
 * and FIFOs stay as they are. TempHome and TempDir supply the folders, and the tests compare the
 * files on disk with the expected text.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include <nlohmann/json.hpp>

#include "claude_shared/managed_file.h"
#include "claude_shared/shell_startup.h"
#include "claude_shared/socket_dirs.h"
#include "claude_shared/status_line.h"
#include "claude_shared/workspace_env.h"
#include "support/env_guard.h"
#include "support/temp_home.h"
#include "support/test_files.h"
#include "workspace/store.h"

namespace caldrow {
namespace {

namespace fs = std::filesystem;
using testing::EnvGuard;
using testing::TempDir;
using testing::TempHome;
using testing::read_text;

// Returns nullopt for a name that is absent, which the tests tell apart from a variable set to an
// empty value.
std::optional<std::string> find(const EnvPairs& pairs, const std::string& name) {
    std::optional<std::string> found;
    for (const auto& [key, value] : pairs) {
        if (key == name) found = value;  // the last pair wins, as callers apply them
    }
    return found;
}

class WorkspaceEnvTest : public ::testing::Test {
protected:
    Workspace workspace() {
        Workspace ws;
        ws.id = "w1";
        ws.name = "Web";
        ws.agent = "codex";
        ws.cwd = project.path().string();
        return ws;
    }
    TempHome home;
    TempDir project;
    EnvGuard guard{{"LANG", "LC_ALL", "LC_CTYPE", "ZDOTDIR", "CLAUDE_CONFIG_DIR", "PATH"}};
};

TEST_F(WorkspaceEnvTest, WithoutAWorkspaceOnlyPassThroughAndNoFiles) {
    // LANG is set but empty and the two LC variables are absent, so none of them names a locale
    // and the system one has to be added.
    setenv("LANG", "", 1);
    unsetenv("LC_ALL");
    unsetenv("LC_CTYPE");
    PreparedEnv env = prepare_workspace_env(std::nullopt, std::nullopt, "/bin/bash");
    EXPECT_TRUE(env.shell_args.empty());
    EXPECT_TRUE(env.shell_env.empty());
    EXPECT_EQ(env.cwd, home.path().string());
    // The empty LANG is passed through, then the system locale follows it.
    ASSERT_GE(env.env.size(), 2u);
    EXPECT_EQ(env.env.front(), (std::pair<std::string, std::string>{"LANG", ""}));
    EXPECT_EQ(find(env.env, "LANG"), system_locale());
    EXPECT_EQ(find(env.env, "HOME"), home.path().string());
    EXPECT_EQ(find(env.env, "CLAUDE_CONFIG_DIR"), std::nullopt);
    // Without a workspace even the data folder must not be created.
    EXPECT_FALSE(fs::exists(home.data_dir()));
}

TEST_F(WorkspaceEnvTest, AWorkspaceGetsItsFoldersVariablesAndStartUpFiles) {
    Workspace ws = workspace();
    // PATH and TERM may be set by a workspace, while "home" and ZDOTDIR must be refused. The
    // lower-case spelling shows that guarded names are compared without regard to case.
    ws.envVars = {{"PATH", "/custom/bin"}, {"home", "/evil"}, {"ZDOTDIR", "/evil"}, {"TERM", "dumb"}, {"", "x"}};
    setenv("LANG", "en_US.UTF-8", 1);
    ::testing::internal::CaptureStderr();
    PreparedEnv env = prepare_workspace_env(ws, std::nullopt, "/bin/bash");
    // The refusals are reported on stderr, so it is captured around this one call. Capture has to
    // end here before the text can be compared.
    const std::string diagnostics = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(diagnostics.find("caldrow: refusing to apply isolation-guarded env var home from workspace settings\n"),
              std::string::npos);
    EXPECT_NE(diagnostics.find("isolation-guarded env var ZDOTDIR"), std::string::npos);

    const fs::path wh = workspace_home_dir("w1");
    // bash is led to its start-up file by an argument, so shell_env stays empty. zsh below works
    // the other way round, through ZDOTDIR and without arguments.
    EXPECT_EQ(env.shell_args, (std::vector<std::string>{"--rcfile", (wh / ".bashrc").string()}));
    EXPECT_TRUE(env.shell_env.empty());
    EXPECT_EQ(env.cwd, project.path().string());
    EXPECT_EQ(find(env.env, "CLAUDE_CONFIG_DIR"), (wh / ".claude").string());
    EXPECT_EQ(find(env.env, "CODEX_HOME"), wh.string() + "/.codex");
    // The multiplexers' sockets lie in the workspace's own folders where their paths are short.
    auto sockets = workspace_socket_dirs("w1");
    ASSERT_TRUE(sockets);
    EXPECT_EQ(find(env.env, "TMUX_TMPDIR"), sockets->tmux.string());
    EXPECT_EQ(find(env.env, "SCREENDIR"), sockets->screen.string());
    EXPECT_EQ(find(env.env, "CALDROW_WORKSPACE"), "Web");
    EXPECT_EQ(find(env.env, "CALDROW_AGENT"), "codex");
    EXPECT_EQ(find(env.env, "PATH"), "/custom/bin");
    EXPECT_EQ(find(env.env, "TERM"), "dumb");
    // HOME stays the user's own. Only the agents' folders are moved into the workspace home,
    // through variables such as CODEX_HOME.
    EXPECT_EQ(find(env.env, "HOME"), home.path().string());
    EXPECT_EQ(find(env.env, "home"), std::nullopt);
    EXPECT_EQ(find(env.env, "ZDOTDIR"), std::nullopt);
    for (const char* sub : {".claude", ".codex", ".cursor"}) EXPECT_TRUE(fs::is_directory(wh / sub));
    EXPECT_EQ(read_text(wh / ".bashrc"), bashrc_text());
    // The shell given is bash, so the zsh files are not written yet. They appear after the zsh
    // calls below.
    EXPECT_FALSE(fs::exists(wh / ".zshrc"));
    EXPECT_TRUE(fs::exists(wh / ".claude" / "caldrow-statusline.sh"));

    // zsh: its start-up folder, and the user's own one carried along when set and not empty.
    setenv("ZDOTDIR", "", 1);
    // The two zsh paths used here lie in different folders, so the shell is told by its file name
    // and not by the full path.
    env = prepare_workspace_env(ws, std::nullopt, "/usr/local/bin/zsh");
    EXPECT_TRUE(env.shell_args.empty());
    // An empty ZDOTDIR counts as unset, so no CALDROW_ZDOTDIR is passed on. The workspace's own
    // setting for ZDOTDIR is still in place and has no effect either.
    EXPECT_EQ(env.shell_env, (EnvPairs{{"ZDOTDIR", wh.string()}}));
    setenv("ZDOTDIR", "/home/me/.config/zsh", 1);
    env = prepare_workspace_env(ws, std::nullopt, "/usr/bin/zsh");
    EXPECT_EQ(env.shell_env, (EnvPairs{{"ZDOTDIR", wh.string()}, {"CALDROW_ZDOTDIR", "/home/me/.config/zsh"}}));
    EXPECT_EQ(read_text(wh / ".zshenv"), zshenv_text());
    EXPECT_EQ(read_text(wh / ".zshrc"), zshrc_text());

    // For a shell without start-up files of its own here, neither arguments nor variables are
    // added.
    env = prepare_workspace_env(ws, std::nullopt, "/usr/bin/fish");
    EXPECT_TRUE(env.shell_args.empty());
    EXPECT_TRUE(env.shell_env.empty());
}

TEST_F(WorkspaceEnvTest, TheStartFolderIsNeverTheIsolationFolder) {
    Workspace ws = workspace();
    const std::string wh = workspace_home_dir("w1").string();
    // The three spellings name the same folder, so a plain text comparison would catch just the
    // first. Each falls back to the user's home.
    for (const std::string& given : {wh, wh + "/", wh + "/."}) {
        EXPECT_EQ(prepare_workspace_env(ws, given, "/bin/bash").cwd, home.path().string()) << given;
    }
    // localCwd comes before cwd and is trimmed. The folder "sub" was never made, so the path is
    // taken as given without a check that it exists.
    ws.localCwd = "  " + project.path().string() + "/sub  ";
    EXPECT_EQ(prepare_workspace_env(ws, std::nullopt, "/bin/bash").cwd, project.path().string() + "/sub");
    // A value of blanks counts as not set, so cwd is used again. With both gone the start folder
    // is the user's home.
    ws.localCwd = "   ";
    EXPECT_EQ(prepare_workspace_env(ws, std::nullopt, "/bin/bash").cwd, project.path().string());
    ws.cwd.reset();
    ws.localCwd.reset();
    EXPECT_EQ(prepare_workspace_env(ws, std::nullopt, "/bin/bash").cwd, home.path().string());
}

TEST_F(WorkspaceEnvTest, StartUpFilesStartWithTheMarkerAndUserTakeOversStay) {
    for (auto text : {zshenv_text(), zshrc_text(), bashrc_text()}) {
        EXPECT_TRUE(text.starts_with("# caldrow-managed-v1\n# Regenerated on shell start."));
        // A Unix shell would take a carriage return as part of a command, so the texts must have
        // plain line ends.
        EXPECT_EQ(text.find('\r'), std::string_view::npos);
    }
    // Only the first line is looked at, and blanks or a carriage return around the marker do not
    // matter. The version is part of the marker, so v2 is not accepted.
    EXPECT_TRUE(is_managed_text("# caldrow-managed-v1\r\nrest"));
    EXPECT_TRUE(is_managed_text("  # caldrow-managed-v1  "));
    EXPECT_FALSE(is_managed_text(""));
    EXPECT_FALSE(is_managed_text("# caldrow-managed-v2\n"));

    const fs::path dir = project.path() / "deep" / "folder";
    // Neither "deep" nor "folder" exists yet, so the write has to create the missing parent
    // folders too.
    write_managed_file(dir / "managed", "# caldrow-managed-v1\nnew\n");
    EXPECT_EQ(read_text(dir / "managed"), "# caldrow-managed-v1\nnew\n");
    struct stat st {};
    ASSERT_EQ(stat((dir / "managed").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // The file now starts with the marker, so it may be replaced. This is the counterpart to the
    // files below, which have to stay.
    write_managed_file(dir / "managed", "# caldrow-managed-v1\nnewer\n");
    EXPECT_EQ(read_text(dir / "managed"), "# caldrow-managed-v1\nnewer\n");

    std::ofstream(dir / "taken") << "# my own\n";
    std::ofstream(dir / "empty");
    // The marker is present, but the bytes after it are not valid UTF-8. They alone must be enough
    // to leave the file untouched.
    std::ofstream(dir / "binary") << "# caldrow-managed-v1\n\xff\xfe";
    // The link leads to a file that does carry the marker, so a check made through the link would
    // allow the write. Both the link and the content behind it must stay.
    fs::create_symlink(dir / "managed", dir / "link");
    for (const char* name : {"taken", "empty", "binary", "link"}) {
        const std::string before = read_text(dir / name);
        write_managed_file(dir / name, "# caldrow-managed-v1\nreplaced\n");
        EXPECT_EQ(read_text(dir / name), before) << name;
    }
    EXPECT_TRUE(fs::is_symlink(dir / "link"));
    // Read, a FIFO would hang the shell's start.
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    write_managed_file(dir / "fifo", "# caldrow-managed-v1\nreplaced\n");
    EXPECT_TRUE(fs::is_fifo(fs::symlink_status(dir / "fifo")));
}

TEST_F(WorkspaceEnvTest, StatusLineSettingsAreAddedOnceAndOthersLeftAlone) {
    const fs::path dir = project.path() / "cfg";
    ASSERT_TRUE(install_status_line(dir));
    // The command holds quotes around the variable, so the shell expands the path when it runs and
    // a folder name with blanks stays one word.
    EXPECT_EQ(read_text(dir / "settings.json"),
              "{\n  \"statusLine\": {\n    \"command\": \"\\\"$CLAUDE_CONFIG_DIR/caldrow-statusline.sh\\\"\",\n"
              "    \"type\": \"command\"\n  }\n}");
    struct stat st {};
    ASSERT_EQ(stat((dir / "caldrow-statusline.sh").c_str(), &st), 0);
    // The script is started as a program and so needs the execute bit, unlike the 0600 of managed
    // start-up files.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_TRUE(read_text(dir / "caldrow-statusline.sh").starts_with("#!/usr/bin/env bash\n# caldrow-managed-v1 — "));

    // kept says whether the file must stay byte for byte. A command that already runs our script
    // is kept along with its extra flag, while one for another script is replaced. Text that is
    // not JSON or not an object is kept, and the install still reports success.
    struct Case {
        const char* given;
        bool kept;
    } cases[] = {
        {R"({"zeta": 1, "alpha": {"b": 2}})", false},
        {R"({"statusLine": {"type": "command", "command": "/x/caldrow-statusline.sh --flag"}})", true},
        {R"({"statusLine": {"type": "command", "command": "/x/other.sh"}})", false},
        {"not json", true},
        {"[1, 2]", true},
    };
    for (const auto& c : cases) {
        // The temporary stream closes at the end of this statement, so the text is on disk before
        // the install reads it.
        std::ofstream(dir / "settings.json", std::ios::trunc) << c.given;
        ASSERT_TRUE(install_status_line(dir)) << c.given;
        const std::string after = read_text(dir / "settings.json");
        if (c.kept) {
            EXPECT_EQ(after, c.given);
        } else {
            auto parsed = nlohmann::json::parse(after);
            EXPECT_EQ(parsed["statusLine"]["command"], "\"$CLAUDE_CONFIG_DIR/caldrow-statusline.sh\"") << c.given;
        }
    }
    // Settings that are no file to read are left as they are, and don't hang the start.
    fs::remove(dir / "settings.json");
    ASSERT_EQ(::mkfifo((dir / "settings.json").c_str(), 0600), 0);
    EXPECT_TRUE(install_status_line(dir));
    EXPECT_TRUE(fs::is_fifo(fs::symlink_status(dir / "settings.json")));
    // The FIFO has to go first: opening it for writing would wait for a reader that never comes.
    fs::remove(dir / "settings.json");
    std::ofstream(dir / "settings.json", std::ios::trunc) << R"({"zeta": 1, "alpha": 2})";
    ASSERT_TRUE(install_status_line(dir));
    const std::string sorted = read_text(dir / "settings.json");
    // The keys are written in sorted order, so the added one lands between the two that were
    // there.
    EXPECT_LT(sorted.find("alpha"), sorted.find("statusLine"));
    EXPECT_LT(sorted.find("statusLine"), sorted.find("zeta"));
}

TEST_F(WorkspaceEnvTest, TheStatusScriptStoresTheStatusWithoutFollowingLinks) {
    const fs::path dir = project.path() / "cfg";
    ASSERT_TRUE(install_status_line(dir));
    const fs::path victim = project.path() / "victim";
    std::ofstream(victim) << "keep";
    // The place where the script stores the status is already a link to another file. Writing
    // through it would destroy "keep", so the link itself has to be replaced.
    fs::create_symlink(victim, dir / "caldrow-status.json");
    // The input ends in two newlines and the stored text has none, so the script drops them. The
    // paths are in single quotes because std::system hands the whole line to a shell.
    const std::string command = "printf '{\"a\":1}\\n\\n' | CLAUDE_CONFIG_DIR='" + dir.string() + "' '" +
                                (dir / "caldrow-statusline.sh").string() + "'";
    ASSERT_EQ(std::system(command.c_str()), 0);
    EXPECT_FALSE(fs::is_symlink(dir / "caldrow-status.json"));
    EXPECT_EQ(read_text(dir / "caldrow-status.json"), "{\"a\":1}");
    EXPECT_EQ(read_text(victim), "keep");
}

TEST_F(WorkspaceEnvTest, TheUsersClaudeMaterialIsLinkedIn) {
    const fs::path user = home.path() / ".claude";
    fs::create_directories(user / "skills" / "review");
    fs::create_directories(user / "skills" / "synced");
    fs::create_directories(user / "ide");
    // This entry and the "synced" folder lie among the user's skills but must not be linked,
    // unlike "review".
    std::ofstream(user / "skills" / ".DS_Store");
    std::ofstream(user / "CLAUDE.md") << "memory";
    const fs::path target = project.path() / "cfg";
    // The target already has an empty "ide" folder, which must give way to a link to the user's
    // one.
    fs::create_directories(target / "ide");
    fs::create_directories(target / "skills");
    // This link leads to a skill the user no longer has. It must be removed, or dead links would
    // pile up in the target.
    fs::create_symlink(user / "skills" / "gone", target / "skills" / "gone");

    share_ide_and_memory(target);
    EXPECT_EQ(fs::read_symlink(target / "CLAUDE.md"), user / "CLAUDE.md");
    EXPECT_EQ(fs::read_symlink(target / "skills" / "review"), user / "skills" / "review");
    EXPECT_FALSE(fs::exists(fs::symlink_status(target / "skills" / "synced")));
    EXPECT_FALSE(fs::exists(fs::symlink_status(target / "skills" / ".DS_Store")));
    // symlink_status looks at the entry itself. A plain exists() follows the link and would report
    // false for a dead link that is still there.
    EXPECT_FALSE(fs::exists(fs::symlink_status(target / "skills" / "gone")));
    EXPECT_EQ(fs::read_symlink(target / "ide"), user / "ide");

    // The user's own folder as the target: nothing is linked into itself, and its empty "ide"
    // folder is not replaced by a link to itself.
    share_ide_and_memory(user);
    // Linking a folder to itself could leave a second "review" inside the first, so that spot is
    // checked too.
    EXPECT_FALSE(fs::exists(fs::symlink_status(user / "skills" / "review" / "review")));
    EXPECT_FALSE(fs::is_symlink(user / "ide"));
    EXPECT_TRUE(fs::is_directory(user / "ide"));
}

}  // namespace
}  // namespace caldrow
