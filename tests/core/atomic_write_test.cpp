/*
 * Checks that replacing a file happens whole or not at all: the new text appears under the
 * target's name with the requested mode, or an error comes back and what was there stays. Most
 * tests write into a fresh temporary folder and then list it, because a leftover temporary file
 * would show up as an extra entry. Errors are compared by their full sentence and often by system
 * error number too. The file mask and the working folder belong to the whole process, so tests
 * that change them put them back.
 */
#include "core/atomic_write.h"

#include <sys/stat.h>
#include <unistd.h>

#include <fmt/core.h>
#include <gtest/gtest.h>

#include "support/mount_namespace.h"
#include "support/temp_home.h"
#include "support/test_files.h"

namespace caldrow {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::in_read_only_folder;
using testing::on_full_disk;
using testing::file_mode;
using testing::read_text;

// Sorted because a directory iterator gives no fixed order; the lists can then be compared as a
// whole.
std::vector<std::string> entries(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

// Fixes the file-creation mask for one test so the requested bits arrive unchanged.
struct Umask {
    // umask sets the new mask and returns the one before, so this one initializer both clears the
    // mask and remembers what the destructor has to restore.
    mode_t previous = ::umask(0);
    ~Umask() { ::umask(previous); }
};

TEST(AtomicWrite, CreatesAndReplacesWithTheRequestedMode) {
    Umask mask;
    TempDir dir;
    const fs::path target = dir.path() / "store.json";

    ASSERT_TRUE(write_file_atomic(target, "first", 0600));
    EXPECT_EQ(read_text(target), "first");
    EXPECT_EQ(file_mode(target), 0600u);

    // An existing file with other bits ends up with exactly the requested ones.
    ::chmod(target.c_str(), 0644);
    // The file had 0644 and is asked for 0700, so neither keeping the old bits nor merging the two
    // would pass.
    ASSERT_TRUE(write_file_atomic(target, "second, longer", 0700));
    EXPECT_EQ(read_text(target), "second, longer");
    EXPECT_EQ(file_mode(target), 0700u);

    // Empty text is a real write that leaves an empty file, not a request to do nothing.
    ASSERT_TRUE(write_file_atomic(target, "", 0600));
    EXPECT_EQ(fs::file_size(target), 0u);
    // After three writes the target is the only entry, so no temporary file stayed behind.
    EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"store.json"});
}

TEST(AtomicWrite, TheFileCreationMaskApplies) {
    const mode_t previous = ::umask(077);
    TempDir dir;
    const fs::path target = dir.path() / "script.sh";
    // The result is kept and checked only after the mask is restored, since a failing ASSERT
    // leaves the test at once and would pass the mask 077 on to later tests.
    auto written = write_file_atomic(target, "#!/bin/sh\n", 0755);
    ::umask(previous);
    ASSERT_TRUE(written);
    // 0755 with the bits of 077 taken away is 0700.
    EXPECT_EQ(file_mode(target), 0700u);
}

TEST(AtomicWrite, ReplacingLeavesOtherHardLinksWithTheFormerContent) {
    TempDir dir;
    const fs::path target = dir.path() / "a";
    ASSERT_TRUE(write_file_atomic(target, "old", 0600));
    // Both names now stand for one file. Writing into it in place would change "b" too; renaming a
    // new file over "a" leaves "b" with the old one.
    fs::create_hard_link(target, dir.path() / "b");
    ASSERT_TRUE(write_file_atomic(target, "new", 0600));
    EXPECT_EQ(read_text(target), "new");
    EXPECT_EQ(read_text(dir.path() / "b"), "old");
}

TEST(AtomicWrite, RefusesSymbolicLinksAndLeavesThemAlone) {
    TempDir dir;
    const fs::path real = dir.path() / "real.json";
    ASSERT_TRUE(write_file_atomic(real, "kept", 0600));
    const fs::path to_file = dir.path() / "to-file.json";
    const fs::path dangling = dir.path() / "dangling.json";
    fs::create_symlink(real, to_file);
    // A link to nothing counts as missing for a check that follows links, so the writer has to
    // look at the link itself.
    fs::create_symlink(dir.path() / "nowhere", dangling);

    for (const auto& link : {to_file, dangling}) {
        auto result = write_file_atomic(link, "new", 0600);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().message, link.string() + " is a symlink — not writing through it");
        EXPECT_TRUE(fs::is_symlink(link));
    }
    EXPECT_EQ(read_text(real), "kept");
    // Writing through the dangling link would have created this file.
    EXPECT_FALSE(fs::exists(dir.path() / "nowhere"));
    EXPECT_EQ(entries(dir.path()), (std::vector<std::string>{"dangling.json", "real.json", "to-file.json"}));
}

TEST(AtomicWrite, RefusesPathsWithoutAFileName) {
    // The paths ending in ".." need a check of their own: std::filesystem returns ".." as their
    // file name, so testing for an empty name catches only "" and "/".
    for (const char* path : {"", "/", "..", "a/..", "/tmp/.."}) {
        auto result = write_file_atomic(path, "x", 0600);
        ASSERT_FALSE(result) << path;
        EXPECT_EQ(result.error().message, "no file name") << path;
    }
}

TEST(AtomicWrite, MissingFolderFailsAndCreatesNothing) {
    TempDir dir;
    auto result = write_file_atomic(dir.path() / "missing" / "file.json", "x", 0600);
    ASSERT_FALSE(result);
    // The message names the target the caller asked for and not the temporary file, whose name
    // would mean nothing to the user.
    EXPECT_EQ(result.error().message,
              (dir.path() / "missing" / "file.json").string() + ": No such file or directory (os error 2)");
    EXPECT_EQ(result.error().os_error, ENOENT);
    EXPECT_TRUE(entries(dir.path()).empty());
}

TEST(AtomicWrite, AReadOnlyOrFullDiskIsNamedWithWhatToDo) {
    TempDir dir;
    const fs::path target = dir.path() / "state.json";
    // The outcome is turned into text inside the helper and compared outside, so one string
    // carries both the error number and the sentence.
    auto read_only = in_read_only_folder(dir.path(), [&] {
        auto result = write_file_atomic(target, "x", 0600);
        return result ? std::string("written") : fmt::format("{}|{}", result.error().os_error, result.error().message);
    });
    // No value means that the helper couldn't set up its mount; the full-disk half below is
    // skipped along with this one.
    if (!read_only) GTEST_SKIP() << "no mount namespace here";
    EXPECT_EQ(*read_only, fmt::format("{}|the disk holding {} is read-only — make it writable and try again", EROFS,
                                      target.string()));

    auto full = on_full_disk(dir.path(), 16 * 1024, [&] {
        // 256 KiB can't fit on a disk of 16 KiB, so the write fails after the temporary file may
        // already exist; the folder is listed to see whether it was cleaned up.
        auto result = write_file_atomic(target, std::string(256 * 1024, 'x'), 0600);
        std::string left;
        for (const auto& entry : fs::directory_iterator(dir.path())) left += entry.path().filename().string() + ";";
        return result ? std::string("written") : fmt::format("{}|{}|{}", result.error().os_error, result.error().message, left);
    });
    ASSERT_TRUE(full);
    // Nothing follows the last bar: the list of files left behind must be empty.
    EXPECT_EQ(*full, fmt::format("{}|no space left on the disk holding {} — free some space and try again|", ENOSPC,
                                 target.string()));
}

TEST(AtomicWrite, TargetThatIsAFolderFailsAtTheRenameAndLeavesNoTemporaryFile) {
    TempDir dir;
    fs::create_directory(dir.path() / "taken");
    fs::create_directory(dir.path() / "taken" / "inside");  // a non-empty folder is never replaced
    auto result = write_file_atomic(dir.path() / "taken", "x", 0600);
    ASSERT_FALSE(result);
    // EISDIR is what the system reports for renaming a file over a folder; by then the temporary
    // file has been written and has to be removed again.
    EXPECT_EQ(result.error().os_error, EISDIR);
    EXPECT_EQ(result.error().message, (dir.path() / "taken").string() + " is a folder, not a file — move it away and try again");
    EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"taken"});
    EXPECT_TRUE(fs::is_directory(dir.path() / "taken" / "inside"));
}

TEST(AtomicWrite, BareFileNameWritesInTheWorkingFolder) {
    TempDir dir;
    const fs::path previous = fs::current_path();
    // A bare name has an empty parent path, so the writer must take that to mean the working
    // folder. The former folder is restored before the first ASSERT can leave the test.
    fs::current_path(dir.path());
    auto result = write_file_atomic("bare.txt", "here", 0600);
    fs::current_path(previous);
    ASSERT_TRUE(result);
    EXPECT_EQ(read_text(dir.path() / "bare.txt"), "here");
    EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"bare.txt"});
}

// The arguments after the name are the process id, a counter and the time in nanoseconds; the
// first two are written in decimal and the time in hexadecimal. The leading dot hides the file in
// ordinary listings.
TEST(AtomicWrite, TemporaryNames) {
    // Same process, same nanosecond: the counter alone keeps the names apart.
    EXPECT_EQ(atomic_temp_name("workspaces.json", 4242, 0, 0x17f3a9c2b0e41d05),
              ".workspaces.json.cdw-4242-0-17f3a9c2b0e41d05.tmp");
    EXPECT_EQ(atomic_temp_name("workspaces.json", 4242, 1, 0x17f3a9c2b0e41d05),
              ".workspaces.json.cdw-4242-1-17f3a9c2b0e41d05.tmp");
    // No leading zeros; a clock before the epoch reads 0; invalid UTF-8 is replaced.
    EXPECT_EQ(atomic_temp_name("a", 1, 7, 0), ".a.cdw-1-7-0.tmp");
    // The byte ff can't occur in UTF-8 and becomes U+FFFD, which is the three bytes EF BF BD.
    EXPECT_EQ(atomic_temp_name("x\xff", 1, 2, 0xab), ".x\xEF\xBF\xBD.cdw-1-2-ab.tmp");
}

}  // namespace
}  // namespace caldrow
