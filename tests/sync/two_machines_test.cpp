#include "machines.h"

#include "hosts/records.h"
#include "support/read_file.h"
#include "support/timestamp.h"
#include "sync/state.h"

#include <fmt/core.h>

namespace caldrow::testing {
namespace {

constexpr std::int64_t kT = 1'800'000'000'000;  // a time in milliseconds

TEST_F(TwoMachines, AWorkspaceFollowsItsEditsAndDeletionToTheOtherMachine) {
    Workspace w = shared_workspace("w1", "Docs", kT);
    w.envVars = {{"TOKEN", "secret-a"}};
    w.autoStartCommand = "make serve";
    a.put(w);
    Workspace mine = shared_workspace("w2", "Private", kT);
    mine.syncShared = false;
    a.put(mine);

    const SyncSummary first = a.sync();
    EXPECT_TRUE(first.ran);
    EXPECT_EQ(first.pushed, 1);
    // Nothing of this machine's own travels.
    for (const auto& push : service.requests_to("POST", "/sync/changes")) {
        EXPECT_EQ(push.body.find("secret-a"), std::string::npos);
        EXPECT_EQ(push.body.find("make serve"), std::string::npos);
        EXPECT_EQ(push.body.find("Private"), std::string::npos);
    }

    Workspace there_local = shared_workspace("w1", "Old", kT - 10);
    there_local.envVars = {{"TOKEN", "secret-b"}};
    b.put(there_local);
    const SyncSummary pulled = b.sync();
    EXPECT_EQ(pulled.applied, 1u);
    auto got = b.get("w1");
    ASSERT_TRUE(got);
    EXPECT_EQ(got->name, "Docs");
    EXPECT_EQ(got->envVars.at("TOKEN"), "secret-b");
    EXPECT_FALSE(b.get("w2"));
    EXPECT_EQ(b.app.events.named("workspaces-changed").size(), 1u);

    // Edited on B later: A takes the edit; a second pass on each exchanges nothing more.
    got->name = "Docs v2";
    got->updatedAt = kT + 5000;
    b.put(*got);
    EXPECT_EQ(b.sync().pushed, 1);
    EXPECT_EQ(a.sync().applied, 1u);
    EXPECT_EQ(a.get("w1")->name, "Docs v2");
    EXPECT_EQ(a.get("w1")->envVars.at("TOKEN"), "secret-a");
    EXPECT_EQ(a.sync().pushed, 0);
    EXPECT_EQ(b.sync().pushed, 0);

    // Deleted on A everywhere: B keeps it, marked deleted elsewhere and no longer shared.
    a.remove_everywhere("w1");
    a.sync();
    b.sync();
    auto marked = b.get("w1");
    ASSERT_TRUE(marked);
    EXPECT_TRUE(marked->deletedElsewhereAt);
    EXPECT_FALSE(marked->syncShared);
    // A's deletion note is done once no record follows it.
    std::lock_guard lock(a.workspaces->bookkeeping_lock);
    EXPECT_TRUE(a.workspaces->bookkeeping.deleted.empty());
}

// A name holding control characters (here an OSC 52 clipboard write, as one machine could push
// it) is not taken from another machine: neither as a new workspace nor as a rename.
TEST_F(TwoMachines, ANameWithControlCharactersIsNotPulled) {
    const std::string clipboard_write = "Docs\x1b]52;c;cHduZWQ=\x07";
    a.put(shared_workspace("w1", "Docs", kT));
    a.sync();
    EXPECT_EQ(b.sync().applied, 1u);
    ASSERT_TRUE(b.get("w1"));

    a.put(shared_workspace("w1", clipboard_write, kT + 1000));
    a.put(shared_workspace("w2", "Notes\xC2\x9B" "2J", kT + 1000));
    a.put(shared_workspace("w3", "Plain", kT + 1000));
    EXPECT_EQ(a.sync().pushed, 3);
    EXPECT_EQ(b.sync().applied, 1u);
    EXPECT_EQ(b.get("w1")->name, "Docs");
    EXPECT_FALSE(b.get("w2"));
    EXPECT_EQ(b.get("w3")->name, "Plain");
}

TEST_F(TwoMachines, NewerLocalEditWinsAndTiesGoToTheRemoteCopy) {
    a.put(shared_workspace("w1", "From A", kT));
    a.sync();

    // B changed its copy a millisecond later: kept, and pushed on the next pass.
    b.put(shared_workspace("w1", "From B", kT + 1));
    b.sync();
    EXPECT_EQ(b.get("w1")->name, "From B");
    b.sync();
    a.sync();
    EXPECT_EQ(a.get("w1")->name, "From B");

    // Equal times: the remote copy replaces the local one.
    a.put(shared_workspace("w3", "A's", kT));
    a.sync();
    b.put(shared_workspace("w3", "B's", kT));
    b.sync();
    EXPECT_EQ(b.get("w3")->name, "A's");
}

TEST_F(TwoMachines, AConflictedPushIsNotRecordedAndBothMachinesConverge) {
    a.put(shared_workspace("w1", "One", kT));
    a.sync();
    b.sync();

    b.put(shared_workspace("w1", "Two", kT + 100));
    service.script("POST", "/sync/changes", {200, R"({"success":true,"data":{"cursor":5,"applied":0,"conflicted":1}})"});
    const SyncSummary conflicted = b.sync();
    EXPECT_EQ(conflicted.conflicted, 1);
    // The conflicted push is not taken as pushed: the whole feed is read again, and the next
    // pass pushes the newer local copy once more.
    EXPECT_EQ(service.requests_to("GET", "/sync/changes").back().query, "since=0&limit=200");
    EXPECT_EQ(b.get("w1")->name, "Two");
    EXPECT_EQ(b.sync().pushed, 1);
    a.sync();
    EXPECT_EQ(a.get("w1")->name, "Two");
}

TEST_F(TwoMachines, FaultsAtEveryStepLoseNothing) {
    a.put(shared_workspace("w1", "One", kT));
    // The initial pull fails: nothing pushed, nothing recorded.
    service.script("GET", "/sync/changes", {500, R"({"success":false,"message":"boom"})"});
    SyncSummary s = a.sync();
    EXPECT_TRUE(s.message);
    EXPECT_TRUE(service.requests_to("POST", "/sync/changes").empty());

    // The push drops: the problem is reported, and the record is pushed next time.
    FakeAnswer drop;
    drop.drop = true;
    service.script("POST", "/sync/changes", drop);
    s = a.sync();
    EXPECT_TRUE(s.message);
    EXPECT_EQ(s.pushed, 0);

    // A refused token is refreshed once.
    service.expire_access_tokens();
    s = a.sync();
    EXPECT_FALSE(s.message) << *s.message;

    EXPECT_EQ(s.pushed, 1);

    // The pull after the push answers 502: the next run picks up where it stopped. (Both
    // machines share the test's keyring, so B signs in again rather than take up A's session.)
    b.sign_in();
    b.sync();
    a.put(shared_workspace("w2", "Two", kT));
    a.sync();
    service.script("GET", "/sync/changes", {502, "bad gateway", "text/plain"});
    s = b.sync();
    EXPECT_TRUE(s.message);
    EXPECT_FALSE(b.get("w2"));
    b.sync();
    ASSERT_TRUE(b.get("w2"));
    EXPECT_EQ(b.get("w2")->name, "Two");
}

TEST_F(TwoMachines, SignedOutRunsNothing) {
    ASSERT_TRUE(a.app.call("auth_logout").ok);
    const SyncSummary s = a.sync();
    EXPECT_FALSE(s.ran);
    EXPECT_EQ(s.to_json().dump(),
              R"({"ran":false,"pushed":0,"conflicted":0,"pulled":0,"applied":0,"cursor":0,"message":"not signed in","tasksPushed":0,"tasksApplied":0,"hostsPushed":0,"hostsApplied":0})");
    EXPECT_FALSE(std::filesystem::exists(a.dir.path() / "sync-state.json"));
}

Host host(std::string id, std::string hostname, std::int64_t created) {
    Host h;
    h.id = std::move(id);
    h.label = h.id;
    h.hostname = std::move(hostname);
    h.username = "deploy";
    h.createdAt = created;
    h.updatedAt = created;
    return h;
}

TEST_F(TwoMachines, HostsOfTheSameTargetMergeAndLocalOnlyFieldsStay) {
    Host on_a = host("ha", "web", 100);
    on_a.onConnectCommand = "tmux attach";
    on_a.agentForward = true;
    a.put_host(on_a);
    a.put_host(host("ha2", "db", 300));
    Host on_b = host("hb", " WEB ", 200);
    b.put_host(on_b);

    // The first pass pulls the whole feed, then pushes both hosts; the next has nothing to push.
    EXPECT_EQ(a.sync().hostsPushed, 2);
    EXPECT_EQ(a.sync().hostsPushed, 0);
    const SyncSummary pulled = b.sync();
    EXPECT_GE(pulled.hostsApplied, 1u);
    const HostData data = host_store_snapshot(*b.hosts);
    ASSERT_EQ(data.hosts.size(), 2u);
    ASSERT_TRUE(data.hosts.contains("ha"));
    const Host& merged = data.hosts.at("ha");
    EXPECT_EQ(merged.mergedIds, std::vector<std::string>{"hb"});
    EXPECT_FALSE(merged.onConnectCommand);
    EXPECT_FALSE(merged.agentForward);
    EXPECT_EQ(b.app.events.named("hosts-changed").size(), 1u);
}

}  // namespace
}  // namespace caldrow::testing

namespace caldrow::testing {
namespace {

TEST_F(TwoMachines, HostBatchesStopAtAFailureAndTheRestGoNextTime) {
    a.sync();  // the first full pull is behind this machine
    ASSERT_TRUE(host_store_update(*a.hosts, [](HostData& data) -> Result<void> {
        for (int i = 0; i < 450; ++i) {
            Host h = host(fmt::format("h{:03}", i), fmt::format("web{}", i), i);
            data.hosts[h.id] = h;
        }
        return {};
    }));
    service.script("POST", "/sync/changes", {200, R"({"success":true,"data":{"cursor":1,"applied":200,"conflicted":0}})"});
    service.script("POST", "/sync/changes", {500, R"({"success":false,"message":"boom"})"});
    const SyncSummary first = a.sync();
    EXPECT_EQ(first.hostsPushed, 200);
    EXPECT_TRUE(first.message);
    EXPECT_EQ(service.requests_to("POST", "/sync/changes").size(), 2u);  // the third batch waits

    service.clear_requests();
    const SyncSummary second = a.sync();
    EXPECT_FALSE(second.message);
    EXPECT_EQ(second.hostsPushed, 250);
    const auto pushes = service.requests_to("POST", "/sync/changes");
    ASSERT_EQ(pushes.size(), 2u);  // 200 and 50
    EXPECT_EQ(pushes[0].body.find("\"h000\""), std::string::npos);  // the first batch is not sent again

    b.sync();
    EXPECT_EQ(host_store_snapshot(*b.hosts).hosts.size(), 250u);  // what reached the feed
}

}  // namespace
}  // namespace caldrow::testing

namespace caldrow::testing {
namespace {

// B's clock stands a year ahead. What B changed carries B's stamp, but A's later renames, made
// through A's own commands, win on both machines; and A is told that a clock is off.
TEST_F(TwoMachines, AMachineAYearAheadDoesNotWinTheOtherMachinesLaterChanges) {
    constexpr std::int64_t kYear = 365 * 86'400'000LL;
    const std::int64_t now = now_millis();
    a.put(shared_workspace("w1", "One", now));
    a.put_host(host("h1", "web", now));
    a.sync();
    b.sync();
    ASSERT_EQ(b.get("w1")->name, "One");

    b.put(shared_workspace("w1", "B's", now + kYear));
    Host renamed_on_b = host_store_snapshot(*b.hosts).hosts.at("h1");
    renamed_on_b.label = "B's";
    renamed_on_b.updatedAt = now + kYear;
    b.put_host(renamed_on_b);
    EXPECT_FALSE(b.sync().clock_notice());
    const SyncSummary seen = a.sync();
    EXPECT_EQ(a.get("w1")->name, "B's");
    EXPECT_EQ(host_store_snapshot(*a.hosts).hosts.at("h1").label, "B's");
    ASSERT_TRUE(seen.clock_notice());
    EXPECT_EQ(*seen.clock_notice(), "This computer's clock or another's is off by about a year; sync may keep the "
                                    "wrong change. Check the date and time on each computer.");
    EXPECT_EQ(seen.to_json()["clockNotice"], *seen.clock_notice());

    ASSERT_TRUE(a.app.call("workspace_rename", {{"id", "w1"}, {"name", "A's"}}).ok);
    ASSERT_TRUE(a.app.call("host_update", {{"id", "h1"}, {"patch", {{"label", "A's"}}}}).ok);
    a.sync();
    b.sync();
    a.sync();
    for (auto* machine : {&a, &b}) {
        SCOPED_TRACE(machine->device);
        EXPECT_EQ(machine->get("w1")->name, "A's");
        EXPECT_EQ(host_store_snapshot(*machine->hosts).hosts.at("h1").label, "A's");
    }
    // And B's next change, a moment later by its clock, wins again as it should.
    Workspace again = *b.get("w1");
    again.name = "B's again";
    again.updatedAt = std::max(now_millis(), now + 2) + kYear;
    b.put(again);
    b.sync();
    a.sync();
    EXPECT_EQ(a.get("w1")->name, "B's again");
}

}  // namespace
}  // namespace caldrow::testing
