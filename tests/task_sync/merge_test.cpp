// The board merge as a table of cases.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "support/temp_home.h"
#include "support/test_files.h"
#include "task_sync/task_side.h"
#include "tasks/board_files.h"
#include "tasks/board_lock.h"
#include "tasks/task_json.h"
#include "workspace/sync_payload.h"

namespace caldrow {
namespace {

using namespace caldrow::testing;
namespace fs = std::filesystem;

const BoardGroupKey kBoard{BoardGroupKey::Kind::personal, "w1"};
constexpr const char* kPassTime = "2026-12-17T12:00:00.000000";

// A pulled record that carries a task. Without a stamp, the merge falls back to the time of the
// pass.
Parked pulled(const std::string& json, std::optional<std::string> stamp = std::nullopt) {
    return Parked{false, json, std::move(stamp), kPassTime};
}
// Turns minutes after midnight into a time of fixed width, so that text order equals time order:
// 150 gives 02:30 and 249 gives 04:09.
std::string fmt_time(int minute) {
    char text[32];
    std::snprintf(text, sizeof text, "2026-01-01T%02d:%02d:00Z", minute / 60, minute % 60);
    return text;
}

// A pulled deletion, which has no payload. Its stamp, when there is one, is weighed against the
// local task's updatedAt.
Parked deletion(std::optional<std::string> stamp) { return Parked{true, std::nullopt, std::move(stamp), kPassTime}; }

// Folds the counted flag into the name, so that one string shows both what was decided and whether
// it counted. For example, a deletion that leaves the board as it was reads "deleted-kept".
std::string kind_name(const TaskOutcomeKind& kind) {
    if (const auto* a = std::get_if<TaskApplied>(&kind)) return a->counted ? "applied" : "applied-same";
    if (const auto* d = std::get_if<TaskDeleted>(&kind)) return d->counted ? "deleted" : "deleted-kept";
    if (std::holds_alternative<TaskKeepParked>(kind)) return "parked";
    return "ignored";
}

class Merge : public ::testing::Test {
protected:
    fs::path board() const { return dir.path() / ".caldrow"; }
    // Writes the starting board through the production writer. A failed ASSERT here leaves only
    // this helper, not the test that called it.
    void local(const std::string& list, std::optional<std::int64_t> next = std::nullopt) {
        auto files = task_files_from_list(Json::parse(list));
        ASSERT_TRUE(files);
        ASSERT_TRUE(write_task_board(board(), board() / "tasks", *files, {}, next, false));
    }
    Json task(const std::string& id) { return Json::parse(read_text(board() / "tasks" / (id + ".json"))); }
    // Outcomes are cleared first, so kinds() describes the latest merge alone. The bool inside the
    // result tells whether the board changed; the result itself tells whether the merge succeeded.
    Result<bool> merge(const std::map<std::string, Parked>& records, std::set<std::string> unconfirmed = {}) {
        outcomes.clear();
        return merge_board(dir.path(), kBoard, records, unconfirmed, kPassTime, outcomes);
    }
    std::vector<std::string> kinds() const {
        std::vector<std::string> out;
        for (const auto& o : outcomes) out.push_back(o.task_id + ":" + kind_name(o.kind));
        return out;
    }
    TempHome home;
    TempDir dir;
    std::vector<TaskOutcome> outcomes;
};

TEST_F(Merge, Cases) {
    // The expected outcomes stand in order of task id, because the records are a sorted map.
    struct Case {
        const char* name;
        const char* local;      // board before, as a task list
        std::map<std::string, Parked> records;
        std::vector<std::string> outcomes;
        bool changed;
        const char* check_id;   // a task whose file to compare, or null when it must be gone
        const char* expected;   // that task after the merge (null: the file is absent)
    };
    // The later updatedAt wins and a tie goes to the pulled task; a local task without a time
    // loses. Events are joined whichever side wins: the local task of 10:00 beats the pulled one
    // of 09:00 but still gains its 08:30 event. A deletion stamped 09:00 gives way to an edit made
    // at 10:00, while one without a stamp removes the task.
    const std::vector<Case> cases = {
        {"equal times and content: nothing written",
         R"([{"id":"a","t":1,"updatedAt":"2026-01-01T10:00:00.000001"}])",
         {{"a", pulled(R"({"id":"a","t":1,"updatedAt":"2026-01-01T10:00:00.000001","schemaVersion":1})")}},
         {"a:applied-same"}, false, "a", R"({"id":"a","t":1,"updatedAt":"2026-01-01T10:00:00.000001"})"},
        {"equal times: the pulled task wins",
         R"([{"id":"a","t":1,"updatedAt":"2026-01-01T10:00:00Z"}])",
         {{"a", pulled(R"({"id":"a","t":2,"updatedAt":"2026-01-01T10:00:00Z"})")}},
         {"a:applied"}, true, "a", R"({"id":"a","t":2,"updatedAt":"2026-01-01T10:00:00Z"})"},
        {"a later local task stays but gains the pulled events",
         R"([{"id":"a","t":"local","updatedAt":"2026-01-01T10:00:00Z","events":[{"at":"2026-01-01T08:00:00Z","by":"x","kind":"change","text":"Created"}]}])",
         {{"a", pulled(R"({"id":"a","t":"remote","updatedAt":"2026-01-01T09:00:00Z","events":[{"at":"2026-01-01T08:30:00Z","by":"y","kind":"note","text":"hi"}]})")}},
         {"a:applied"}, true, "a",
         R"({"events":[{"at":"2026-01-01T08:00:00Z","by":"x","kind":"change","text":"Created"},{"at":"2026-01-01T08:30:00Z","by":"y","kind":"note","text":"hi"}],"id":"a","t":"local","updatedAt":"2026-01-01T10:00:00Z"})"},
        {"a local task without updatedAt loses",
         R"([{"id":"a","t":"local"}])",
         {{"a", pulled(R"({"id":"a","t":"remote","updatedAt":"2026-01-01T09:00:00Z"})")}},
         {"a:applied"}, true, "a", R"({"id":"a","t":"remote","updatedAt":"2026-01-01T09:00:00Z"})"},
        {"a deletion older than the local edit keeps the task",
         R"([{"id":"a","updatedAt":"2026-01-01T10:00:00Z"}])",
         {{"a", deletion("2026-01-01T09:00:00.000000")}},
         {"a:deleted-kept"}, false, "a", R"({"id":"a","updatedAt":"2026-01-01T10:00:00Z"})"},
        {"a deletion without a stamp deletes",
         R"([{"id":"a","updatedAt":"2026-01-01T10:00:00Z"},{"id":"b"}])",
         {{"a", deletion(std::nullopt)}, {"zz", deletion(std::nullopt)}},
         {"a:deleted", "zz:deleted-kept"}, true, "a", nullptr},
        {"a newer format waits; schemaVersion 1 is applied without it",
         R"([])",
         {{"a", pulled(R"({"id":"a","schemaVersion":2})")}, {"b", pulled(R"({"id":"other","schemaVersion":1})")}},
         {"a:parked", "b:applied"}, true, "b", R"({"id":"b"})"},
        {"unreadable payloads and unconfirmed deletions are ignored",
         R"([])",
         {{"a", pulled("[1]")}, {"b", Parked{false, std::nullopt, std::nullopt, kPassTime}}, {"c", pulled(R"({"x":1})")}},
         {"a:ignored", "b:ignored", "c:ignored"}, false, "c", nullptr},
        {"the same event on both sides keeps the fuller copy",
         R"([{"id":"a","updatedAt":"2026-01-01T10:00:00Z","events":[{"at":"2026-01-01T08:00:00Z","by":"x","kind":"k","text":"t"}]}])",
         {{"a", pulled(R"({"id":"a","updatedAt":"2026-01-01T10:00:00Z","events":[{"at":"2026-01-01T08:00:00Z","by":"x","kind":"k","text":"t","chat":"c1"}]})")}},
         {"a:applied"}, true, "a",
         R"({"events":[{"at":"2026-01-01T08:00:00Z","by":"x","chat":"c1","kind":"k","text":"t"}],"id":"a","updatedAt":"2026-01-01T10:00:00Z"})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case shares one directory, so the previous board must go before the next is
        // written.
        fs::remove_all(board());
        local(c.local);
        // Read after the starting board is written, so that only the merge can account for a
        // difference.
        const auto rev_before = board_sync_rev(dir.path());
        // The key joins the board's id, w1, with the task's id. It is passed in every case, but
        // only the case of ignored records has a record named c.
        auto merged = merge(c.records, {"tasks/w1:c"});
        ASSERT_TRUE(merged) << merged.error().message;
        EXPECT_EQ(*merged, c.changed);
        EXPECT_EQ(kinds(), c.outcomes);
        // A merge that changes the board raises the revision by exactly one, and one that changes
        // nothing leaves it alone.
        EXPECT_EQ(board_sync_rev(dir.path()), rev_before + (c.changed ? 1 : 0));
        const fs::path file = board() / "tasks" / (std::string(c.check_id) + ".json");
        if (c.expected) EXPECT_EQ(task(c.check_id), Json::parse(c.expected));
        else EXPECT_FALSE(fs::exists(file));
    }
}

TEST_F(Merge, AppliedCarriesTheStampAndThePulledHash) {
    local("[]");
    ASSERT_TRUE(merge({{"a", pulled(R"({"schemaVersion":1,"b":2,"a":1})", "2026-01-01T09:00:00.000000")},
                       {"b", pulled(R"({"x":1})")}}));
    const auto& a = std::get<TaskApplied>(outcomes[0].kind);
    EXPECT_EQ(a.updated_at, "2026-01-01T09:00:00.000000");
    // The hash covers the task as stored, not the text as pulled: schemaVersion is gone and the id
    // comes from the record's key.
    EXPECT_EQ(a.hash, record_hash(R"({"a":1,"b":2,"id":"a"})"));
    // Record b came without a stamp, so the time of the pass stands in for it.
    EXPECT_EQ(std::get<TaskApplied>(outcomes[1].kind).updated_at, kPassTime);
    EXPECT_FALSE(read_text(board() / "tasks" / "a.json").contains("schemaVersion"));
}

TEST_F(Merge, EventsAreCappedAtTheNewest200) {
    Json local_task{{"id", "a"}, {"updatedAt", "2026-01-01T10:00:00Z"}, {"events", Json::array()}};
    // Copied before any events are added, so both sides share the id and updatedAt and differ only
    // in their events.
    Json remote_task = local_task;
    for (int i = 0; i < 150; ++i) local_task["events"].push_back({{"at", fmt_time(i)}, {"text", "l" + std::to_string(i)}});
    for (int i = 150; i < 250; ++i) remote_task["events"].push_back({{"at", fmt_time(i)}, {"text", "r" + std::to_string(i)}});
    local(Json::array({local_task}).dump());
    ASSERT_TRUE(merge({{"a", pulled(remote_task.dump())}}));
    const Json events = task("a")["events"];
    ASSERT_EQ(events.size(), 200u);
    // The two sides hold 150 and 100 events, 250 in all. Keeping the newest 200 drops l0 to l49,
    // so l50 comes first.
    EXPECT_EQ(events[0]["text"], "l50");
    EXPECT_EQ(events[199]["text"], "r249");
}

TEST_F(Merge, BrokenTasksWaitAndNumbersFeedNextNum) {
    local(R"([{"id":"a","num":1}])", 10);
    write_text(board() / "tasks" / "bad.json", "{oops");
    // The local file can't be parsed, so the pulled record is parked instead of replacing it, and
    // the board counts as unchanged.
    ASSERT_FALSE(*merge({{"bad", pulled(R"({"x":1})")}}));
    EXPECT_EQ(kinds(), (std::vector<std::string>{"bad:parked"}));

    ASSERT_TRUE(*merge({{"b", pulled(R"({"num":7})")}, {"c", pulled(R"({"num":12})")}}));
    // The board started with 10 as its next number. The pulled 7 lies below that, but 12 has been
    // used now, so the next becomes 13.
    EXPECT_EQ(local_next_num(board()), 13);
    // Numbers saturate below 2^53.
    ASSERT_TRUE(*merge({{"d", pulled(R"({"num":9007199254740993})")}}));
    // The pulled number is 2^53 + 1, and the next number stops at the limit instead of following
    // it.
    EXPECT_EQ(local_next_num(board()), kMaxTaskNumber);
}

TEST_F(Merge, LegacyBoardsBecomeTaskFilesWithoutLosingTasks) {
    write_text(board() / "tasks.json",
               R"({"version":1,"tasks":[{"id":"a","t":1},{"t":"no id"},{"id":"a","t":"same id"},{"id":"../x","t":3}]})");
    // Merging an unrelated task is enough to convert the whole old board.
    ASSERT_TRUE(*merge({{"b", pulled(R"({"t":2})")}}));
    EXPECT_FALSE(fs::exists(board() / "tasks.json"));
    auto text = read_task_board(dir.path().string());
    ASSERT_TRUE(text && *text);
    const Json read = Json::parse(**text);
    // All four old entries survive along with b: the one without an id, the second one named a,
    // and the one whose id would, as a file name, point outside the tasks folder.
    EXPECT_EQ(read["tasks"].size(), 5u);
    EXPECT_TRUE(read["broken"].empty());
}

TEST_F(Merge, KeepsTheBoardWithinTheReadersLimits) {
    fs::create_directories(board() / "tasks");
    // Leaves room for exactly one more task file.
    for (std::size_t i = 0; i < kTaskFileCountLimit - 1; ++i) write_text(board() / "tasks" / ("t" + std::to_string(i) + ".json"), "{}");
    // The text alone is as long as a task file may be, so the key and quotes around it push the
    // task over the limit.
    const std::string huge = Json{{"text", std::string(kTaskFileLimit, 'x')}}.dump();
    ASSERT_TRUE(*merge({{"new1", pulled("{}")}, {"new2", pulled("{}")}, {"t0", pulled(huge)}}));
    // new1 takes the last free place, so new2 has to wait. t0 already has a file and needs no
    // place, but is parked for its size.
    EXPECT_EQ(kinds(), (std::vector<std::string>{"new1:applied", "new2:parked", "t0:parked"}));
    // The reader must still accept the full board; a merge that went past either limit could leave
    // it unreadable.
    auto read = read_task_board(dir.path().string());
    ASSERT_TRUE(read) << read.error().message;
}

}  // namespace
}  // namespace caldrow
