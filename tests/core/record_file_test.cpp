#include "core/record_file.h"

#include <gtest/gtest.h>

#include <cerrno>

#include "support/temp_home.h"

namespace caldrow {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

TEST(RecordFile, AFailedSaveSaysWhatWasntSavedWhyAndWhere) {
    const fs::path file = "/home/u/data/workspaces.json";
    const std::string lead = "The workspace wasn't saved";
    struct Case {
        Error error;
        std::string sentence;
    };
    const Case cases[] = {
        {os_error(ENOSPC), lead + ": no space left on the disk holding /home/u/data/workspaces.json"},
        {os_error(EDQUOT), lead + ": the disk quota is used up on the disk holding /home/u/data/workspaces.json"},
        {os_error(EROFS), lead + ": the disk holding /home/u/data/workspaces.json is read-only"},
        {os_error(EACCES), lead + ": no permission to write /home/u/data/workspaces.json"},
        {os_error(EIO), lead + ": the disk holding /home/u/data/workspaces.json failed to write (input/output error)"},
        {os_error(EISDIR), lead + ": /home/u/data/workspaces.json: Is a directory (os error 21)"},
        // Our own refusals name the file already; others get it added.
        {Error("/home/u/data/workspaces.json is a symlink — not writing through it"),
         lead + ": /home/u/data/workspaces.json is a symlink — not writing through it"},
        {Error("no file name"), lead + ": no file name (/home/u/data/workspaces.json)"},
    };
    for (const auto& c : cases) EXPECT_EQ(not_saved_sentence(lead, file, c.error), c.sentence) << c.error.message;
}

TEST(RecordFile, AWriteThatFailsOrIsRefusedNamesTheKindAndTheFile) {
    TempDir dir;
    const fs::path file = dir.path() / "snippets.json";
    fs::create_directories(file / "in-the-way");
    auto failed = write_record_file(file, "The snippet wasn't saved", false, "{}");
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message.rfind("The snippet wasn't saved: " + file.string() + ": ", 0), 0u)
        << failed.error().message;

    fs::remove_all(file);
    auto refused = write_record_file(file, "The snippet wasn't saved", true, "{}");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, "The snippet wasn't saved: " + file.string() +
                                           " couldn't be read or moved aside, so it isn't being overwritten — move or "
                                           "fix it and restart Caldrow");
    EXPECT_FALSE(fs::exists(file));

    ASSERT_TRUE(write_record_file(file, "The snippet wasn't saved", false, "{}"));
    EXPECT_TRUE(fs::is_regular_file(file));
}

}  // namespace
}  // namespace caldrow
