/*
 * Checks the test for free disk space, the moving aside of the page storage while the disk is
 * full, and the page_storage_status command. The first two run on a real disk that is really full:
 * a small tmpfs mounted over a temporary folder, filled with a file and freed by removing it. The
 * status test needs no mount and works in a temporary home.
 */
#include <gtest/gtest.h>

#include <sys/mount.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <nlohmann/json.hpp>

#include "core/data_dir.h"
#include "page_storage/page_storage.h"
#include "support/harness.h"
#include "support/temp_home.h"

namespace caldrow::testing {
namespace {

namespace fs = std::filesystem;

// A disk of 4 MiB of its own (a tmpfs), unmounted at the end.
class SmallDisk : public ::testing::Test {
protected:
    TempDir dir;
    bool mounted = false;

    void SetUp() override {
        mounted = ::mount("tmpfs", dir.path().c_str(), "tmpfs", 0, "size=4m") == 0;
        // Skipping here leaves out the test body, but TearDown still runs, so the flag keeps it
        // from unmounting something that was never mounted.
        if (!mounted) GTEST_SKIP() << "mounting a tmpfs needs root";
    }
    void TearDown() override {
        // The lazy unmount succeeds even while a file on the disk is still open. It comes before
        // the TempDir member is destroyed.
        if (mounted) ::umount2(dir.path().c_str(), MNT_DETACH);
    }

    // Writes into `path` until the disk refuses.
    void fill(const fs::path& path) {
        std::ofstream out(path, std::ios::binary);
        const std::string block(4096, 'x');
        // Flushing after each block brings the disk's refusal out at once instead of leaving it in
        // the stream's buffer.
        while (out.write(block.data(), block.size()) && out.flush()) {
        }
    }
};

TEST_F(SmallDisk, RoomIsThereUntilTheDiskIsFullAndAgainOnceSpaceIsFreed) {
    const fs::path storage = dir.path() / "webview" / "data";  // not made yet: its disk counts
    EXPECT_TRUE(disk_has_room(storage, 4096));
    // Asks for the whole size of the disk, 4194304 bytes.
    EXPECT_FALSE(disk_has_room(storage, 4ull << 20));
    fill(dir.path() / "filler");
    EXPECT_FALSE(disk_has_room(storage, 1));
    fs::remove(dir.path() / "filler");
    EXPECT_TRUE(disk_has_room(storage, 4096));
    // The reservation leaves nothing behind.
    EXPECT_TRUE(fs::is_empty(dir.path()));
}

TEST_F(SmallDisk, ThePagesStorageWaitsAsideWhileTheDiskIsFullAndComesBackWithRoom) {
    const fs::path storage = dir.path() / "localstorage";
    const fs::path aside = dir.path() / "localstorage.kept";
    fs::create_directory(storage);
    std::ofstream(storage / "page.localstorage") << "the user's settings";

    keep_page_storage_through_full_disk(storage);
    EXPECT_TRUE(fs::exists(storage / "page.localstorage")) << "left where it is while there is room";

    fill(dir.path() / "filler");
    keep_page_storage_through_full_disk(storage);
    EXPECT_FALSE(fs::exists(storage));
    EXPECT_TRUE(fs::exists(aside / "page.localstorage"));
    // What the web view makes of a start on the full disk, and a second such start.
    fs::create_directory(storage);
    // The fresh, empty folder must not take the place of the copy already kept aside, or the
    // settings would be lost on the second start.
    keep_page_storage_through_full_disk(storage);
    EXPECT_TRUE(fs::exists(aside / "page.localstorage"));

    fs::remove(dir.path() / "filler");
    // With room again the kept copy goes back to its old place, whatever the starts in between
    // left there.
    keep_page_storage_through_full_disk(storage);
    EXPECT_FALSE(fs::exists(aside));
    std::ifstream back(storage / "page.localstorage");
    std::string text;
    std::getline(back, text);
    EXPECT_EQ(text, "the user's settings");
}

TEST(PageStorage, TheDataFolderCountsAsUsedOnceItHoldsAStore) {
    TempHome home;
    Harness h;
    auto status = [&] {
        auto reply = h.call("page_storage_status", {{"bytes", 100}});
        EXPECT_TRUE(reply.ok) << reply.error();
        return reply.value;
    };
    EXPECT_EQ(status()["dataFolderUsed"], false);
    EXPECT_EQ(status()["room"], true);
    fs::create_directories(app_data_dir());
    // What a first start writes by itself.
    std::ofstream(app_data_dir() / "device-id") << "d";
    std::ofstream(app_data_dir() / "hosts.json") << "{}";
    // Neither of these two files marks the folder as used.
    EXPECT_EQ(status()["dataFolderUsed"], false);
    for (const char* store : {"workspaces.json", "snippets.json"}) {
        std::ofstream(app_data_dir() / store) << "{}";
        EXPECT_EQ(status()["dataFolderUsed"], true) << store;
        // Removed so that the next name is tested alone.
        fs::remove(app_data_dir() / store);
    }
}

}  // namespace
}  // namespace caldrow::testing
