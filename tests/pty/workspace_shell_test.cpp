// The user's real bash and zsh started in a workspace: the generated start-up files, the marks
// the terminal view reads, the agent hand-off and the workspace's own history.

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <nlohmann/json.hpp>

#include "pty/scrollback_store.h"
#include "pty/session.h"
#include "pty/shell_history.h"
#include "support/codec.h"
#include "support/env_guard.h"
#include "support/test_files.h"
#include "workspace/store.h"
#include "pty_fixture.h"

namespace caldrow::testing {
namespace {

namespace fs = std::filesystem;

// A fixed value lets the tests search for these exact characters, both in the hand-off mark, where
// they must appear, and in the shell's environment, where they must not.
constexpr const char* kToken = "0123456789abcdef0123456789abcdef";

// Matches may overlap, because the search resumes one character after the last hit: "aa" is found
// twice in "aaa".
std::size_t count(const std::string& text, const std::string& needle) {
    std::size_t n = 0;
    for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
    return n;
}

// Each test runs once per shell path given at the bottom. A test must keep to one session, because
// prompts_ is a single total that isn't split by session id.
class WorkspaceShellTest : public PtyTest, public ::testing::WithParamInterface<const char*> {
protected:
    // The id must match the workspace_id that start() puts in the request, since the tests look
    // for the shell's files under workspace_home_dir("ws-1").
    Workspace workspace() {
        Workspace ws;
        ws.id = "ws-1";
        // Shell text, prompt escapes, and terminal commands: a clipboard write (OSC 52) and a C1 CSI.
        ws.name = "Demo $(touch pwned) `x` \\ 50%\x1b]52;c;cHduZWQ=\x07\xC2\x9B" "2J";
        ws.agent = "claude";
        // The shell starts in the project folder, so relative files such as env.txt written by
        // typed commands land where the tests read them.
        ws.cwd = project.path().string();
        return ws;
    }

    // An ASSERT in here leaves this helper but not the test that called it. The caller's own
    // ASSERT on wait_prompt() is what then stops the test.
    void start(const std::string& id, bool with_token = true) {
        // The shell under test is chosen through SHELL alone, so this has to be set before the
        // spawn.
        setenv("SHELL", GetParam(), 1);
        SpawnRequest request;
        request.id = id;
        request.workspace_id = "ws-1";
        if (with_token) request.launch_token = kToken;
        // The workspace is passed in as an object, so it needn't be stored first. The tests that
        // go through workspace_create are in WorkspaceTerminalTest below.
        auto started = spawn_pty_session(h.state.get<PtyState>(), h.state.get<ScrollbackStore>(), h.events, request,
                                         workspace());
        ASSERT_TRUE(started) << started.error().message;
    }

    // Waits for the next prompt (its end mark), counting the prompts seen so far.
    bool wait_prompt(const std::string& id) {
        // The output piles up over the whole session, so the wait is for a total: 1 after the
        // start, 2 after the first command, and so on. A start or a typed line that isn't waited
        // for would leave this count behind, and the next wait would end too early.
        ++prompts_;
        return wait_until([&](const Collected& c) {
            auto it = c.output.find(id);
            return it != c.output.end() && count(it->second, "\x1b]133;B") >= prompts_;
        });
    }

    // Types a command line and waits for the prompt after it.
    bool run(const std::string& id, const std::string& line) {
        // A carriage return is what the Enter key sends to a terminal.
        write(id, line + "\r");
        // The next prompt shows that the command has ended, so files it wrote can be read right
        // after run() returns.
        return wait_prompt(id);
    }

    TempDir project;
    // Prompts expected so far, not prompts seen: wait_prompt() raises it before it waits, even if
    // the wait then fails.
    std::size_t prompts_ = 0;
};

TEST_P(WorkspaceShellTest, MarksHandOffAndAHiddenToken) {
    start("sh1");
    ASSERT_TRUE(wait_prompt("sh1"));
    std::string out = snapshot().output["sh1"];
    EXPECT_NE(out.find("\x1b]7;file://"), std::string::npos);
    // The path is matched together with the closing BEL, so the folder must be the last thing in
    // the sequence.
    EXPECT_NE(out.find(project.path().string() + "\a"), std::string::npos) << "OSC 7 carries the folder";
    EXPECT_NE(out.find("\x1b]133;A"), std::string::npos);
    // The workspace's name is in the prompt with nothing of it run.
    EXPECT_NE(out.find("[Demo (touch pwned) x  50%]52;c;cHduZWQ=2J]"), std::string::npos) << out;
    // With its ESC gone, the name's clipboard command is left in the prompt as the plain text
    // "]52;c;...". The dollar sign, backticks and backslash are dropped too, which is why two
    // spaces stand before "50%".
    EXPECT_EQ(out.find("\x1b]52"), std::string::npos) << out;
    // C2 9B is the UTF-8 form of the one-character CSI. Left in, it would turn the "2J" after it
    // into a command to clear the screen.
    EXPECT_EQ(out.find("\xC2\x9B"), std::string::npos) << out;

    // The subshell gives the line an exit status of 7 without ending the shell itself. It comes
    // last so that the D mark carries its status and not that of env.
    ASSERT_TRUE(run("sh1", "env > env.txt; (exit 7)"));
    out = snapshot().output["sh1"];
    EXPECT_NE(out.find("\x1b]133;C"), std::string::npos);
    EXPECT_NE(out.find("\x1b]133;D;7"), std::string::npos);
    const std::string env = read_text(project.path() / "env.txt");
    EXPECT_EQ(env.find("CALDROW_LAUNCH_TOKEN"), std::string::npos) << env;
    // The token's value is looked for as well as its variable name, so exporting it under another
    // name would also fail here.
    EXPECT_EQ(env.find(kToken), std::string::npos);
    EXPECT_NE(env.find("CALDROW_WORKSPACE=Demo"), std::string::npos);
    EXPECT_NE(env.find("CLAUDE_CONFIG_DIR=" + (workspace_home_dir("ws-1") / ".claude").string()), std::string::npos);
    // The shell runs in the project folder, so a "touch pwned" run from the name would leave its
    // file here.
    EXPECT_FALSE(fs::exists(project.path() / "pwned"));

    // A bare `claude` hands over to a chat: token, folder and arguments, each NUL-terminated.
    ASSERT_TRUE(run("sh1", "claude 'fix the bug'"));
    // The length of 12 is given by hand: 11 characters plus the NUL that ends the argument.
    // Without it the string would stop before the NUL.
    const std::string expected = std::string("\x1b]1337;CaldrowClaude=") + kToken + ";" +
                                 base64_encode(project.path().string()) + ";" +
                                 base64_encode(std::string("fix the bug\0", 12)) + "\a";
    EXPECT_NE(snapshot().output["sh1"].find(expected), std::string::npos);
    // With no arguments the third field is empty, so the BEL follows the last semicolon directly.
    ASSERT_TRUE(run("sh1", "codex"));
    EXPECT_NE(snapshot().output["sh1"].find(std::string("\x1b]1337;CaldrowCodex=") + kToken + ";" +
                                            base64_encode(project.path().string()) + ";\a"),
              std::string::npos);
}

// Covers a shell started without a token. The .bashrc has to be written before the start, as bash
// reads it once while starting.
TEST_P(WorkspaceShellTest, AnEmptyLineIsNoCommandAndAUserDebugTrapStays) {
    // The user's own rc file sets a DEBUG trap (bash) that must survive the generated file.
    std::ofstream(home.path() / ".bashrc") << "trap 'true user-trap' DEBUG\n";
    start("sh2", false);
    ASSERT_TRUE(wait_prompt("sh2"));
    // Output up to the first prompt is cut off by its length, so the checks below see just what
    // the empty line caused.
    const std::size_t before = snapshot().output["sh2"].size();
    ASSERT_TRUE(run("sh2", ""));
    const std::string after_empty = snapshot().output["sh2"].substr(before);
    EXPECT_EQ(after_empty.find("\x1b]133;C"), std::string::npos) << "an idle shell was marked as running";
    EXPECT_NE(after_empty.find("\x1b]133;A"), std::string::npos);
    // The trap is set in .bashrc, which zsh doesn't read, so there is nothing to look for in the
    // zsh run.
    if (std::string(GetParam()).ends_with("bash")) {
        ASSERT_TRUE(run("sh2", "trap -p DEBUG > trap.txt"));
        // Just the user's part of the trap is searched for, so the trap may hold other commands
        // beside it.
        EXPECT_NE(read_text(project.path() / "trap.txt").find("user-trap"), std::string::npos);
    }
    // Without a token there is no hand-off: the functions are not defined.
    ASSERT_TRUE(run("sh2", "type claude > type.txt 2>&1"));
    // Both shells use the word "function" when they describe one. If claude isn't installed, the
    // "not found" message goes into the same file and the check still holds.
    EXPECT_EQ(read_text(project.path() / "type.txt").find("function"), std::string::npos);
}

// The command holds characters of two, three and four UTF-8 bytes. zsh stores some such bytes
// escaped in its history file, so reading back has to undo that to get the same text.
TEST_P(WorkspaceShellTest, HistoryGoesToTheWorkspaceAndReadsBackIntact) {
    start("sh3");
    ASSERT_TRUE(wait_prompt("sh3"));
    const std::string command = "echo h\xC3\xA9llo \xE2\x9C\x93 w\xC3\xB6rld \xF0\x9F\x98\x80";
    ASSERT_TRUE(run("sh3", command));
    // Sent with write() and not run(), because no prompt follows an exit. The shell has to end
    // before the checks, since bash by default saves its history when it exits.
    write("sh3", "exit 3\r");
    EXPECT_EQ(wait_exit("sh3"), Json(3));

    const fs::path home_dir = workspace_home_dir("ws-1");
    const bool zsh = std::string(GetParam()).ends_with("zsh");
    EXPECT_TRUE(fs::exists(home_dir / (zsh ? ".zsh_history" : ".bash_history")));
    // The user's own history file must not appear, which would mean that the shell had saved to
    // the wrong home.
    EXPECT_FALSE(fs::exists(home.path() / (zsh ? ".zsh_history" : ".bash_history")));
    auto entries = read_shell_history({{"ws-1", home_dir}});
    std::vector<std::string> commands;
    for (const auto& entry : entries) {
        commands.push_back(entry.command);
        EXPECT_EQ(entry.workspaceId, "ws-1");
    }
    // The list is searched for an exact match and not compared as a whole, because "exit 3" was
    // typed as well.
    EXPECT_NE(std::find(commands.begin(), commands.end(), command), commands.end())
        << ::testing::PrintToString(commands);
}

// In both shells the user's rc file prints a line, which proves that it ran, and points HISTFILE
// at a file of the user's. The workspace's value has to win over that.
TEST_P(WorkspaceShellTest, TheUsersFilesRunButTheWorkspaceKeepsItsHistoryFile) {
    const bool zsh = std::string(GetParam()).ends_with("zsh");
    if (zsh) {
        // The user's .zshenv moves the other zsh files to a folder of their own.
        std::ofstream(home.path() / ".zshenv") << "ZDOTDIR=$HOME/zdot\n";
        // An ofstream doesn't create missing folders and would fail without a word, so zdot has to
        // exist before .zshrc is written.
        fs::create_directories(home.path() / "zdot");
        std::ofstream(home.path() / "zdot" / ".zshrc") << "echo user-rc-ran\nHISTFILE=$ZDOTDIR/.zsh_history\n";
    } else {
        std::ofstream(home.path() / ".bashrc") << "echo user-rc-ran\nHISTFILE=$HOME/.bash_history\n";
    }
    start("sh4", false);
    ASSERT_TRUE(wait_prompt("sh4"));
    EXPECT_NE(snapshot().output["sh4"].find("user-rc-ran"), std::string::npos);
    // The final dot makes an empty ZDOTDIR visible: bash gives "zd=." and zsh gives
    // "zd=<home>/zdot.".
    ASSERT_TRUE(run("sh4", "echo \"hist=$HISTFILE zd=${ZDOTDIR-}.\" > vars.txt"));
    const fs::path history = workspace_home_dir("ws-1") / (zsh ? ".zsh_history" : ".bash_history");
    // zsh must end up with the ZDOTDIR that the user's .zshenv chose, while in bash it stays
    // unset.
    const std::string zdotdir = zsh ? (home.path() / "zdot").string() : "";
    EXPECT_EQ(read_text(project.path() / "vars.txt"), "hist=" + history.string() + " zd=" + zdotdir + ".\n");
}

// The shell's file name becomes the end of the test name, as in ".../bash", because gtest doesn't
// accept the slashes of a full path there. Both shells must be installed at these paths.
INSTANTIATE_TEST_SUITE_P(Shells, WorkspaceShellTest, ::testing::Values("/bin/bash", "/usr/bin/zsh"),
                         [](const auto& info) { return fs::path(info.param).filename().string(); });

}  // namespace
}  // namespace caldrow::testing

namespace caldrow::testing {
namespace {

using WorkspaceTerminalTest = PtyTest;

// Goes through the app's commands from creation to deletion, so the workspace is looked up by its
// id and not handed over as in WorkspaceShellTest.
TEST_F(WorkspaceTerminalTest, AStoredWorkspaceShellRunsInItsEnvironmentAndEndsWithTheWorkspace) {
    TempDir project;
    auto created = h.call("workspace_create", Json{{"name", "Stored"}, {"agent", "claude"}, {"color", "blue"},
                                                   {"cwd", project.path().string()}});
    ASSERT_TRUE(created.ok) << created.error();
    const std::string id = created.value["id"].get<std::string>();
    setenv("SHELL", "/bin/bash", 1);
    ASSERT_TRUE(create("stored", Json{{"workspaceId", id}}).ok);
    ASSERT_TRUE(wait_output_contains("stored", "\x1b]133;B"));
    // The terminal echoes the typed line with its variable names unexpanded, so the text awaited
    // next can come only from the command's output.
    write("stored", "echo \"ws=$CALDROW_WORKSPACE hist=$HISTFILE\"\r");
    ASSERT_TRUE(wait_output_contains("stored", "ws=Stored hist=" + (workspace_home_dir(id) / ".bash_history").string()));

    auto deleted = h.call("workspace_delete", Json{{"id", id}, {"discardWorktreeChanges", false}, {"everywhere", false}});
    ASSERT_TRUE(deleted.ok) << deleted.error();
    // Deleting the workspace ends its shell, and the exit is then reported with null in place of a
    // code.
    EXPECT_EQ(wait_exit("stored"), Json());
    EXPECT_EQ(h.call("pty_write", Json{{"id", "stored"}, {"data", "x"}}).error(), "unknown pty session: stored");
}

TEST_F(WorkspaceTerminalTest, TmuxAndScreenStartInAWorkspaceWhoseHomeLiesDeep) {
    // A data folder as deep as a real user's: the sockets inside the workspace home would not fit
    // the 107 bytes a socket path may have.
    const std::string id = "7f3c2a9e-1b4d-4c8e-9a6f-2d5e8b1c0a47";
    const std::string uid = std::to_string(::getuid());
    // Checks the test's own premise: with a shorter home the sockets would fit anyway, and the
    // rest would prove nothing.
    ASSERT_GT((workspace_home_dir(id) / ".tmux" / ("tmux-" + uid) / "default").string().size(), 107u);
    EnvGuard guard{{"XDG_RUNTIME_DIR", "TMPDIR"}};
    TempDir runtime;
    TempDir tmp;
    // Replacing the mode gives exactly 0700. tmux and screen are strict about who else can enter a
    // socket folder, and XDG_RUNTIME_DIR is meant to be private to its user.
    fs::permissions(runtime.path(), fs::perms::owner_all, fs::perm_options::replace);
    fs::permissions(tmp.path(), fs::perms::owner_all, fs::perm_options::replace);
    setenv("TMPDIR", tmp.path().c_str(), 1);
    setenv("SHELL", "/bin/bash", 1);
    TempDir project;
    Workspace ws;
    ws.id = id;
    ws.name = "Deep";
    ws.agent = "shell";
    ws.cwd = project.path().string();

    // The first pass offers both short folders; the second leaves just TMPDIR, and the servers
    // must start there too.
    for (const bool with_runtime : {true, false}) {
        SCOPED_TRACE(with_runtime ? "with XDG_RUNTIME_DIR" : "without XDG_RUNTIME_DIR");
        if (with_runtime) setenv("XDG_RUNTIME_DIR", runtime.path().c_str(), 1);
        else unsetenv("XDG_RUNTIME_DIR");
        // Output is collected by session id, so a new id keeps the first pass's prompt and
        // "mux-42" from satisfying the second pass's waits.
        const std::string session = with_runtime ? "mux-1" : "mux-2";
        SpawnRequest request;
        request.id = session;
        request.workspace_id = id;
        ASSERT_TRUE(spawn_pty_session(h.state.get<PtyState>(), h.state.get<ScrollbackStore>(), h.events, request, ws));
        ASSERT_TRUE(wait_output_contains(session, "\x1b]133;B"));
        // The servers leave the terminal's process group: each is ended here whatever happened.
        write(session,
              "tmux new-session -d -s t1 && tmux ls > tmux.txt 2>&1; tmux kill-server; "
              "screen -dmS x && screen -ls > screen.txt 2>&1; screen -S x -X quit; echo mux-$((40+2))\r");
        // The echoed command line shows "mux-$((40+2))", so "mux-42" appears only when the shell
        // has reached the end of the line. The semicolons let it get there even if tmux or screen
        // failed.
        ASSERT_TRUE(wait_output_contains(session, "mux-42")) << snapshot().output[session];
        EXPECT_TRUE(read_text(project.path() / "tmux.txt").starts_with("t1: 1 windows")) << read_text(project.path() / "tmux.txt");
        const std::string screens = read_text(project.path() / "screen.txt");
        // screen puts its process id before the name, as in "1234.x", so the match starts at the
        // dot.
        EXPECT_NE(screens.find(".x\t"), std::string::npos) << screens;
        EXPECT_NE(screens.find("(Detached)"), std::string::npos) << screens;
        // Both files go before the next pass, which could otherwise read these results if its own
        // commands wrote nothing.
        fs::remove(project.path() / "tmux.txt");
        fs::remove(project.path() / "screen.txt");
        kill(session);
    }
}

}  // namespace
}  // namespace caldrow::testing
