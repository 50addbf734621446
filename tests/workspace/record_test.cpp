/*
 * Pins how a Workspace turns into JSON and back in three forms: the indented store file, the view,
 * and the compact sync text with its hash. The forms carry different fields, so a new field has to
 * be weighed for each. Several expectations compare exact text, which makes key order, spacing and
 * number format part of the contract.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "support/strict_json.h"
#include "workspace/record_json.h"
#include "workspace/sync_payload.h"

namespace caldrow {
namespace {

// Fields not set here keep their struct defaults, and the exact texts below rely on those: null
// cwd, layout auto, mainFraction 0.66.
Workspace plain() {
    Workspace w;
    w.id = "w1";
    w.name = "Api";
    w.agent = "claude";
    w.color = "blue";
    w.created_at = 5;
    w.position = 1;
    return w;
}

// Sets, among others, the seven fields whose keys plain() leaves out of the file: updatedAt,
// localCwd, deletedElsewhereAt, teamBoard, worktreeCopy, worktreeSetup and archived. That is why
// the key count rises from 15 to 22.
Workspace full() {
    Workspace w = plain();
    w.cwd = "/p";
    w.group = "g";
    w.autoStartCommand = "ls";
    w.envVars = {{"A", "1"}};
    w.mainFraction = 1.0;
    w.trackFractions = {0.5, 2.0};
    w.worktree = WorktreeInfo{"/r", "/r--x", "x"};
    w.updatedAt = 7;
    w.syncShared = true;
    w.localCwd = "/here";
    w.deletedElsewhereAt = 8;
    w.teamBoard = "tb";
    // An empty list differs from no list: this one is written as [] and must come back as a
    // present, empty vector.
    w.worktreeCopy = std::vector<std::string>{};
    w.worktreeSetup = "make";
    w.archived = true;
    return w;
}

TEST(WorkspaceFile, WritesEmptyStoreAsOnlyTheList) {
    EXPECT_EQ(store_file_text({}, {}), "{\n  \"workspaces\": []\n}");
}

// Record keys keep a fixed order, but excluded entries come out sorted: z is added first, yet a is
// written first. Non-ASCII letters stay raw and the quotes are escaped.
TEST(WorkspaceFile, WritesRecordsByteExact) {
    Bookkeeping bookkeeping;
    bookkeeping.deleted["d"] = 3;
    bookkeeping.excluded["z"] = {"Zed", 4};
    bookkeeping.excluded["a"] = {"Ay", 5};
    bookkeeping.repull = true;
    Workspace w = plain();
    w.name = "Ünï \"q\"";
    const std::string record =
        "    {\n      \"id\": \"w1\",\n      \"name\": \"Ünï \\\"q\\\"\",\n      \"agent\": \"claude\",\n"
        "      \"color\": \"blue\",\n      \"cwd\": null,\n      \"created_at\": 5,\n      \"position\": 1,\n"
        "      \"group\": null,\n      \"autoStartCommand\": null,\n      \"envVars\": {},\n"
        "      \"layout\": \"auto\",\n      \"mainFraction\": 0.66,\n      \"trackFractions\": [],\n"
        "      \"worktree\": null,\n      \"syncShared\": false\n    }";
    EXPECT_EQ(store_file_text({w}, bookkeeping),
              "{\n  \"workspaces\": [\n" + record +
                  "\n  ],\n  \"deleted\": {\n    \"d\": 3\n  },\n  \"excluded\": {\n    \"a\": {\n      \"name\": \"Ay\",\n"
                  "      \"at\": 5\n    },\n    \"z\": {\n      \"name\": \"Zed\",\n      \"at\": 4\n    }\n  },\n"
                  "  \"repull\": true\n}");
}

TEST(WorkspaceFile, CountsKeysAndRoundTrips) {
    EXPECT_EQ(write_workspace_file_record(plain()).size(), 15u);
    const Json all = write_workspace_file_record(full());
    EXPECT_EQ(all.size(), 22u);
    EXPECT_EQ(all["worktreeCopy"], Json::array());
    const std::string text = store_file_text({full()}, {});
    EXPECT_NE(text.find("\"mainFraction\": 1.0,"), std::string::npos);
    auto back = read_store_file(text);
    ASSERT_TRUE(back) << back.error().message;
    ASSERT_EQ(back->workspaces.size(), 1u);
    // Writing the record again after reading must give the same JSON, so a value lost in reading
    // shows up here.
    EXPECT_EQ(write_workspace_file_record(back->workspaces[0]), all);
    EXPECT_EQ(back->workspaces[0].worktreeCopy, std::vector<std::string>{});
}

// A missing key can fall back to a default, an integer is accepted for mainFraction, and the
// unknown key extra causes no refusal.
TEST(WorkspaceFile, ReadsDefaultsAndRefusesBadRecords) {
    auto parsed = read_workspace_record(
        Json::parse(R"({"id":"a","name":"n","agent":"c","color":"r","created_at":1,"mainFraction":1,"extra":{}})"));
    ASSERT_TRUE(parsed) << parsed.error().message;
    EXPECT_EQ(parsed->position, 0);
    EXPECT_EQ(parsed->layout, "auto");
    EXPECT_DOUBLE_EQ(parsed->mainFraction, 1.0);
    EXPECT_TRUE(parsed->trackFractions.empty());
    EXPECT_TRUE(parsed->envVars.empty());
    EXPECT_FALSE(parsed->worktreeCopy);

    // Each text parses as JSON, so the refusal must come from the record reader. A missing
    // position reads as 0 but an explicit null is refused, and 9223372036854775808 is one past the
    // largest signed 64-bit integer.
    const char* bad[] = {
        R"({"id":"a","agent":"c","color":"r","created_at":1})",                          // no name
        R"({"id":"a","name":"n","agent":"c","color":"r"})",                             // no created_at
        R"({"id":"a","name":"n","agent":"c","color":"r","created_at":1,"position":null})",
        R"({"id":"a","name":"n","agent":"c","color":"r","created_at":1.5})",
        R"({"id":"a","name":"n","agent":"c","color":"r","created_at":1,"envVars":{"A":1}})",
        R"({"id":"a","name":"n","agent":"c","color":"r","created_at":1,"worktree":{"repo":"r","path":"p"}})",
        R"({"id":"a","name":"n","agent":"c","color":"r","created_at":9223372036854775808})",
    };
    for (const char* text : bad) {
        auto json = parse_strict(text);
        ASSERT_TRUE(json) << text;
        EXPECT_FALSE(read_workspace_record(*json)) << text;
    }
    // A second value after the document, a repeated key and a missing workspaces list each reject
    // the whole file.
    EXPECT_FALSE(read_store_file(R"({"workspaces":[]} {})"));
    EXPECT_FALSE(read_store_file(R"({"workspaces":[],"workspaces":[]})"));
    EXPECT_FALSE(read_store_file(R"({"deleted":{}})"));
}

TEST(WorkspaceView, ShowsThisMachinesFolderAndHidesLocalFields) {
    Workspace w = full();
    // localCwd wins over the shared cwd /p and is trimmed, but appears under the cwd key.
    w.localCwd = "  /mine  ";
    Json view = workspace_view(w);
    EXPECT_EQ(view["cwd"], "/mine");
    EXPECT_FALSE(view.contains("envVars"));
    EXPECT_FALSE(view.contains("updatedAt"));
    EXPECT_FALSE(view.contains("localCwd"));
    // Checks order as well as membership: the 22 file keys minus envVars, updatedAt and localCwd
    // leave these 19.
    std::vector<std::string> keys;
    for (const auto& [key, value] : view.items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"id", "name", "agent", "color", "cwd", "created_at", "position", "group",
                                              "autoStartCommand", "layout", "mainFraction", "trackFractions",
                                              "worktree", "syncShared", "deletedElsewhereAt", "teamBoard",
                                              "worktreeCopy", "worktreeSetup", "archived"}));
    w.localCwd = "  ";
    w.cwd = "   ";
    EXPECT_TRUE(workspace_view(w)["cwd"].is_null());
    w.localCwd.reset();
    w.cwd = " /shared ";
    EXPECT_EQ(workspace_view(w)["cwd"], "/shared");
}

TEST(SyncPayload, CarriesOnlyWhatTravels) {
    auto base = workspace_sync_payload(plain());
    ASSERT_TRUE(base);
    EXPECT_EQ(base->text,
              R"({"id":"w1","name":"Api","agent":"claude","color":"blue","cwd":null,"created_at":5,"position":1,)"
              R"("group":null,"autoStartCommand":null,"envVars":{},"layout":"auto","mainFraction":0.66,)"
              R"("trackFractions":[],"worktree":null,"syncShared":false})");
    EXPECT_EQ(base->hash, record_hash(base->text));

    // None of these values may reach the payload: envVars stays {}, autoStartCommand and worktree
    // stay null, and the hash does not move.
    Workspace local = plain();
    local.envVars = {{"SECRET", "x"}};
    local.autoStartCommand = "run";
    local.worktree = WorktreeInfo{"r", "p", "b"};
    local.worktreeSetup = "s";
    local.localCwd = "/mine";
    local.updatedAt = 99;
    local.deletedElsewhereAt = 100;
    auto same = workspace_sync_payload(local);
    EXPECT_EQ(same->text, base->text);
    EXPECT_EQ(same->hash, base->hash);

    // Each entry changes one field of a fresh plain() and must alter both text and hash, even
    // worktreeCopy going from unset to an empty list.
    std::vector<std::function<void(Workspace&)>> travelling = {
        [](Workspace& w) { w.position = 2; },          [](Workspace& w) { w.name = "B"; },
        [](Workspace& w) { w.group = "g"; },           [](Workspace& w) { w.layout = "rows"; },
        [](Workspace& w) { w.mainFraction = 0.5; },    [](Workspace& w) { w.trackFractions = {1.0}; },
        [](Workspace& w) { w.syncShared = true; },     [](Workspace& w) { w.teamBoard = "t"; },
        [](Workspace& w) { w.worktreeCopy = std::vector<std::string>{}; }, [](Workspace& w) { w.archived = true; },
    };
    for (const auto& change : travelling) {
        Workspace w = plain();
        change(w);
        auto changed = workspace_sync_payload(w);
        EXPECT_NE(changed->text, base->text);
        EXPECT_NE(changed->hash, base->hash);
    }
    // The hash matches record_hash of the text, so the number format matters: a whole 1 must be
    // written as 1.0.
    Workspace whole = plain();
    whole.mainFraction = 1;
    EXPECT_NE(workspace_sync_payload(whole)->text.find("\"mainFraction\":1.0,"), std::string::npos);
}

}  // namespace
}  // namespace caldrow
