/*
 * Checks the sentences a user sees when a record file can't be saved, and the limits on what is
 * written. The first test builds sentences from ready-made errors; the others write to a temporary
 * folder and provoke real failures there: a folder in the file's place, text over the size cap, a
 * file where the parent folder belongs. Each sentence starts with the caller's own lead, which
 * says what was lost, followed by the reason and the path.
 */
#include "core/record_file.h"

#include <gtest/gtest.h>

#include <cerrno>

#include "core/data_file.h"
#include "support/temp_home.h"
#include "support/test_files.h"

namespace caldrow {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::write_text;

TEST(RecordFile, AFailedSaveSaysWhatWasntSavedWhyAndWhere) {
    // The test creates nothing at this path: the reason in each sentence comes from the Error the
    // case carries, not from the disk.
    const fs::path file = "/home/u/data/workspaces.json";
    const std::string lead = "The workspace wasn't saved";
    struct Case {
        Error error;
        std::string sentence;
    };
    // Codes with advice of their own get a full sentence; ELOOP stands for the rest and falls back
    // to the path plus the system's text. The last three show that the path appears once: a
    // message that already holds it is kept word for word, even with EROFS set, while "no file
    // name" gets it added in brackets.
    const Case cases[] = {
        {os_error(ENOSPC),
         lead + ": no space left on the disk holding /home/u/data/workspaces.json — free some space and try again"},
        {os_error(EDQUOT), lead + ": the disk quota is used up on the disk holding /home/u/data/workspaces.json — free "
                                  "some space and try again"},
        {os_error(EROFS),
         lead + ": the disk holding /home/u/data/workspaces.json is read-only — make it writable and try again"},
        {os_error(EACCES),
         lead + ": no permission to write /home/u/data/workspaces.json — check its owner and permissions"},
        {os_error(EIO), lead + ": the disk holding /home/u/data/workspaces.json failed to write (input/output error) — "
                               "check the disk"},
        {os_error(EISDIR), lead + ": /home/u/data/workspaces.json is a folder, not a file — move it away and try again"},
        {os_error(ELOOP), lead + ": /home/u/data/workspaces.json: " + os_error_text(ELOOP)},
        // Our own refusals and the writer's failures name the file already; others get it added.
        {Error("/home/u/data/workspaces.json is a symlink — not writing through it"),
         lead + ": /home/u/data/workspaces.json is a symlink — not writing through it"},
        {Error("the disk holding /home/u/data/workspaces.json is read-only — make it writable and try again", EROFS),
         lead + ": the disk holding /home/u/data/workspaces.json is read-only — make it writable and try again"},
        {Error("no file name"), lead + ": no file name (/home/u/data/workspaces.json)"},
    };
    for (const auto& c : cases) EXPECT_EQ(not_saved_sentence(lead, file, c.error), c.sentence) << c.error.message;
}

TEST(RecordFile, AWriteThatFailsOrIsRefusedNamesTheKindAndTheFile) {
    TempDir dir;
    const fs::path file = dir.path() / "snippets.json";
    // A folder with something in it stands at the target path, so no regular file can be put
    // there.
    fs::create_directories(file / "in-the-way");
    auto failed = write_record_file(file, "The snippet wasn't saved", false, "{}");
    ASSERT_FALSE(failed);
    // rfind with position 0 tests for a prefix. The ending depends on the system error, so it
    // isn't pinned; the message is printed if the check fails.
    EXPECT_EQ(failed.error().message.rfind("The snippet wasn't saved: " + file.string(), 0), 0u)
        << failed.error().message;
    EXPECT_NE(failed.error().os_error, 0);

    fs::remove_all(file);
    // The path is free again, so the refusal can come from nothing but the true passed here. The
    // same call with false succeeds below.
    auto refused = write_record_file(file, "The snippet wasn't saved", true, "{}");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, "The snippet wasn't saved: " + file.string() +
                                           " couldn't be read or moved aside, so it isn't being overwritten — move or "
                                           "fix it and restart Caldrow");
    // A refusal must leave nothing behind at the path.
    EXPECT_FALSE(fs::exists(file));

    ASSERT_TRUE(write_record_file(file, "The snippet wasn't saved", false, "{}"));
    EXPECT_TRUE(fs::is_regular_file(file));
}

TEST(RecordFile, ASaveTheLoadWouldRefuseIsRefusedAndTheFileStillLoads) {
    TempDir dir;
    const fs::path file = dir.path() / "snippets.json";
    ASSERT_TRUE(write_record_file(file, "The snippet wasn't saved", false, R"({"n":1})"));

    // One byte past the cap, the smallest size that must be refused.
    const std::string over(kDataFileCap + 1, ' ');
    auto refused = write_record_file(file, "The snippet wasn't saved", false, over);
    ASSERT_FALSE(refused);
    // The size refusal carries an errno value as well, so a caller can tell it apart without
    // reading the message.
    EXPECT_EQ(refused.error().os_error, EFBIG);
    EXPECT_EQ(refused.error().message, "The snippet wasn't saved: " + file.string() +
                                           " would grow past 32 MiB, the most Caldrow reads back — delete or "
                                           "shorten some first");

    // Exactly the cap is written and read back.
    std::string at_cap(kDataFileCap, ' ');
    // Seven characters replace seven, so the length stays exactly at the cap, and the spaces left
    // after the object are valid JSON whitespace.
    at_cap.replace(0, 7, R"({"n":2})");
    ASSERT_TRUE(write_record_file(file, "The snippet wasn't saved", false, at_cap));
    std::string read;
    // The view is copied into a string that outlives the callback, and its first seven bytes are
    // enough to tell this text from the {"n":1} saved earlier.
    auto loaded = load_record_file(file, {.read = [&](std::string_view text) -> Result<void> {
                                              read = std::string(text.substr(0, 7));
                                              return {};
                                          },
                                          .salvage = [](const Json&) -> std::uint64_t { return 0; }});
    EXPECT_FALSE(loaded.issue);
    EXPECT_EQ(read, R"({"n":2})");
}

TEST(RecordFile, AFolderThatCantBeMadeIsNamed) {
    TempDir dir;
    // A plain file takes the name the parent folder needs. The message must name that parent, the
    // thing to move away, rather than hosts.json.
    write_text(dir.path() / "data", "a file where the data folder goes");
    auto failed = write_record_file(dir.path() / "data" / "hosts.json", "The hosts weren't saved", false, "{}");
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message, "The hosts weren't saved: " + (dir.path() / "data").string() +
                                          ": a file stands where a folder should be — move it away and try again");
}

}  // namespace
}  // namespace caldrow
