/*
 * Runs the workspace commands for entries removed here or marked as deleted elsewhere. Each test
 * puts records or bookkeeping into the store through a saved change, then calls a command by its
 * name. It compares the reply with the store in memory, and in places with the file read back from
 * disk, since a change has to reach both.
 */
#include "fixture.h"

namespace caldrow {
namespace {

using Elsewhere = WorkspaceFixture;

void set_bookkeeping(WorkspaceStore& store, const std::function<void(Bookkeeping&)>& edit) {
    ASSERT_TRUE(change_workspaces_and_bookkeeping(store, [&](WorkspaceMap&, Bookkeeping& b) -> Result<void> {
        edit(b);
        return {};
    }));
}

TEST_F(Elsewhere, RemovedHereListsNewestFirstThenById) {
    EXPECT_EQ(h.call("workspace_removed_here").value, Json::array());
    set_bookkeeping(store, [](Bookkeeping& b) {
        // Put in out of order, with "a" and "d" sharing the time 2000, so the expected b, a, d, c
        // shows that the id breaks a tie.
        b.excluded["c"] = {"C", 1000};
        b.excluded["b"] = {"B", 3000};
        b.excluded["a"] = {"A", 2000};
        b.excluded["d"] = {"D", 2000};
    });
    EXPECT_EQ(h.call("workspace_removed_here").value,
              Json::parse(R"([{"id":"b","name":"B","at":3000},{"id":"a","name":"A","at":2000},)"
                          R"({"id":"d","name":"D","at":2000},{"id":"c","name":"C","at":1000}])"));
}

TEST_F(Elsewhere, FollowAgainTakesTheIdOutAndAsksForARepull) {
    set_bookkeeping(store, [](Bookkeeping& b) { b.excluded["a"] = {"A", 1}; });
    // With the file gone, any save would bring it back, so its absence after the call for "nope"
    // proves that nothing was written.
    std::filesystem::remove(file());
    EXPECT_TRUE(h.call("workspace_follow_again", {{"id", "nope"}}).value.is_null());
    EXPECT_FALSE(std::filesystem::exists(file()));  // nothing to do: nothing written
    auto reply = h.call("workspace_follow_again", {{"id", "a"}});
    ASSERT_TRUE(reply.ok);
    EXPECT_TRUE(reply.value.is_null());
    EXPECT_TRUE(on_disk().bookkeeping.repull);
    EXPECT_TRUE(on_disk().bookkeeping.excluded.empty());
    std::lock_guard lock(store.bookkeeping_lock);
    EXPECT_TRUE(store.bookkeeping.repull);
}

TEST_F(Elsewhere, ForgetRemovesOnlyMarkedWorkspaces) {
    Workspace marked = make_workspace("m", "M");
    marked.deletedElsewhereAt = 5;
    seed(marked);
    seed(make_workspace("u", "U"));
    EXPECT_EQ(h.call("workspace_forget_deleted", {{"id", "u"}}).value, false);
    EXPECT_EQ(h.call("workspace_forget_deleted", {{"id", "gone"}}).value, false);

    break_writes();
    auto failed = h.call("workspace_forget_deleted", {{"id", "m"}});
    EXPECT_FALSE(failed.ok);
    EXPECT_TRUE(find_workspace(store, "m"));
    // This leaves no file at all. The forget below writes it anew from memory, which is why "u" is
    // on disk again afterwards.
    mend_writes();

    EXPECT_EQ(h.call("workspace_forget_deleted", {{"id", "m"}}).value, true);
    EXPECT_EQ(listed_ids(), std::vector<std::string>{"u"});
    const StoreFile disk = on_disk();
    ASSERT_EQ(disk.workspaces.size(), 1u);
    EXPECT_TRUE(disk.bookkeeping.deleted.empty());
    EXPECT_TRUE(disk.bookkeeping.excluded.empty());
}

TEST_F(Elsewhere, KeepClearsTheMarkAndStaysUnshared) {
    Workspace marked = make_workspace("m", "M");
    marked.deletedElsewhereAt = 5;
    // An odd value to recognise at the end: keeping the workspace must not stamp it with a new
    // time.
    marked.updatedAt = 77;
    seed(marked);
    EXPECT_TRUE(h.call("workspace_keep_deleted", {{"id", "a/b"}}).value.is_null());
    EXPECT_TRUE(h.call("workspace_keep_deleted", {{"id", "nobody"}}).value.is_null());
    auto reply = h.call("workspace_keep_deleted", {{"id", "m"}});
    ASSERT_TRUE(reply.ok);
    EXPECT_FALSE(reply.value.contains("deletedElsewhereAt"));
    EXPECT_EQ(reply.value["syncShared"], false);
    EXPECT_EQ(find_workspace(store, "m")->updatedAt, 77);
    // Once kept, a late forget must not remove it.
    EXPECT_EQ(h.call("workspace_forget_deleted", {{"id", "m"}}).value, false);
    EXPECT_TRUE(find_workspace(store, "m"));
}

}  // namespace
}  // namespace caldrow
