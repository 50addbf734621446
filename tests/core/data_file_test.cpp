/*
 * Checks what happens at start to data files that are missing, damaged or not files at all. One
 * loader parses a store and reports damage to its caller; the other reads small files that the
 * program can make again, and prints one line when it has to set something aside. In both, damaged
 * content is kept under another name where possible, so a later write can't destroy it. Each test
 * plants something at the file's path, loads it, and then looks at the result, at the path and at
 * the copies beside it.
 */
#include "core/data_file.h"

#include <sys/stat.h>

#include <fstream>
#include <functional>
#include <vector>

#include <fmt/core.h>
#include <gtest/gtest.h>

#include "support/long_path.h"
#include "support/temp_home.h"
#include "support/test_files.h"

namespace caldrow {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::corrupt_copies;
using testing::read_text;
using testing::write_text;

// Accepts only the text "good".
Result<int> parse_good(std::string_view text) {
    // The parser knows nothing of files: its error text is what the loader passes on as the reason
    // for the damage.
    if (text == "good") return 1;
    return fail("not good");
}

TEST(DataFile, AMissingFileIsNeitherReadNorDamaged) {
    TempDir dir;
    auto loaded = load_data_file<int>(dir.path() / "data.json", parse_good);
    // Neither field is set, which lets a caller tell a first start from a file that was lost to
    // damage.
    EXPECT_FALSE(loaded.value);
    EXPECT_FALSE(loaded.damaged);
}

TEST(DataFile, AGoodFileIsParsedAndLeftWhereItIs) {
    TempDir dir;
    std::ofstream(dir.path() / "data.json") << "good";
    auto loaded = load_data_file<int>(dir.path() / "data.json", parse_good);
    ASSERT_TRUE(loaded.value);
    EXPECT_EQ(*loaded.value, 1);
    EXPECT_FALSE(loaded.damaged);
    EXPECT_TRUE(fs::exists(dir.path() / "data.json"));
}

TEST(DataFile, AFileThatDoesNotParseIsMovedAsideWithItsText) {
    TempDir dir;
    std::ofstream(dir.path() / "data.json") << "bad";
    auto loaded = load_data_file<int>(dir.path() / "data.json", parse_good);
    EXPECT_FALSE(loaded.value);
    ASSERT_TRUE(loaded.damaged);
    EXPECT_EQ(loaded.damaged->error, "not good");
    // The text is handed back along with the error, so the caller can still use it after the file
    // has moved.
    EXPECT_EQ(loaded.damaged->text, "bad");
    EXPECT_FALSE(fs::exists(dir.path() / "data.json"));
    const auto copies = corrupt_copies(dir.path() / "data.json");
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_EQ(loaded.damaged->backup, copies[0]);
}

TEST(DataFile, AFileThatCannotBeReadIsMovedAsideWithTheSystemsError) {
    TempDir dir;
    // A folder in the file's place can be opened but not read, which gives a system error without
    // depending on permissions, which root would bypass.
    fs::create_directories(dir.path() / "data.json");
    auto loaded = load_data_file<int>(dir.path() / "data.json", parse_good);
    ASSERT_TRUE(loaded.damaged);
    EXPECT_NE(loaded.damaged->error.find("(os error 21)"), std::string::npos) << loaded.damaged->error;
    // Nothing could be read, so there is no text, but the thing itself is still moved aside and
    // its new place reported.
    EXPECT_FALSE(loaded.damaged->text);
    EXPECT_TRUE(loaded.damaged->backup);
    EXPECT_EQ(corrupt_copies(dir.path() / "data.json").size(), 1u);
}

TEST(DataFile, AFileLeftInPlaceIsProtectedUntilItIsGone) {
    TempDir dir;
    // The helper's folder is so deep that the file can exist there but can't be moved aside, so
    // the loader has to leave it where it is.
    const fs::path file = testing::folder_too_deep_to_move_aside(dir.path(), "data.json") / "data.json";
    std::ofstream(file) << "bad";
    auto loaded = load_data_file<int>(file, parse_good);
    ASSERT_TRUE(loaded.damaged);
    // Damaged without a backup is the dangerous state: the only copy still stands where the next
    // save would go.
    EXPECT_FALSE(loaded.damaged->backup);
    EXPECT_TRUE(fs::exists(file));

    // A writer asks this before it saves. It tries the move again, and while that fails the
    // refusal keeps the damaged file from being overwritten.
    auto refused = move_damaged_file_aside(file);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, not_overwriting_sentence(file));
    EXPECT_EQ(refused.error().message,
              file.string() + " couldn't be read or moved aside, so it isn't being overwritten — move or fix it and "
                              "restart Caldrow");
    EXPECT_TRUE(fs::exists(file));

    fs::remove(file);
    // With the file gone there is nothing left to protect, so the call succeeds and saving can go
    // on.
    EXPECT_TRUE(move_damaged_file_aside(file));
}

// What the program reads from its folder at start and makes again when it isn't there: whatever
// stands in a file's place, the read neither hangs, nor runs away, nor goes through a link, and
// the thing goes aside (said once) so that the file can be made again.
TEST(DataFile, AFileMadeAgainReadsOnlyAsARegularFileWithinItsCap) {
    struct Case {
        const char* what;
        std::function<void(const fs::path& file, const fs::path& dir)> make;
        std::optional<std::string> read;
        const char* why;  // the reason the line names; none: no line and nothing moved
        std::function<bool(const fs::path& moved)> moved_is;
    };
    // The target is captured by value because the returned function outlives this call. It checks
    // that the link itself was moved, still pointing to the same place, and not a copy of what it
    // led to.
    const auto is_link_to = [](fs::path target) {
        return [target](const fs::path& p) { return fs::is_symlink(p) && fs::read_symlink(p) == target; };
    };
    // The cap in this test is 20 bytes: the byte-order mark takes 3 and the digits 17, so that
    // file just fits, and 21 letters are one too many. The literal is split after \xBF because a
    // hexadecimal escape would otherwise take in the digits that follow. /dev/zero never ends, so
    // a reader that followed that link without a cap would never finish.
    const Case cases[] = {
        {"missing", [](const fs::path&, const fs::path&) {}, std::nullopt, nullptr, nullptr},
        {"a file at the cap, its byte-order mark kept",
         [](const fs::path& f, const fs::path&) { write_text(f, "\xEF\xBB\xBF" "12345678901234567"); },
         "\xEF\xBB\xBF" "12345678901234567", nullptr, nullptr},
        {"a file over the cap", [](const fs::path& f, const fs::path&) { write_text(f, std::string(21, 'x')); },
         std::nullopt, "file too large", [](const fs::path& p) { return read_text(p) == std::string(21, 'x'); }},
        {"a FIFO", [](const fs::path& f, const fs::path&) { ASSERT_EQ(::mkfifo(f.c_str(), 0600), 0); }, std::nullopt,
         "not a regular file", [](const fs::path& p) { return fs::is_fifo(fs::symlink_status(p)); }},
        {"a link to /dev/zero", [](const fs::path& f, const fs::path&) { fs::create_symlink("/dev/zero", f); },
         std::nullopt, "a symbolic link", is_link_to("/dev/zero")},
        {"a link to a file elsewhere",
         [](const fs::path& f, const fs::path& d) {
             // The file behind the link belongs to someone else; its text is compared again after
             // the read.
             write_text(d / "elsewhere", "theirs");
             fs::create_symlink(d / "elsewhere", f);
         },
         std::nullopt, "a symbolic link", nullptr},
        {"a folder", [](const fs::path& f, const fs::path&) { fs::create_directories(f / "inside"); }, std::nullopt,
         "Is a directory (os error 21)", [](const fs::path& p) { return fs::exists(p / "inside"); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const fs::path file = dir.path() / "clock-mark";
        c.make(file, dir.path());
        ::testing::internal::CaptureStderr();
        const auto read = read_remade_data_file(file, 20);
        const std::string said = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(read, c.read);
        const auto copies = corrupt_copies(file);
        // A missing file and a good one are both silent, and nothing is moved.
        if (!c.why) {
            EXPECT_EQ(said, "");
            EXPECT_TRUE(copies.empty());
            continue;
        }
        ASSERT_EQ(copies.size(), 1u);
        // symlink_status looks at the entry itself; a plain exists would follow a link and call a
        // dangling one gone.
        EXPECT_FALSE(fs::exists(fs::symlink_status(file)));
        // The line must be the whole output, so a second message for the same file would fail too.
        EXPECT_EQ(said, fmt::format("caldrow: {} isn't a file Caldrow can read: {} — moved to {}\n", file.string(),
                                    c.why, copies[0].string()));
        if (c.moved_is) {
            EXPECT_TRUE(c.moved_is(copies[0]));
        }
        if (fs::exists(dir.path() / "elsewhere")) {
            EXPECT_EQ(read_text(dir.path() / "elsewhere"), "theirs");
        }
    }

    // Where it can't go aside, the start goes on without it all the same, and says so.
    TempDir dir;
    // A FIFO that can't be moved covers both dangers at once: the read must not wait for a writer,
    // and the failed move must not stop the start.
    const fs::path file = testing::folder_too_deep_to_move_aside(dir.path(), "device-id") / "device-id";
    ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(read_remade_data_file(file), std::nullopt);
    const std::string said = ::testing::internal::GetCapturedStderr();
    // rfind with position 0 tests only the beginning. The system's reason between the brackets is
    // left open, and the end of the line is checked separately.
    EXPECT_EQ(said.rfind("caldrow: " + file.string() + " isn't a file Caldrow can read: not a regular file; it "
                         "couldn't be moved aside (", 0), 0u) << said;
    EXPECT_TRUE(said.ends_with(") — going on without it\n")) << said;
}

TEST(DataFile, AStoreNeverReadsThroughALink) {
    TempDir dir;
    // The link's target would parse, so following it would give a value instead of damage.
    write_text(dir.path() / "elsewhere.json", "good");
    fs::create_symlink(dir.path() / "elsewhere.json", dir.path() / "data.json");
    auto loaded = load_data_file<int>(dir.path() / "data.json", parse_good);
    EXPECT_FALSE(loaded.value);
    ASSERT_TRUE(loaded.damaged);
    EXPECT_EQ(loaded.damaged->error, "a symbolic link");
    // An odd entry is reported but not moved by this loader, whereas read_remade_data_file above
    // moves a link aside.
    EXPECT_TRUE(loaded.damaged->odd);
    EXPECT_TRUE(fs::is_symlink(dir.path() / "data.json"));  // an odd file stays where it is
    EXPECT_TRUE(corrupt_copies(dir.path() / "data.json").empty());
}

}  // namespace
}  // namespace caldrow
