/*
 * Checks how the device identifier is made, stored and read back through the "device-id" file in a
 * temporary home's data folder. Usable stored text wins and stays untouched, unusable text is
 * replaced, and when nothing can be stored each call answers with a new identifier.
 */
#include "core/device_id.h"

#include <fstream>
#include <regex>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "core/atomic_write.h"
#include "support/temp_home.h"
#include "support/test_files.h"

namespace caldrow {
namespace {

namespace fs = std::filesystem;
using testing::read_text;

// The form is a random (version 4) UUID without dashes: 12 + 1 + 3 + 1 + 15 = 32 lowercase hex
// digits, with the version at the 13th and the variant at the 17th. The whole string must match,
// so a line end fails.
bool is_new_identifier(const std::string& id) {
    static const std::regex form("[0-9a-f]{12}4[0-9a-f]{3}[89ab][0-9a-f]{15}");
    return std::regex_match(id, form);
}

TEST(DeviceId, CreatedOnFirstUseAndKept) {
    testing::TempHome home;
    const fs::path file = home.data_dir() / "device-id";
    const std::string id = device_id();
    EXPECT_TRUE(is_new_identifier(id)) << id;
    EXPECT_EQ(read_text(file), id);  // no line end
    struct stat info{};
    ASSERT_EQ(::stat(file.c_str(), &info), 0);
    // The mask drops the file type bits, leaving the permissions: read and write for the owner
    // alone.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_EQ(device_id(), id);
}

TEST(DeviceId, AStoredValueIsTrimmedAndNotRewritten) {
    testing::TempHome home;
    fs::create_directories(home.data_dir());
    const fs::path file = home.data_dir() / "device-id";
    // The second value starts with an em space in UTF-8, so trimming has to know more than ASCII
    // blanks. Neither value has the generated form, yet both are kept.
    for (const std::string stored : {"  ABC-hand-made\n", "\xE2\x80\x83old-form\r\n\t"}) {
        ASSERT_TRUE(write_file_atomic(file, stored, 0644));
        const std::string expected = stored[0] == ' ' ? "ABC-hand-made" : "old-form";
        EXPECT_EQ(device_id(), expected);
        EXPECT_EQ(read_text(file), stored);
    }
}

TEST(DeviceId, BlankOrInvalidContentIsReplaced) {
    testing::TempHome home;
    fs::create_directories(home.data_dir());
    const fs::path file = home.data_dir() / "device-id";
    // Empty, blank only, and a byte that can't occur in UTF-8.
    for (const std::string& stored : {std::string(""), std::string(" \n\t "), std::string("id\xff")}) {
        ASSERT_TRUE(write_file_atomic(file, stored, 0600));
        const std::string id = device_id();
        EXPECT_TRUE(is_new_identifier(id)) << id;
        EXPECT_EQ(read_text(file), id);
    }
}

TEST(DeviceId, AnUnwritableDataFolderGivesAFreshIdentifierEachTime) {
    testing::TempHome home;
    // "Library" is a file, so the data folder can be neither made nor written.
    std::ofstream(home.path() / "Library") << "in the way";
    const std::string first = device_id();
    const std::string second = device_id();
    EXPECT_TRUE(is_new_identifier(first));
    EXPECT_TRUE(is_new_identifier(second));
    EXPECT_NE(first, second);
    EXPECT_FALSE(fs::exists(home.data_dir()));
}

}  // namespace
}  // namespace caldrow
