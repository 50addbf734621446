/*
 * Runs the shell scripts made for remote hosts on the local machine and checks the answers read
 * from their output. The first two tests build a script with a marker, pipe it into a real sh in a
 * temporary folder, and hand the output to script_outcome or read_listing with the same marker.
 * They then look at the disk to see that the answer was true. The last two run no shell: one
 * checks which paths and names are refused and how the rest are quoted, the other feeds in made-up
 * output, cut, late and failed runs included.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>

#include "proc/deadline.h"
#include "remote_fs/scripts.h"
#include "support/temp_home.h"
#include "support/test_files.h"

namespace caldrow {
namespace {

using testing::TempDir;

// Runs a script the way a host would: piped into "sh -s" in `folder`.
CappedOutput run_locally(const std::string& script, const std::filesystem::path& folder) {
    ChildCommand sh;
    sh.program = "/bin/sh";
    sh.args = {"-s"};
    // This folder stands in for the one a login starts in: relative paths in the scripts are
    // resolved from here.
    sh.cwd = folder;
    return *run_child_capped(sh, script, std::chrono::seconds(20), 33554432);
}

// Takes the parts as they are, without check_change_path(), so a name with a line break, which
// that check refuses, can still be put to the scripts.
RemotePath rel(std::initializer_list<std::string> parts) { return RemotePath{parts, false}; }

// Names that go wrong in a shell if quoting slips: they split lines, end a quote, read as options,
// match other files or run a command. Later steps use some of them by name, such as "it's", "*"
// and "-rf".
const std::vector<std::string> kHostile = {"new\nline", "it's", "say \"hi\"", "-rf", "*", "back\\slash", "ünï cödé",
                                           "$(touch pwned)", "`touch pwned`", " spaced "};

// The steps build on one another: the loop leaves each old file as "<name>.2" and a new folder
// under its first name, and the checks after it use both.
TEST(RemoteScripts, ListMakeRenameAndDeleteHostileNamesWithoutRunningThem) {
    TempDir dir;
    auto root = dir.path() / "tree";
    std::filesystem::create_directories(root / "sub");
    for (const auto& name : kHostile) std::ofstream(root / name) << "x";
    std::filesystem::create_directory_symlink(root / "sub", root / "to dir");
    std::filesystem::create_symlink(root / "missing", root / "dangling");
    for (int i = 0; i < 300; ++i) std::ofstream(root / "sub" / ("f" + std::to_string(i)));

    // The script prints this marker and the reader looks for it, so both must get the same one. It
    // can serve several runs because each has its own output.
    auto marker = new_marker();
    auto listing = read_listing(run_locally(list_script(marker, rel({"tree"})), dir.path()), marker);
    // Checked first because std::get throws if the listing came back as a status word instead.
    ASSERT_TRUE(std::holds_alternative<std::vector<RemoteEntry>>(listing));
    auto entries = std::get<std::vector<RemoteEntry>>(listing);
    std::set<std::string> names;
    for (const auto& e : entries) names.insert(e.name);
    for (const auto& name : kHostile) EXPECT_TRUE(names.contains(name)) << name;
    // Folders sort first, and "sub" is the one real folder here: the link to it has linkDir set
    // but not isDir.
    EXPECT_EQ(entries.front().name, "sub");
    EXPECT_TRUE(entries.front().isDir);
    auto link = std::find_if(entries.begin(), entries.end(), [](auto& e) { return e.name == "to dir"; });
    ASSERT_NE(link, entries.end());
    EXPECT_EQ(link->kind, "symlink");
    EXPECT_TRUE(link->linkDir);
    EXPECT_FALSE(link->isDir);
    auto big = read_listing(run_locally(list_script(marker, rel({"tree", "sub"})), dir.path()), marker);
    EXPECT_EQ(std::get<std::vector<RemoteEntry>>(big).size(), 300u);

    for (const auto& name : kHostile) {
        // The file with the line break keeps its name, and the non-recursive delete further down
        // relies on finding it.
        if (name.find('\n') != std::string::npos) continue;
        auto renamed = run_locally(rename_script(marker, rel({"tree", name}), rel({"tree", name + ".2"})), dir.path());
        EXPECT_EQ(script_outcome(renamed, marker), "ok") << name;
        // The rename has just freed the name, so a folder can be made under it. An "exists" here
        // would mean that the file hadn't moved.
        auto made = run_locally(mkdir_script(marker, rel({"tree", name})), dir.path());
        EXPECT_EQ(script_outcome(made, marker), "ok") << name;
        EXPECT_TRUE(std::filesystem::is_directory(root / name)) << name;
    }
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "pwned"));
    // A command run from a name could leave its file in the script's folder or in the tree, so
    // both are checked.
    EXPECT_FALSE(std::filesystem::exists(root / "pwned"));

    // Existing targets are never replaced; a case-only rename goes through.
    EXPECT_EQ(script_outcome(run_locally(rename_script(marker, rel({"tree", "it's.2"}), rel({"tree", "*.2"})), dir.path()), marker), "exists");
    // On a file system that ignores case, "-RF.2" already exists as the same file, so a plain
    // check for an existing target would refuse this rename.
    EXPECT_EQ(script_outcome(run_locally(rename_script(marker, rel({"tree", "-rf.2"}), rel({"tree", "-RF.2"})), dir.path()), marker), "ok");
    EXPECT_EQ(script_outcome(run_locally(mkdir_script(marker, rel({"tree", "sub"})), dir.path()), marker), "exists");

    // A link to a folder goes as a link; a folder with content only when recursive.
    EXPECT_EQ(script_outcome(run_locally(delete_script(marker, rel({"tree", "to dir"}), true), dir.path()), marker), "ok");
    // The recursive delete was given the link, so all 300 files behind it must still be there.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(root / "sub"), {}), 300);
    std::filesystem::create_directory(root / "hidden-only");
    // The folder's one file starts with a dot, which a plain "*" doesn't match, so a test for
    // emptiness built on that would miss it.
    std::ofstream(root / "hidden-only" / ".x") << "x";
    EXPECT_EQ(script_outcome(run_locally(delete_script(marker, rel({"tree", "hidden-only"}), false), dir.path()), marker), "notempty");
    EXPECT_EQ(script_outcome(run_locally(delete_script(marker, rel({"tree", "sub"}), true), dir.path()), marker), "ok");
    // The same delete a second time finds nothing and must say so rather than answer "ok" again.
    EXPECT_EQ(script_outcome(run_locally(delete_script(marker, rel({"tree", "sub"}), true), dir.path()), marker), "missing");
    EXPECT_EQ(script_outcome(run_locally(delete_script(marker, rel({"tree", "new\nline"}), false), dir.path()), marker), "ok");
    EXPECT_FALSE(std::filesystem::exists(root / "new\nline"));

    auto missing = read_listing(run_locally(list_script(marker, rel({"nope"})), dir.path()), marker);
    EXPECT_EQ(std::get<ListingWord>(missing).word, "missing");
    // "it's.2" is a plain file, still here because its rename onto "*.2" was refused above.
    auto file = read_listing(run_locally(list_script(marker, rel({"tree", "it's.2"})), dir.path()), marker);
    EXPECT_EQ(std::get<ListingWord>(file).word, "notdir");
}

// A host whose mv has no "-n" (busybox, older systems): `on_n` is what that mv does when given
// it before it fails.
CappedOutput rename_with_old_mv(const std::filesystem::path& folder, const std::string& on_n, const RemotePath& from,
                                const RemotePath& to, const std::string& marker) {
    const auto bin = folder / "bin";
    std::filesystem::create_directories(bin);
    std::ofstream(bin / "mv") << "#!/bin/sh\ncase \"$1\" in -n) " << on_n
                              << "\n  echo \"mv: invalid option -- 'n'\" >&2; exit 1;;\nesac\nexec /bin/mv \"$@\"\n";
    // Without the execute bit the shell would pass over this file and use the real mv.
    std::filesystem::permissions(bin / "mv", std::filesystem::perms::owner_all);
    ChildCommand sh;
    sh.program = "/bin/sh";
    sh.args = {"-s"};
    sh.cwd = folder;
    sh.env_extra = {{"PATH", bin.string() + ":/usr/bin:/bin"}};
    return *run_child_capped(sh, rename_script(marker, from, to), std::chrono::seconds(20), 33554432);
}

TEST(RemoteScripts, RenameWorksWithAnMvWithoutNoClobberAndStillNeverReplacesATarget) {
    TempDir dir;
    const auto marker = new_marker();
    std::ofstream(dir.path() / "a") << "mine";
    // ":" does nothing, so this mv simply rejects -n, and the script has to get the file across
    // another way.
    auto renamed = rename_with_old_mv(dir.path(), ":", rel({"a"}), rel({"b b"}), marker);
    EXPECT_EQ(script_outcome(renamed, marker), "ok") << renamed.stderr_text;
    EXPECT_EQ(testing::read_text(dir.path() / "b b"), "mine");
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "a"));

    // A target that turns up between the check and the move is left as it is.
    auto raced = rename_with_old_mv(dir.path(), "printf theirs > \"$4\"", rel({"b b"}), rel({"c"}), marker);
    EXPECT_EQ(script_outcome(raced, marker), "fail");
    EXPECT_EQ(testing::read_text(dir.path() / "c"), "theirs");
    EXPECT_EQ(testing::read_text(dir.path() / "b b"), "mine");
}

TEST(RemoteScripts, PathsAndNamesAreCheckedBeforeAnythingIsSent) {
    // Empty and "." parts drop out and relative paths get "./" in front: "a//b/./c" becomes
    // "./a/b/c". A "~" is an ordinary name, so "~/x" becomes "./~/x" and isn't expanded. With
    // allow_root false, the home folder and "/" themselves are refused.
    struct Case {
        std::string path;
        bool allow_root;
        std::string answer;  // shell form, or the refusal
    } cases[] = {
        {"", true, "."},
        {".", true, "."},
        {"/", true, "/"},
        {"a//b/./c", true, "./a/b/c"},
        {"~/x", true, "./~/x"},
        {"/etc/x", true, "/etc/x"},
        {"..", true, "Paths with “..” in them aren't allowed here."},
        {"a/../b", true, "Paths with “..” in them aren't allowed here."},
        {".", false, "Refusing to change your home folder itself."},
        {"/", false, "Refusing to change “/” itself."},
        {"a\nb", true, "Paths with line breaks or NUL characters aren't supported."},
        {std::string(4097, 'a'), true, "That path is too long."},
    };
    for (const auto& c : cases) {
        auto path = check_change_path(c.path, c.allow_root);
        // The shell form and the refusal share one column, so a path that is wrongly accepted
        // fails just as a wrongly refused one does.
        EXPECT_EQ(path ? remote_path_string(*path) : path.error().message, c.answer) << c.path;
    }
    EXPECT_EQ(remote_display_path(*split_remote_path("")), "~");
    EXPECT_EQ(remote_display_path(*split_remote_path("a/b")), "~/a/b");
    // A single quote can't stand inside single quotes, so the text is closed, an escaped quote
    // added, and the text opened again. The "./" in front keeps a name that begins with "-" from
    // being read as an option.
    EXPECT_EQ(script_quote(*split_remote_path("it's")), "'./it'\\''s'");

    // An empty error means that the name is accepted. The limit counts bytes: 255 pass and 256
    // don't. Spaces around a name are kept, but a name of spaces alone counts as empty. The
    // literal with \x85 is split because the "b" after it would be read as another hex digit.
    struct Name {
        std::string name, error;
    } names[] = {
        {"   ", "The name can't be empty."},
        {"..", "“.” and “..” can't be used as names."},
        {"a/b", "A name can't contain “/”."},
        {"a\tb", "A name can't contain line breaks or other control characters."},
        {"a\xc2\x85" "b", "A name can't contain line breaks or other control characters."},
        {"-x", "A name can't start with “-”."},
        {std::string(256, 'n'), "That name is too long (255 bytes at most)."},
        {std::string(255, 'n'), ""},
        {" a ", ""},
    };
    for (const auto& n : names) {
        auto ok = check_entry_name(n.name);
        EXPECT_EQ(ok ? "" : ok.error().message, n.error) << n.name;
    }
}

TEST(RemoteScripts, OutputIsReadByMarkerAndRecords) {
    CappedOutput out;
    // Text before the marker line is a login banner and is skipped. A "/D" line names a link that
    // leads to a folder; an "/x" line holds a hex mode, size, time and name. "lines" has no record
    // prefix of its own, so it continues the name "two".
    out.stdout_text = "Welcome banner\n__CDW_m\n/Dto dir\n/xa1ff 11 1700000000 to dir\n/x8000 - - a b c\n/x81a4 5 1 two\nlines\n/!end\n";
    auto entries = std::get<std::vector<RemoteEntry>>(read_listing(out, "m"));
    ASSERT_EQ(entries.size(), 3u);
    // The "-" for size and time becomes 0 and no time. The entries come back sorted by name, not
    // in the order sent, and "to dir" gets no place in front, as a link isn't a folder.
    EXPECT_EQ(entries[0], (RemoteEntry{"a b c", false, 0, std::nullopt, "file", false}));
    EXPECT_EQ(entries[1], (RemoteEntry{"to dir", false, 11, 1700000000, "symlink", true}));
    EXPECT_EQ(entries[2].name, "two\nlines");

    // The first word after the marker decides: "ok" stands although "fail" follows, and an unknown
    // word counts as a cut-off answer even with "ok" after it. Without a marker the script is
    // taken not to have run.
    struct Case {
        std::string out;
        bool timed_out;
        std::string answer;
    } cases[] = {
        {"__CDW_m\n/!ok\n/!fail\n", false, "ok"},
        {"__CDW_m\n/!what\n/!ok\n", false, "The host's answer was cut off — refresh to see what changed."},
        {"__CDW_m\n", true, "The host didn't finish in time — refresh to see what changed."},
        {"", false, "The host closed the connection without running anything."},
    };
    for (const auto& c : cases) {
        CappedOutput run;
        run.stdout_text = c.out;
        run.timed_out = c.timed_out;
        auto word = script_outcome(run, "m");
        EXPECT_EQ(word ? *word : word.error().message, c.answer) << c.out;
    }
    // The text is the complete listing from above, so the cut flag alone must turn it into "too
    // many".
    CappedOutput cut;
    cut.stdout_cut = true;
    cut.stdout_text = out.stdout_text;
    EXPECT_TRUE(std::holds_alternative<ListingTooMany>(read_listing(cut, "m")));

    CappedOutput failed;
    failed.stderr_text = "Warning: Permanently added 'x' (ED25519) to the list of known hosts.\r\nConnection closed by 1.2.3.4 port 22\r\n";
    // ssh's notice about known hosts isn't the reason for the failure, so the line after it is
    // given, without its carriage return.
    EXPECT_EQ(no_marker_error(failed), "Connection closed by 1.2.3.4 port 22");
    failed.stderr_text = "sh: command not found";
    EXPECT_EQ(no_marker_error(failed), "This host has no POSIX shell (sh) — Files works with Linux, macOS and BSD hosts.");
    CappedOutput late;
    late.timed_out = true;
    EXPECT_EQ(sftp_also_failed_error(late, ""), "The host didn't answer in time, and SFTP didn't work either.");
    // `failed` still holds "command not found" from above. The sentence joins that reason with the
    // last line of SFTP's output that isn't blank, here "Connection refused".
    EXPECT_EQ(sftp_also_failed_error(failed, "x\nConnection refused\n\n"),
              "This host has no POSIX shell (sh) — Files works with Linux, macOS and BSD hosts, and SFTP didn't work either: Connection refused");
}

}  // namespace
}  // namespace caldrow
