/*
 * Runs the host commands by name through a harness, with JSON in and out, and checks the replies,
 * the error texts and what ends up in the store and in hosts.json. A test usually adds hosts with
 * create, changes stored records with edit where it needs state such as merged ids, and then calls
 * the command it is about. The commands and the direct reads and edits work on the HostStore held
 * by h.state, so a direct change is seen by the next call.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "hosts/store.h"
#include "support/harness.h"
#include "support/temp_home.h"
#include "support/test_files.h"

namespace caldrow {
namespace {

namespace fs = std::filesystem;
using testing::Harness;
using testing::TempHome;

class HostCommands : public ::testing::Test {
protected:
    // Declared before the harness, so it is set up first and torn down last. Keep this order, or
    // the harness would start before the temporary home exists.
    TempHome home;
    Harness h;
    fs::path file() const { return home.data_dir() / "hosts.json"; }

    Json create(Json input) {
        // EXPECT rather than ASSERT, because gtest's fatal checks return without a value and this
        // method must return one. After a failure the caller still gets the reply's value and goes
        // on.
        auto reply = h.call("host_create", {{"input", std::move(input)}});
        EXPECT_TRUE(reply.ok) << reply.value.dump();
        return reply.value;
    }
    // Changes the stored host directly, as the sync engine does.
    void edit(const std::string& id, const std::function<void(Host&)>& change) {
        // A failure here returns from edit but not from the test that called it. The id must be a
        // host's own id: at() throws for one that isn't a key of the map.
        ASSERT_TRUE(host_store_update(h.state.get<HostStore>(), [&](HostData& d) -> Result<void> {
                        change(d.hosts.at(id));
                        return {};
                    }).has_value());
    }
};

TEST_F(HostCommands, CreateCleansInputAndNumbersPositions) {
    Json a = create({{"label", " Web "}, {"hostname", "  web.example  "}, {"port", 0}, {"authMethod", "Password"},
                     {"tags", {"one", " ", " two "}}, {"env", {" A=1 ", "", "  "}}, {"jumpHost", " "}});
    EXPECT_EQ(a["id"].get<std::string>().size(), 36u);
    EXPECT_EQ(a["label"], "Web");
    EXPECT_EQ(a["hostname"], "web.example");
    // Port 0 counts as not set and becomes 22.
    EXPECT_EQ(a["port"], 22);
    // With its capital letter "Password" isn't taken as a method, and the host falls back to agent
    // instead of being refused.
    EXPECT_EQ(a["authMethod"], "agent");
    // Blank tags are dropped but the others keep their spaces, so " two " stays as typed. Env
    // entries are trimmed as well: " A=1 " becomes "A=1".
    EXPECT_EQ(a["tags"], Json({"one", " two "}));
    EXPECT_EQ(a["env"], Json({"A=1"}));
    EXPECT_TRUE(a["jumpHost"].is_null());
    EXPECT_EQ(a["createdAt"], a["updatedAt"]);
    EXPECT_EQ(a["position"], 1);
    EXPECT_EQ(create({{"label", "b"}, {"hostname", "b"}})["position"], 2);
    EXPECT_TRUE(fs::exists(file()));
    EXPECT_EQ(h.call("host_list").value.size(), 2u);
}

TEST_F(HostCommands, CreateRefusesEmptyAndOptionLikeValuesAndStoresNothing) {
    struct Case {
        Json input;
        std::string error;
    } cases[] = {
        {{{"label", "x"}, {"hostname", "   "}}, "Hostname cannot be empty"},
        {{{"label", "x"}, {"hostname", "-oProxyCommand=id"}},
         "hostname may not begin with '-' (it would be parsed as an ssh option): \"-oProxyCommand=id\""},
        {{{"label", "x"}, {"hostname", "h"}, {"username", " -l "}},
         "username may not begin with '-' (it would be parsed as an ssh option): \"-l\""},
        {{{"label", "x"}, {"hostname", "h"}, {"jumpHost", "-J"}},
         "jump host may not begin with '-' (it would be parsed as an ssh option): \"-J\""},
    };
    // The third case shows the order of steps: " -l " is trimmed first and then refused, and the
    // message quotes the trimmed value. Checked the other way round, a leading space would hide
    // the dash.
    for (const auto& c : cases) {
        auto reply = h.call("host_create", {{"input", c.input}});
        EXPECT_EQ(reply.error(), c.error);
    }
    // A missing field fails while the input is being read, so the message names the argument and
    // the command.
    EXPECT_EQ(h.call("host_create", {{"input", {{"label", "x"}}}}).error(),
              "invalid args `input` for command `host_create`: missing field `hostname`");
    EXPECT_FALSE(fs::exists(file()));
}

TEST_F(HostCommands, UpdateAppliesNullAbsentAndValuesAndMovesUpdatedAtOnlyOnChange) {
    Json a = create({{"label", "a"}, {"hostname", "a"}, {"group", "G"}, {"authMethod", "key"}, {"identityFile", "/k"}});
    const std::string id = a["id"];
    // An updatedAt of 1 is far from any current time, so the checks below can tell a kept stamp
    // from a new one.
    edit(id, [](Host& host) {
        host.identityKey = KeyRef{std::nullopt, "k"};
        host.updatedAt = 1;
        host.targetUnconfirmed = true;
        host.mergedIds = {"merged-1"};
    });
    const std::string before = testing::read_text(file());
    // Null for the label and an unknown authMethod both leave the old value in place. The patch
    // therefore changes nothing, the stamp stays 1 and the file keeps the same text.
    auto same = h.call("host_update", {{"id", id}, {"patch", {{"label", nullptr}, {"authMethod", "bogus"}}}});
    ASSERT_TRUE(same.ok) << same.value.dump();
    EXPECT_EQ(same.value["updatedAt"], 1);
    EXPECT_EQ(testing::read_text(file()), before);

    // The host is found through mergedIds, yet the reply carries its own id. Changing just the
    // label leaves the key reference alone and moves the stamp.
    auto kept = h.call("host_update", {{"id", "merged-1"}, {"patch", {{"label", "renamed"}}}});
    EXPECT_EQ(kept.value["id"], id);
    EXPECT_EQ(kept.value["identityKey"]["name"], "k");
    EXPECT_NE(kept.value["updatedAt"], 1);

    // For an optional field null means clear, so the group goes, unlike the label above. After the
    // switch from key to agent the key reference is gone too, and the target no longer counts as
    // unconfirmed.
    auto changed = h.call("host_update", {{"id", id}, {"patch", {{"group", nullptr}, {"hostname", "a"}, {"authMethod", "agent"}}}});
    EXPECT_TRUE(changed.value["group"].is_null());
    EXPECT_FALSE(changed.value.contains("identityKey"));
    EXPECT_FALSE(changed.value.contains("targetUnconfirmed"));

    EXPECT_EQ(h.call("host_update", {{"id", "a/b"}, {"patch", Json::object()}}).error(), "invalid host id: a/b");
    EXPECT_EQ(h.call("host_update", {{"id", "nobody"}, {"patch", Json::object()}}).error(), "unknown host: nobody");
}

TEST_F(HostCommands, DeleteTombstonesByWhereAndTakesTheRulesAlong) {
    const std::string synced = create({{"label", "s"}, {"hostname", "s"}})["id"];
    const std::string local = create({{"label", "l"}, {"hostname", "l"}, {"syncLocal", true}})["id"];
    // Two rules hang on the synced host and one on the local host, to show that what a rule leaves
    // behind depends on its host.
    for (auto [rule, host] : {std::pair{"r1", synced}, {"r2", synced}, {"r3", local}})
        ASSERT_TRUE(h.call("forward_rule_put", {{"rule", {{"id", rule}, {"hostId", host}, {"kind", "local"}, {"spec", nullptr}}}}).ok);

    ASSERT_TRUE(h.call("host_delete", {{"id", synced}, {"everywhere", true}}).ok);
    ASSERT_TRUE(h.call("host_delete", {{"id", local}, {"everywhere", true}}).ok);
    auto data = host_store_snapshot(h.state.get<HostStore>());
    EXPECT_TRUE(data.hosts.empty());
    EXPECT_TRUE(data.forwards.empty());
    EXPECT_TRUE(data.sync.deletedHosts.contains(synced));
    // A rule deleted along with its host gets the same stamp as the host.
    EXPECT_EQ(data.sync.deletedForwards.at("r1"), data.sync.deletedHosts.at(synced));
    EXPECT_TRUE(data.sync.deletedForwards.contains("r2"));
    // Even with everywhere set, a host marked syncLocal is noted as excluded, and its rule r3 gets
    // no deletion note.
    EXPECT_FALSE(data.sync.deletedForwards.contains("r3"));
    EXPECT_TRUE(data.sync.excluded.contains(local));

    // Deleting a host that isn't there succeeds, so a delete can be repeated. A badly formed id is
    // still an error.
    EXPECT_TRUE(h.call("host_delete", {{"id", "unknown"}, {"everywhere", false}}).ok);
    EXPECT_EQ(h.call("host_delete", {{"id", "a/b"}, {"everywhere", false}}).error(), "invalid host id: a/b");
}

TEST_F(HostCommands, ReorderNumbersTheGivenIdsAndSkipsUnknownOnes) {
    const std::string a = create({{"label", "a"}, {"hostname", "a"}})["id"];
    const std::string b = create({{"label", "b"}, {"hostname", "b"}})["id"];
    const std::string c = create({{"label", "c"}, {"hostname", "c"}})["id"];
    // Numbers come from the place in the list, and an unknown id uses up its place: c gets 1,
    // "nobody" takes up 2 and a gets 3. Host b isn't listed and keeps its 2, so the order is c, b,
    // a.
    auto reply = h.call("host_reorder", {{"ids", {c, "nobody", a}}});
    ASSERT_TRUE(reply.ok) << reply.value.dump();
    EXPECT_EQ(reply.value[0]["id"], c);
    EXPECT_EQ(reply.value[0]["position"], 1);
    EXPECT_EQ(reply.value[1]["id"], b);  // kept position 2
    EXPECT_EQ(reply.value[2]["id"], a);
    EXPECT_EQ(reply.value[2]["position"], 3);
    // An id of 129 characters fails the whole call, unlike the unknown id above, which is skipped.
    EXPECT_FALSE(h.call("host_reorder", {{"ids", {a, std::string(129, 'x')}}}).ok);
}

TEST_F(HostCommands, GroupsAreAdoptedOnceThenSavedWithTombstones) {
    ASSERT_TRUE(host_store_update(h.state.get<HostStore>(), [](HostData& d) -> Result<void> {
                    d.groups.push_back({"Home", std::nullopt, 1, 42});
                    return {};
                }).has_value());
    // Cached groups go first and stored ones are numbered after them: Work gets 1, and Home moves
    // from 1 to 2 with its stamp of 42 unchanged. " Work " equals Work once trimmed and is
    // dropped, as is the empty name.
    auto loaded = h.call("host_groups_load", {{"cached", {{{"name", "Work"}, {"color", "#f00"}}, {{"name", " Work "}}, {{"name", ""}}}}});
    ASSERT_TRUE(loaded.ok) << loaded.value.dump();
    EXPECT_EQ(loaded.value, Json::parse(R"([{"name":"Work","color":"#f00","position":1},
                                            {"name":"Home","color":null,"position":2,"updatedAt":42}])"));
    EXPECT_EQ(h.call("host_groups_load", {{"cached", Json::array()}}).value, loaded.value);

    // Home is left out of the list and named in removed, which leaves a tombstone. The saved Work
    // has a stamp, which the adopted one lacked.
    auto saved = h.call("host_groups_save", {{"groups", {{{"name", "Work"}, {"color", "#f00"}}}}, {"removed", {"Home"}}});
    ASSERT_TRUE(saved.ok) << saved.value.dump();
    ASSERT_EQ(saved.value.size(), 1u);
    EXPECT_TRUE(saved.value[0].contains("updatedAt"));
    EXPECT_TRUE(host_store_snapshot(h.state.get<HostStore>()).sync.deletedGroups.contains("Home"));
}

TEST_F(HostCommands, ConfirmTargetClearsTheFlagByOwnIdOnly) {
    const std::string id = create({{"label", "a"}, {"hostname", "a"}})["id"];
    edit(id, [](Host& host) {
        host.targetUnconfirmed = true;
        host.mergedIds = {"m"};
    });
    // host_update accepts a merged id, but here the same kind of id is unknown: a target has to be
    // confirmed under the host's own id.
    EXPECT_EQ(h.call("host_confirm_target", {{"id", "m"}}).error(), "unknown host: m");
    auto reply = h.call("host_confirm_target", {{"id", id}});
    EXPECT_FALSE(reply.value.contains("targetUnconfirmed"));
}

TEST_F(HostCommands, CopyIdBuildsTheVectorAndRefusesUnsafeInputs) {
    const fs::path ssh = home.path() / ".ssh";
    // Just the .pub half is written. The command is given the path without .pub and has to arrive
    // at this file.
    testing::write_text(ssh / "id_ed25519.pub", "ssh-ed25519 AAAA test");
    testing::write_text(ssh / "bad$name.pub", "x");
    testing::write_text(home.path() / "elsewhere.pub", "x");
    const std::string id = create({{"label", "a"}, {"hostname", "db.example"}, {"port", 2222}, {"username", "me"}, {"jumpHost", "bastion"}})["id"];
    auto reply = h.call("host_copy_id_argv", {{"id", id}, {"keyPath", (ssh / "id_ed25519").string()}});
    ASSERT_TRUE(reply.ok) << reply.value.dump();
    // Each option and its value are separate arguments, so no shell has to split them. The "--"
    // ends the options, so what follows is read as the destination.
    EXPECT_EQ(reply.value, Json({"/usr/bin/ssh-copy-id", "-i", (ssh / "id_ed25519.pub").string(), "-o",
                                 "StrictHostKeyChecking=accept-new", "-p", "2222", "-o", "ProxyJump=bastion", "--",
                                 "me@db.example"}));
    EXPECT_EQ(h.call("host_copy_id_argv", {{"id", id}, {"keyPath", (ssh / "bad$name.pub").string()}}).error(),
              "this key's file name can't be passed to ssh-copy-id safely: " + (ssh / "bad$name.pub").string());
    EXPECT_EQ(h.call("host_copy_id_argv", {{"id", id}, {"keyPath", (home.path() / "elsewhere.pub").string()}}).error(),
              "only keys in Caldrow's keys folder or ~/.ssh can be used");

    // A synced record skips the editor's checks; the command line checks again.
    edit(id, [](Host& host) { host.hostname = "db.example;touch x"; });
    EXPECT_FALSE(h.call("host_copy_id_argv", {{"id", id}, {"keyPath", (ssh / "id_ed25519").string()}}).ok);
    // Puts a valid hostname back, so the refusal below can't come from the hostname.
    edit(id, [](Host& host) {
        host.hostname = "db.example";
        host.targetUnconfirmed = true;
    });
    // The key path is no good either, yet the target error comes back, so that check runs first.
    // rfind with position 0 gives 0 only when the text starts this way; the rest of the message is
    // left open.
    EXPECT_EQ(h.call("host_copy_id_argv", {{"id", id}, {"keyPath", "/nonexistent"}}).error().rfind("target-unconfirmed: \"a\" now connects to me@db.example:2222 via bastion", 0), 0u);
}

}  // namespace
}  // namespace caldrow
