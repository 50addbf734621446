/*
 * Checks how the sync state file is saved and read back. Saving writes JSON that only the owner
 * may read; loading takes the account it is meant for and returns a usable state whatever the file
 * holds. Damage or another account's data gives an empty state instead of an error, which means
 * the feed is read again from cursor 0. The fixture gives each test its own folder and file path.
 */
#include <gtest/gtest.h>

#include "support/read_file.h"
#include "support/temp_home.h"
#include <fstream>
#include "sync/state.h"

namespace caldrow {
namespace {

constexpr const char* kAccount = "id:7";

class SyncStateTest : public ::testing::Test {
protected:
    testing::TempDir dir;
    std::filesystem::path file = dir.path() / "sync-state.json";

    SyncState load_text(const std::string& text) {
        // The temporary stream closes at the end of this statement, so the text is on disk before
        // it is loaded.
        std::ofstream(file) << text;
        return load_sync_state(file, kAccount);
    }
};

TEST_F(SyncStateTest, RoundTripsEveryMember) {
    SyncState state;
    state.account = kAccount;
    state.cursor = 42;
    // This hash doesn't fit in 32 bits, so a narrowing on the way to the file or back would show.
    state.records["workspaces/w1"] = {123456789012345ULL, "2026-01-02T03:04:05.123456", true};
    state.records["hosts/h1"] = {7, "2026-01-02T03:04:05.000000", false};
    state.tasks_parked["tasks/b:t"] = {true, std::nullopt, "2026-01-01T00:00:00.000000", "2026-01-02T00:00:00.000000"};
    state.tasks_repull = true;
    state.tasks_refetch = {"team:b2", "w1"};
    state.hosts_ready = true;
    save_sync_state(file, state);

    const SyncState back = load_sync_state(file, kAccount);
    // The test never sets the version; 2 is what a fresh state carries.
    EXPECT_EQ(back.version, 2u);
    EXPECT_EQ(back.cursor, 42);
    EXPECT_EQ(back.records, state.records);
    EXPECT_EQ(back.tasks_parked, state.tasks_parked);
    EXPECT_TRUE(back.tasks_repull);
    EXPECT_EQ(back.tasks_refetch, state.tasks_refetch);
    EXPECT_TRUE(back.hosts_ready);
    // The mask leaves just the permission bits, which must be exactly 0600.
    EXPECT_EQ(std::filesystem::status(file).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

TEST_F(SyncStateTest, FalseFlagsAndEmptySetsAreLeftOut) {
    SyncState state;
    state.account = kAccount;
    state.records["workspaces/w1"] = {1, "2026-01-02T03:04:05.000000", false};
    const std::string text = sync_state_text(state);
    // The names are searched in the whole text, so the record above must not contain any of them
    // in its key or values.
    for (const char* absent : {"tasks_repull", "hosts_ready", "tasks_refetch", "shared"}) {
        EXPECT_EQ(text.find(absent), std::string::npos) << absent;
    }
}

TEST_F(SyncStateTest, SalvagesWhatItCanAndIgnoresTheRest) {
    // The expected cursor and record count together tell a kept state (9 and 1) from one that was
    // thrown away (0 and 0).
    struct Case {
        const char* text;
        std::int64_t cursor;
        std::size_t records;
    };
    const Case cases[] = {
        // Old version: its cursor is not trusted.
        {R"({"version":1,"account":"id:7","cursor":500,"records":{}})", 0, 0},
        // A newer version keeps its cursor.
        {R"({"version":3,"account":"id:7","cursor":500})", 500, 0},
        // Another account's state is thrown away.
        {R"({"version":2,"account":"email:ada@example.com","cursor":9,"records":{"workspaces/a":{"hash":1,"updated_at":"x"}}})", 0, 0},
        // A state of no account becomes this one's.
        {R"({"version":2,"account":null,"cursor":9,"records":{"workspaces/a":{"hash":1,"updated_at":"x"}}})", 9, 1},
        // The array form of a record's metadata.
        {R"({"version":2,"account":"id:7","cursor":9,"records":{"workspaces/a":[1,"x",true]}})", 9, 1},
        // Damaged files: missing hash, trailing comma, text after the value, a duplicate key, a null cursor.
        {R"({"version":2,"account":"id:7","cursor":9,"records":{"workspaces/a":{"updated_at":"x"}}})", 0, 0},
        {R"({"version":2,"account":"id:7","cursor":9,})", 0, 0},
        {R"({"version":2,"account":"id:7","cursor":9} x)", 0, 0},
        {R"({"version":2,"cursor":9,"cursor":10})", 0, 0},
        {R"({"version":2,"account":"id:7","cursor":null})", 0, 0},
    };
    for (const auto& c : cases) {
        const SyncState state = load_text(c.text);
        EXPECT_EQ(state.cursor, c.cursor) << c.text;
        EXPECT_EQ(state.records.size(), c.records) << c.text;
        // Whatever account the file named, the state comes back under the one asked for, and an
        // old version number is raised to at least 2.
        EXPECT_EQ(state.account, kAccount) << c.text;
        EXPECT_GE(state.version, 2u) << c.text;
    }
    // This text has neither version nor account, and its records are still taken.
    EXPECT_TRUE(load_text(R"({"records":{"a":[1,"x",true]}})").records.at("a").shared);
    // Values missing at the end of the array form take their defaults; one too many is damage.
    EXPECT_FALSE(load_text(R"({"records":{"a":[1,"x"]}})").records.at("a").shared);
    EXPECT_TRUE(load_text(R"({"records":{"a":[1,"x",true,4]}})").records.empty());
    // Only the last value may be missing. Without its time a record is damaged, and the records
    // come back empty.
    EXPECT_TRUE(load_text(R"({"records":{"a":[1]}})").records.empty());
}

TEST_F(SyncStateTest, MissingFileIsAnEmptyState) {
    const SyncState state = load_sync_state(file, kAccount);
    EXPECT_EQ(state.cursor, 0);
    EXPECT_TRUE(state.records.empty());
    // Loading must not create the file as a side effect.
    EXPECT_FALSE(std::filesystem::exists(file));
}

}  // namespace
}  // namespace caldrow
