#include "core/data_file.h"

#include <fstream>
#include <vector>

#include <gtest/gtest.h>

#include "support/long_path.h"
#include "support/temp_home.h"
#include "support/test_files.h"

namespace caldrow {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::corrupt_copies;

// Accepts only the text "good".
Result<int> parse_good(std::string_view text) {
    if (text == "good") return 1;
    return fail("not good");
}

TEST(DataFile, AMissingFileIsNeitherReadNorDamaged) {
    TempDir dir;
    auto loaded = load_data_file<int>(dir.path() / "data.json", parse_good);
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
    EXPECT_EQ(loaded.damaged->text, "bad");
    EXPECT_FALSE(fs::exists(dir.path() / "data.json"));
    const auto copies = corrupt_copies(dir.path() / "data.json");
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_EQ(loaded.damaged->backup, copies[0]);
}

TEST(DataFile, AFileThatCannotBeReadIsMovedAsideWithTheSystemsError) {
    TempDir dir;
    fs::create_directories(dir.path() / "data.json");
    auto loaded = load_data_file<int>(dir.path() / "data.json", parse_good);
    ASSERT_TRUE(loaded.damaged);
    EXPECT_NE(loaded.damaged->error.find("(os error 21)"), std::string::npos) << loaded.damaged->error;
    EXPECT_FALSE(loaded.damaged->text);
    EXPECT_TRUE(loaded.damaged->backup);
    EXPECT_EQ(corrupt_copies(dir.path() / "data.json").size(), 1u);
}

TEST(DataFile, AFileLeftInPlaceIsProtectedUntilItIsGone) {
    TempDir dir;
    const fs::path file = testing::folder_too_deep_to_move_aside(dir.path(), "data.json") / "data.json";
    std::ofstream(file) << "bad";
    auto loaded = load_data_file<int>(file, parse_good);
    ASSERT_TRUE(loaded.damaged);
    EXPECT_FALSE(loaded.damaged->backup);
    EXPECT_TRUE(fs::exists(file));

    auto refused = move_damaged_file_aside(file);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, not_overwriting_sentence(file));
    EXPECT_EQ(refused.error().message,
              file.string() + " couldn't be read or moved aside, so it isn't being overwritten — move or fix it and "
                              "restart Caldrow");
    EXPECT_TRUE(fs::exists(file));

    fs::remove(file);
    EXPECT_TRUE(move_damaged_file_aside(file));
}

}  // namespace
}  // namespace caldrow
