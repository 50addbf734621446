/*
 * Exercises the commands that read, list, create and open local files, mostly by calling them
 * through the harness and comparing exact replies and error texts. Each test builds a small tree
 * in a temporary folder, and links, odd names and permission bits in it probe where a command must
 * stop. The open rules are tested mainly on the decision function, apart from the command. The
 * task output tests extend the shared fixture: they point TMPDIR at a folder of their own and put
 * back the old value afterwards.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/core.h>

#include "support/harness.h"
#include "support/temp_home.h"
#include "support/test_files.h"
#include "workspace/local_files.h"

namespace caldrow {
namespace {

namespace fs = std::filesystem;
using testing::Harness;
using testing::TempDir;
using testing::TempHome;
using testing::write_text;

// Whole seconds survive the conversion to the file clock, so a listing can be compared with the
// same number. Call it after writing, since a write sets the time anew.
void set_mtime(const fs::path& path, std::time_t seconds) {
    fs::last_write_time(path, fs::file_time_type::clock::from_sys(std::chrono::system_clock::from_time_t(seconds)));
}

// Members are built in this order, so the temporary home exists before the harness starts and
// outlives it.
class LocalFilesTest : public ::testing::Test {
protected:
    TempHome home;
    TempDir dir;
    Harness h;
    fs::path root() const { return dir.path(); }
};

// ---- fs_read_text

TEST_F(LocalFilesTest, ReadTextStaysInsideItsRoot) {
    const fs::path inner = root() / "inner";
    // The byte 0xFF is never valid in UTF-8. The reply carries the replacement character U+FFFD,
    // bytes EF BF BD, in its place instead of failing.
    write_text(inner / "docs" / "a.md", "hello \xff world");
    write_text(root() / "outside.md", "secret");
    fs::create_symlink(root() / "outside.md", inner / "link.md");
    const std::string r = inner.string();

    auto read = h.call("fs_read_text", {{"path", r + "/docs/../docs/a.md"}, {"root", r + "/"}});
    ASSERT_TRUE(read.ok) << read.value;
    EXPECT_EQ(read.value, "hello \xEF\xBF\xBD world");

    struct Case {
        std::string path, root, error;
    };
    // Errors quote the path as it was asked for, not as resolved. Both the dot-dot path and
    // link.md lie under the root by spelling but lead to outside.md, so containment is judged
    // after resolving. The last root would shorten to the docs folder if handled as text; the file
    // system instead refuses to step through the file a.md.
    const std::vector<Case> cases = {
        {r + "/docs/a.md", r + "/missing", r + "/missing: No such file or directory (os error 2)"},
        {r + "/nope.md", r, r + "/nope.md: No such file or directory (os error 2)"},
        {r, r, "not a file: " + r},
        {r + "/docs", r, "not a file: " + r + "/docs"},
        {r + "/../outside.md", r, r + "/../outside.md is outside " + r},
        {r + "/link.md", r, r + "/link.md is outside " + r},
        {r + "/docs/a.md", r + "/docs/../docs/a.md/..", r + "/docs/../docs/a.md/..: Not a directory (os error 20)"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(h.call("fs_read_text", {{"path", c.path}, {"root", c.root}}).error(), c.error) << c.path;
    }
    EXPECT_EQ(h.call("fs_read_text", {{"path", r}}).error(), "command fs_read_text missing required key root");
}

TEST_F(LocalFilesTest, ReadTextCapsTheSizeAtFourMebibytes) {
    // The limit is inclusive: 4 * 1024 * 1024 = 4194304 bytes still pass. One byte more is refused
    // although it rounds to 4.0 MB in the message, and 5767168 / 1048576 gives exactly 5.5.
    write_text(root() / "exact.txt", std::string(4194304, 'a'));
    write_text(root() / "over.txt", std::string(4194305, 'a'));
    write_text(root() / "big.txt", std::string(5767168, 'a'));
    const std::string r = root().string();
    auto exact = h.call("fs_read_text", {{"path", r + "/exact.txt"}, {"root", r}});
    ASSERT_TRUE(exact.ok);
    EXPECT_EQ(exact.value.get<std::string>().size(), 4194304u);
    EXPECT_EQ(h.call("fs_read_text", {{"path", r + "/over.txt"}, {"root", r}}).error(),
              "file too large to preview (4.0 MB; limit 4 MB)");
    EXPECT_EQ(h.call("fs_read_text", {{"path", r + "/big.txt"}, {"root", r}}).error(),
              "file too large to preview (5.5 MB; limit 4 MB)");
}

// ---- fs_list_markdown

TEST_F(LocalFilesTest, ListMarkdownSkipsHiddenBuildAndLinkedEntries) {
    write_text(root() / "README.md", "r");
    write_text(root() / "docs" / "guide.markdown", "g");
    write_text(root() / "node_modules" / "x" / "README.md", "n");
    write_text(root() / ".github" / "notes.md", "h");
    write_text(root() / "notes.txt", "t");
    // The link's target is already in the listing, so following it would show the same document
    // twice.
    fs::create_symlink(root() / "README.md", root() / "linked.md");
    set_mtime(root() / "README.md", 2000);
    set_mtime(root() / "docs" / "guide.markdown", 1000);

    auto reply = h.call("fs_list_markdown", {{"cwd", root().string()}});
    ASSERT_TRUE(reply.ok) << reply.value;
    // Paths are relative to cwd, and dir is empty for a file directly in it. The newer file comes
    // first.
    const Json expected = Json::array({
        {{"path", "README.md"}, {"name", "README.md"}, {"dir", ""}, {"size", 1}, {"modified", 2000}},
        {{"path", "docs/guide.markdown"}, {"name", "guide.markdown"}, {"dir", "docs"}, {"size", 1}, {"modified", 1000}},
    });
    EXPECT_EQ(reply.value, expected);

    EXPECT_EQ(h.call("fs_list_markdown", {{"cwd", (root() / "README.md").string()}}).error(),
              "not a directory: " + (root() / "README.md").string());
}

TEST_F(LocalFilesTest, ListMarkdownReadsEightFoldersDownAndOrdersEqualTimesByPath) {
    fs::path deep = root();
    // Each round goes one folder deeper, from d1 to d1/d2 and on to the ninth level. Levels 1 to 8
    // are listed and level 9 is not, which with the two files in the root makes ten. All times are
    // equal, so only the paths decide the order.
    for (int i = 1; i <= 9; ++i) {
        deep /= "d" + std::to_string(i);
        write_text(deep / ("level" + std::to_string(i) + ".MD"), "x");
        set_mtime(deep / ("level" + std::to_string(i) + ".MD"), 500);
    }
    write_text(root() / "b.mdx", "x");
    write_text(root() / "a.md", "x");
    set_mtime(root() / "b.mdx", 500);
    set_mtime(root() / "a.md", 500);

    auto reply = h.call("fs_list_markdown", {{"cwd", root().string()}});
    ASSERT_TRUE(reply.ok);
    std::vector<std::string> paths;
    for (const auto& item : reply.value) paths.push_back(item["path"]);
    ASSERT_EQ(paths.size(), 10u);
    EXPECT_EQ(paths[0], "a.md");
    EXPECT_EQ(paths[1], "b.mdx");
    // Equal times: byte order of the paths, so the deepest folder comes first.
    EXPECT_EQ(paths[2], "d1/d2/d3/d4/d5/d6/d7/d8/level8.MD");
    EXPECT_EQ(paths[9], "d1/level1.MD");
    EXPECT_TRUE(std::is_sorted(paths.begin(), paths.end()));
}

// ---- fs_list_dirs

TEST_F(LocalFilesTest, ListDirsSortsByLowerCaseAndLeavesOutFilesLinksAndHidden) {
    for (const char* name : {"Cherry", "banana", "Apple", ".git"}) fs::create_directories(root() / name);
    write_text(root() / "file", "");
    fs::create_symlink(root() / "Apple", root() / "alias");
    // Plain byte order would put Cherry before banana. A null for hidden means the same as leaving
    // it out, while a value of another type is an error.
    EXPECT_EQ(h.call("fs_list_dirs", {{"path", root().string()}}).value, Json({"Apple", "banana", "Cherry"}));
    EXPECT_EQ(h.call("fs_list_dirs", {{"path", root().string()}, {"hidden", nullptr}}).value,
              Json({"Apple", "banana", "Cherry"}));
    EXPECT_EQ(h.call("fs_list_dirs", {{"path", root().string()}, {"hidden", true}}).value,
              Json({".git", "Apple", "banana", "Cherry"}));
    EXPECT_EQ(h.call("fs_list_dirs", {{"path", (root() / "file").string()}}).error(),
              "not a directory: " + (root() / "file").string());
    EXPECT_EQ(h.call("fs_list_dirs", {{"path", root().string()}, {"hidden", "yes"}}).error(),
              "invalid args `hidden` for command `fs_list_dirs`: invalid type: string \"yes\", expected a boolean");
}

TEST_F(LocalFilesTest, ListDirsAnswersAtMostFiveHundred) {
    // Zero padding makes name order equal number order. Folders are read from disk in no
    // particular order, so getting exactly d000 to d499 means the list is sorted before it is cut.
    for (int i = 0; i < 600; ++i) fs::create_directory(root() / fmt::format("d{:03}", i));
    auto reply = h.call("fs_list_dirs", {{"path", root().string()}});
    ASSERT_EQ(reply.value.size(), 500u);
    EXPECT_EQ(reply.value[0], "d000");
    EXPECT_EQ(reply.value[499], "d499");
}

// ---- fs_resolve_dir and fs_make_dir

TEST_F(LocalFilesTest, ResolveDirExpandsTheTildeAndTrimsTrailingSlashes) {
    fs::create_directories(home.path() / "proj");
    write_text(home.path() / "file", "");
    const std::string hp = home.path().string();
    struct Case {
        std::string typed;
        std::optional<std::string> answer;
        std::string error;
    };
    // Surrounding spaces go first, then a lone tilde or a leading "~/" becomes the home folder,
    // then trailing slashes are trimmed, but never the last one of the root. Dot-dot parts stay as
    // typed. "~other" is not expanded and so counts as relative.
    const std::vector<Case> cases = {
        {"  ~/proj/  ", hp + "/proj", ""},
        {"~", hp, ""},
        {"/", "/", ""},
        {"//", "/", ""},
        {hp + "/proj/../proj", hp + "/proj/../proj", ""},
        {" relative/path ", std::nullopt, "not an absolute path: relative/path"},
        {"~other", std::nullopt, "not an absolute path: ~other"},
        {"", std::nullopt, "not an absolute path: "},
        {"~/file", std::nullopt, hp + "/file isn't a folder"},
        {"~/missing", std::nullopt, hp + "/missing isn't a folder"},
    };
    for (const auto& c : cases) {
        auto reply = h.call("fs_resolve_dir", {{"path", c.typed}});
        if (c.answer) EXPECT_EQ(reply.value, *c.answer) << c.typed;
        else EXPECT_EQ(reply.error(), c.error) << c.typed;
    }
}

TEST_F(LocalFilesTest, MakeDirCreatesTrimmedNamesAndRefusesTakenOnes) {
    const std::string r = root().string();
    auto made = h.call("fs_make_dir", {{"parent", r + "/new/parent"}, {"name", "  child  "}});
    ASSERT_TRUE(made.ok) << made.value;
    EXPECT_EQ(made.value, r + "/new/parent/child");
    EXPECT_TRUE(fs::is_directory(root() / "new" / "parent" / "child"));

    // An existing empty folder is accepted as it is.
    EXPECT_EQ(h.call("fs_make_dir", {{"parent", r + "/new/parent"}, {"name", "child"}}).value,
              r + "/new/parent/child");

    write_text(root() / "full" / "x", "");
    write_text(root() / "plain", "");
    struct Case {
        std::string parent, name, error;
    };
    // The name is judged after trimming but quoted untrimmed, hence the spaces in the messages.
    // The explicit lengths keep the zero byte inside the strings: 21 characters of message plus
    // the 3 of the name make 24. A plain file in the way gets the same answer as a folder with
    // content.
    const std::vector<Case> cases = {
        {r, "a/b", "invalid folder name: a/b"},
        {r, " .. ", "invalid folder name:  .. "},
        {r, ".", "invalid folder name: ."},
        {r, "   ", "invalid folder name:    "},
        {r, std::string("a\0b", 3), std::string("invalid folder name: a\0b", 24)},
        {r, "full", r + "/full already exists and isn't empty"},
        {r, "plain", r + "/plain already exists and isn't empty"},
        {"relative", "x", "not an absolute path: relative"},
        {r + "/plain", "below", "Not a directory (os error 20)"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(h.call("fs_make_dir", {{"parent", c.parent}, {"name", c.name}}).error(), c.error) << c.name;
    }
    EXPECT_EQ(h.call("fs_make_dir", {{"parent", r}}).error(), "command fs_make_dir missing required key name");
}

// ---- fs_open

TEST_F(LocalFilesTest, OpenDecidesBetweenOpeningAndRevealing) {
    write_text(root() / "README.MD", "");
    write_text(root() / "photo.raw", "");
    write_text(root() / "Makefile", "");
    fs::create_directories(root() / "folder");
    fs::create_directories(root() / "Tool.app");
    fs::create_directories(root() / "scripts");
    fs::permissions(root() / "scripts", fs::perms::all);
    struct Case {
        std::string name;
        OpenAction action;
    };
    // Extensions match in any letter case, and a file with an unlisted extension or none is only
    // revealed. Folders open even with execute bits set, since on a folder those bits mean access;
    // one named like an application bundle is revealed instead.
    const std::vector<Case> cases = {
        {"README.MD", OpenAction::open}, {"photo.raw", OpenAction::reveal}, {"Makefile", OpenAction::reveal},
        {"folder", OpenAction::open},    {"Tool.app", OpenAction::reveal},  {"scripts", OpenAction::open},
    };
    for (const auto& c : cases) {
        auto action = decide_open_action(root() / c.name);
        ASSERT_TRUE(action.has_value()) << c.name;
        EXPECT_EQ(*action, c.action) << c.name;
    }
}

TEST_F(LocalFilesTest, OpenNeverHandsOverProgramsOrLaunchers) {
    for (const char* name : {"run.sh", "notes.txt", "app.desktop", "App.DESKTOP"}) write_text(root() / name, "");
    fs::permissions(root() / "run.sh", fs::perms::owner_exec, fs::perm_options::add);
    // An execute bit for others alone is enough, and a harmless extension such as .txt doesn't
    // outweigh it.
    fs::permissions(root() / "notes.txt", fs::perms::others_exec, fs::perm_options::add);
    struct Case {
        std::string name, why;
    };
    const std::vector<Case> cases = {
        {"run.sh", "it is an executable"},
        {"notes.txt", "it is an executable"},
        {"app.desktop", "it is an application launcher"},
        {"App.DESKTOP", "it is an application launcher"},
    };
    for (const auto& c : cases) {
        auto action = decide_open_action(root() / c.name);
        ASSERT_FALSE(action.has_value()) << c.name;
        EXPECT_EQ(action.error().message, "Not opening " + (root() / c.name).string() + ": " + c.why);
    }

    // Through the command, a link to a launcher is refused too: the canonical path decides.
    fs::create_symlink(root() / "app.desktop", root() / "harmless.txt");
    EXPECT_EQ(h.call("fs_open", {{"path", (root() / "harmless.txt").string()}}).error(),
              "Not opening " + (root() / "app.desktop").string() + ": it is an application launcher");
}

TEST_F(LocalFilesTest, OpenAnswersTheSystemErrorForAMissingPath) {
    // The message keeps the tilde as typed instead of showing the expanded path.
    EXPECT_EQ(h.call("fs_open", {{"path", "~/definitely-missing"}}).error(),
              "~/definitely-missing: No such file or directory (os error 2)");
    EXPECT_EQ(h.call("fs_open", Json::object()).error(), "command fs_open missing required key path");
}

// No extension and an empty one are different answers: "name." gives an empty string, while a name
// whose only dot is the leading one gives nullopt. Dots in parent folders don't count.
TEST(PathExtension, FollowsTheLastDotOfTheLastComponent) {
    EXPECT_EQ(path_extension("/a/b.tar.gz"), "gz");
    EXPECT_EQ(path_extension("/a/.bashrc"), std::nullopt);
    EXPECT_EQ(path_extension("/a/name."), "");
    EXPECT_EQ(path_extension("/a.d/file"), std::nullopt);
    EXPECT_EQ(path_extension(".."), std::nullopt);
}

// ---- fs_read_task_output

class TaskOutputTest : public LocalFilesTest {
protected:
    // The harness already exists when TMPDIR changes, so these tests depend on the command reading
    // the variable at call time. The old value is copied into a string because setenv may
    // invalidate the pointer from getenv. Permissions are set outright, as a loose umask could
    // leave the folder writable by the group and every read refused.
    TaskOutputTest() {
        if (const char* old = std::getenv("TMPDIR")) previous_ = old;
        setenv("TMPDIR", tmp.path().c_str(), 1);
        agent = tmp.path() / ("claude-" + std::to_string(::getuid()));
        fs::create_directories(agent / "proj" / "tasks");
        fs::permissions(agent, fs::perms::owner_all, fs::perm_options::replace);
        output = agent / "proj" / "tasks" / "abc.output";
        write_text(output, "all of it\n");
    }
    // The environment belongs to the whole process, so later tests would otherwise inherit a
    // TMPDIR that is about to be deleted. An unset variable is unset again, not left empty.
    ~TaskOutputTest() override {
        if (previous_) setenv("TMPDIR", previous_->c_str(), 1);
        else unsetenv("TMPDIR");
    }

    testing::Reply read(const fs::path& path) { return h.call("fs_read_task_output", {{"path", path.string()}}); }
    std::string refusal(const fs::path& path) { return "not a background command's output: " + path.string(); }

    TempDir tmp;
    fs::path agent;
    fs::path output;

private:
    std::optional<std::string> previous_;
};

TEST_F(TaskOutputTest, ReadsAnOutputFileBelowTheAgentFolder) {
    auto reply = read(output);
    ASSERT_TRUE(reply.ok) << reply.value;
    EXPECT_EQ(reply.value, "all of it\n");
    // Any depth below the agent folder, named through a link to the folder.
    write_text(agent / "a" / "b" / "c" / "tasks" / "x.output", "deep");
    EXPECT_EQ(read(agent / "a" / "b" / "c" / "tasks" / "x.output").value, "deep");
}

TEST_F(TaskOutputTest, RefusesEverythingThatIsNotSuchAFile) {
    write_text(agent / "proj" / "tasks" / "abc.Output", "x");
    write_text(agent / "proj" / "task" / "abc.output", "x");
    write_text(agent / "abc.output", "x");
    write_text(tmp.path() / "tasks" / "stray.output", "x");
    // A hard link has no target to resolve, so linked.output looks like a proper file in the right
    // folder. Its second link is what gives it away.
    fs::create_hard_link(agent / "proj" / "tasks" / "abc.Output", agent / "proj" / "tasks" / "linked.output");
    write_text(home.path() / "secret.txt", "secret");
    fs::create_symlink(home.path() / "secret.txt", agent / "proj" / "tasks" / "escape.output");

    // One condition is broken at a time: the extension's letter case, the parent folder's name, a
    // file directly in the agent folder, a file outside it, a second hard link, and a symlink
    // leading out.
    for (const fs::path& path : {agent / "proj" / "tasks" / "abc.Output", agent / "proj" / "task" / "abc.output",
                                 agent / "abc.output", tmp.path() / "tasks" / "stray.output",
                                 agent / "proj" / "tasks" / "linked.output",
                                 agent / "proj" / "tasks" / "escape.output"}) {
        EXPECT_EQ(read(path).error(), refusal(path));
    }
    EXPECT_EQ(read(agent / "proj" / "tasks" / "missing.output").error(),
              (agent / "proj" / "tasks" / "missing.output").string() + ": No such file or directory (os error 2)");
}

TEST_F(TaskOutputTest, RefusesAnAgentFolderOthersCanWrite) {
    for (auto extra : {fs::perms::group_write, fs::perms::others_write}) {
        fs::permissions(agent, fs::perms::owner_all | extra, fs::perm_options::replace);
        EXPECT_EQ(read(output).error(), refusal(output));
    }
    // With the strict mode back the same file reads again, so the extra write bit alone caused the
    // refusals.
    fs::permissions(agent, fs::perms::owner_all, fs::perm_options::replace);
    EXPECT_TRUE(read(output).ok);
}

TEST_F(TaskOutputTest, RefusesAFolderOrFileOwnedBySomeoneElse) {
    // Handing files to another user needs root; without it this case can't be set up.
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to give the folder to another user";
    // Root can read the file whoever owns it, so a refusal here comes from the ownership check and
    // not from a failed open. The file is given back before the folder changes hands, so each
    // check sees one wrong owner.
    ASSERT_EQ(::chown(output.c_str(), 65534, 65534), 0);
    EXPECT_EQ(read(output).error(), refusal(output));
    ASSERT_EQ(::chown(output.c_str(), ::getuid(), ::getgid()), 0);
    ASSERT_EQ(::chown(agent.c_str(), 65534, 65534), 0);
    EXPECT_EQ(read(output).error(), refusal(output));
    ASSERT_EQ(::chown(agent.c_str(), ::getuid(), ::getgid()), 0);
    EXPECT_TRUE(read(output).ok);
}

TEST_F(TaskOutputTest, AnAgentFolderThatIsALinkElsewhereCountsAsItsTarget) {
    // An agent folder replaced by a link to a folder someone else made world-writable is refused.
    TempDir other;
    fs::create_directories(other.path() / "tasks");
    write_text(other.path() / "tasks" / "t.output", "planted");
    fs::permissions(other.path(), fs::perms::all, fs::perm_options::replace);
    // The real folder has to go first, or the link couldn't take its name. The target belongs to
    // the same user, which leaves its open permissions as the reason for refusal.
    fs::remove_all(agent);
    fs::create_directory_symlink(other.path(), agent);
    EXPECT_EQ(read(agent / "tasks" / "t.output").error(), refusal(agent / "tasks" / "t.output"));
}

}  // namespace
}  // namespace caldrow
