/*
 * Pins down the text that hosts.json is written as, what the reader accepts, and how a store is
 * loaded and changed. The HostsFile tests work on text and JSON values in memory: store_file_text
 * writes, parse_store_file reads, and the two have to round-trip. parse_store_file refuses a text
 * with any bad record, while load_host_store keeps the readable records and moves the damaged file
 * aside. The HostStoreLoad tests run against a real file in a temporary folder and compare the
 * store, the file and any set-aside copies afterwards.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include <nlohmann/json.hpp>

#include "hosts/store.h"
#include "support/long_path.h"
#include "support/temp_home.h"
#include "support/test_files.h"

namespace caldrow {
namespace {

namespace fs = std::filesystem;
using testing::corrupt_copies;
using testing::read_text;
using testing::TempDir;
using testing::write_text;

// Sets a few members and leaves the others at their defaults. The exact text expected further down
// spells those defaults out, so a changed default in Host shows up there.
Host make_host(std::string id, std::int64_t created) {
    Host h;
    h.id = std::move(id);
    h.label = "L";
    h.hostname = "example.org";
    h.createdAt = created;
    return h;
}

TEST(HostsFile, AnEmptyStoreIsOneMemberAndNoLineEnd) {
    // Empty groups, forwards and sync notes are left out, but hosts is written even when empty.
    EXPECT_EQ(store_file_text({}), "{\n  \"hosts\": []\n}");
}

TEST(HostsFile, WritesMembersInOrderWithTheOmissionRulesAndSortsByCreationThenId) {
    HostsFile file;
    // Both hosts have the same creation time and b is put in first, so the id has to break the
    // tie. The position of 9 on a has no say in the file's order.
    Host b = make_host("b", 5), a = make_host("a", 5);
    a.position = 9;
    a.identityKey = KeyRef{std::nullopt, "work"};
    a.mergedIds = {"old"};
    a.targetUnconfirmed = true;
    a.updatedAt = 7;
    file.hosts = {b, a};
    // Both groups have position 1 and Z is put in first, so the name decides and A is written
    // before Z.
    file.groups = {{"Z", std::nullopt, 1, std::nullopt}, {"A", "#fff", 1, 3}};
    file.sync.excluded["x"] = 1;
    const std::string text = store_file_text(file);
    EXPECT_LT(text.find("\"id\": \"a\""), text.find("\"id\": \"b\""));
    EXPECT_LT(text.find("\"name\": \"A\""), text.find("\"name\": \"Z\""));
    // An unset member is written in one of two ways. Members such as group and os appear as null,
    // while updatedAt, identityKey, mergedIds and targetUnconfirmed are left out, so syncLocal
    // follows createdAt directly and ends the record.
    const std::string host_b =
        "    {\n      \"id\": \"b\",\n      \"label\": \"L\",\n      \"hostname\": \"example.org\",\n"
        "      \"port\": 22,\n      \"username\": \"\",\n      \"identityFile\": null,\n      \"jumpHost\": null,\n"
        "      \"group\": null,\n      \"os\": null,\n      \"color\": null,\n      \"tags\": [],\n"
        "      \"keepAlive\": true,\n      \"agentForward\": false,\n      \"x11Forward\": false,\n"
        "      \"compression\": false,\n      \"onConnectCommand\": null,\n      \"env\": [],\n"
        "      \"authMethod\": \"agent\",\n      \"certificateFile\": null,\n      \"position\": 0,\n"
        "      \"createdAt\": 5,\n      \"syncLocal\": false\n    }";
    EXPECT_NE(text.find(host_b), std::string::npos) << text;
    // When set, updatedAt goes between createdAt and syncLocal, and the other three follow
    // syncLocal. Inside identityKey an unset fingerprint is written as null and not left out.
    EXPECT_NE(text.find("\"updatedAt\": 7,\n      \"syncLocal\": false,\n      \"identityKey\": {\n"
                        "        \"fingerprint\": null,\n        \"name\": \"work\"\n      },\n"
                        "      \"mergedIds\": [\n        \"old\"\n      ],\n      \"targetUnconfirmed\": true"),
              std::string::npos)
        << text;
    // Sync comes last and holds just the map that has entries.
    EXPECT_NE(text.find("\"sync\": {\n    \"excluded\": {\n      \"x\": 1\n    }\n  }\n}"), std::string::npos);

    auto read = parse_store_file(text);
    ASSERT_TRUE(read.has_value()) << read.error().message;
    // Host a was second in the input and is first here, because the reader returns the hosts in
    // the file's order.
    EXPECT_EQ(read->hosts[0], a);
    // Writing what was read gives the same text, so loading and saving without a change doesn't
    // alter the file.
    EXPECT_EQ(store_file_text(*read), text);
}

TEST(HostsFile, ReaderFillsDefaultsAndRefusesWhatIsWrong) {
    // A null updatedAt reads the same as a missing one. The port in the list below gets no such
    // leniency: it may be absent, but null is refused.
    auto read = parse_store_file(R"({"hosts":[{"id":"h","label":"x","hostname":"y","createdAt":1,"updatedAt":null}]})");
    ASSERT_TRUE(read.has_value()) << read.error().message;
    const Host& h = read->hosts[0];
    EXPECT_EQ(h.port, 22);
    EXPECT_EQ(h.username, "");
    EXPECT_EQ(h.authMethod, "agent");
    EXPECT_TRUE(h.keepAlive);
    EXPECT_EQ(h.position, 0);
    EXPECT_EQ(h.updatedAt, std::nullopt);

    // One fault per text, so a failure points at a single rule. 70000 is past 65535, the highest
    // port number, and the last text is a complete object with something after it.
    for (const char* bad : {
             R"({"hosts":[{"id":"h","label":"x","hostname":"y"}]})",                         // no createdAt
             R"({"hosts":[{"id":"h","label":"x","hostname":"y","createdAt":1.5}]})",         // a fraction
             R"({"hosts":[{"id":"h","label":"x","hostname":"y","createdAt":1,"port":70000}]})",
             R"({"hosts":[{"id":"h","label":"x","hostname":"y","createdAt":1,"port":null}]})",
             R"({"hosts":[{"id":"h","id":"i","label":"x","hostname":"y","createdAt":1}]})",  // a key twice
             R"({"hosts":[]} x)",
         })
        EXPECT_FALSE(parse_store_file(bad).has_value()) << bad;
}

// A host with every member present, so that its object form lists all 26 values in order.
Host full_host(std::string id) {
    Host h = make_host(std::move(id), 3);
    h.port = 2222;
    h.username = "u";
    h.identityFile = "/k";
    h.jumpHost = "j";
    h.group = "G";
    h.tags = {"t"};
    h.keepAlive = false;
    h.env = {"A=1"};
    h.authMethod = "password";
    h.position = 4;
    // This member and the three set below are left out of the JSON when unset. Without them the
    // array form would come out shorter, and the values after a gap would move to the wrong index.
    h.updatedAt = 9;
    h.identityKey = KeyRef{"SHA256:x", "work"};
    h.mergedIds = {"old"};
    h.targetUnconfirmed = true;
    return h;
}

// The values of an object form, in its key order: the array form of the same record.
Json values_of(const Json& object) {
    // Depends on Json keeping members in the order they were added. If the keys were sorted, the
    // values would land in the wrong places.
    Json out = Json::array();
    for (const auto& [key, value] : object.items()) out.push_back(value);
    return out;
}

TEST(HostsFile, EveryRecordReadsAsAnObjectOrAsAnArrayOfItsValues) {
    const Host host = full_host("h1");
    Json host_object = host_to_json(host);
    Json host_array = values_of(host_object);
    // Index 23 counts from id at 0. A member added to Host before identityKey would shift this
    // index, and the ones used further down may shift too.
    host_array[23] = Json::array({"SHA256:x", "work"});  // the key reference as an array too
    ASSERT_EQ(host_array.size(), 26u);
    const Json group_array = Json::parse(R"(["G", "#fff", 2, 8])");
    const Json rule_array = Json::parse(R"(["r1", "h1", null, "local", {"localPort": 8080}, "web", 5])");
    // A value's place alone tells what it is: off comes first, deletedHosts second and excluded
    // fifth. The empty maps hold the places between and after them.
    const Json notes_array = Json::parse(R"([true, {"gone": 1}, {}, {}, {"here": 2}, {}])");
    Json objects = Json::parse(R"({"groups": [{"name": "G", "color": "#fff", "position": 2, "updatedAt": 8}],
        "forwards": [{"id": "r1", "hostId": "h1", "workspaceId": null, "kind": "local", "spec": {"localPort": 8080},
                      "label": "web", "updatedAt": 5}],
        "sync": {"off": true, "deletedHosts": {"gone": 1}, "excluded": {"here": 2}}})");
    objects["hosts"] = Json::array({host_object});
    Json arrays = Json::object();
    arrays["hosts"] = Json::array({host_array});
    arrays["groups"] = Json::array({group_array});
    arrays["forwards"] = Json::array({rule_array});
    arrays["sync"] = notes_array;
    // The array form goes all the way down: the file, its lists, their records and the sync notes.
    // The two false values have to be there, or the forwards and the notes would be read from the
    // wrong place.
    Json whole = Json::array({Json::array({host_array}), Json::array({group_array}), false, Json::array({rule_array}),
                              false, notes_array});

    struct Case {
        const char* name;
        Json file;
    } cases[] = {{"objects", objects}, {"arrays", arrays}, {"the whole file as an array", whole}};
    // The three spellings have to give the same data, so one set of checks serves them all, and
    // the case name in each message tells which one failed.
    for (const auto& c : cases) {
        auto read = parse_store_file(c.file.dump());
        ASSERT_TRUE(read.has_value()) << c.name << ": " << read.error().message;
        ASSERT_EQ(read->hosts.size(), 1u) << c.name;
        EXPECT_EQ(read->hosts[0], host) << c.name;
        EXPECT_EQ(read->groups, (std::vector<HostGroup>{{"G", "#fff", 2, 8}})) << c.name;
        ASSERT_EQ(read->forwards.size(), 1u) << c.name;
        // Compared as text, which checks the order of the members along with their values.
        EXPECT_EQ(forward_rule_to_json(read->forwards[0]).dump(),
                  R"({"id":"r1","hostId":"h1","workspaceId":null,"kind":"local","spec":{"localPort":8080},"label":"web","updatedAt":5})")
            << c.name;
        EXPECT_TRUE(read->sync.off) << c.name;
        EXPECT_EQ(read->sync.deletedHosts, (Tombstones{{"gone", 1}})) << c.name;
        EXPECT_EQ(read->sync.excluded, (Tombstones{{"here", 2}})) << c.name;
    }

    // Values missing at the end of an array take the defaults; a missing required one, or a
    // value too many, makes the record unreadable.
    Json up_to_created = Json::array();
    // Indexes 0 to 20 run from id to createdAt, the last required member, so these 21 values are
    // the shortest array that can be read.
    for (std::size_t i = 0; i <= 20; ++i) up_to_created.push_back(host_array[i]);
    auto shortened = read_host_from_value(up_to_created);
    ASSERT_TRUE(shortened.has_value()) << shortened.error().message;
    EXPECT_EQ(shortened->createdAt, 3);
    EXPECT_EQ(shortened->updatedAt, std::nullopt);
    EXPECT_FALSE(shortened->targetUnconfirmed);
    // The message gives the number of values found and the number a full record has, so adding a
    // member to Host changes this text.
    EXPECT_EQ(read_host_from_value(Json::array({"h", "x", "y"})).error().message,
              "invalid length 3, expected struct Host with 26 elements");
    Json too_long = host_array;
    too_long.push_back(1);
    EXPECT_EQ(read_host_from_value(too_long).error().message, "invalid length 27, expected struct Host with 26 elements");
    Json wrong_type = host_array;
    // Index 3 is the port. Text isn't converted to a number, even when it holds digits.
    wrong_type[3] = "22";
    EXPECT_FALSE(read_host_from_value(wrong_type).has_value());
}

TEST(HostsFile, TombstonesKeepFiveHundredDroppingTheOldest) {
    Tombstones map;
    // Fills the map to its limit with stamps from 1000 to 1499, so k0 is the oldest at first.
    for (int i = 0; i < 500; ++i) map["k" + std::to_string(i)] = 1000 + i;
    // k7 is already in the map, so the size stays at 500 and nothing is dropped. Its stamp goes
    // from 1007 back to 5, which makes it the oldest entry.
    record_tombstone(map, "k7", 5);
    EXPECT_EQ(map.size(), 500u);
    EXPECT_EQ(map["k7"], 5);
    // This would be entry 501, so the one with the lowest stamp has to go. That is k7 with 5, not
    // k0 with 1000: age is judged by the stamp and not by the key or the order of adding.
    record_tombstone(map, "new", 9999);
    EXPECT_EQ(map.size(), 500u);
    EXPECT_FALSE(map.contains("k7"));
}

TEST(HostsFile, OptionLikeValuesAreRefusedWithTheValueQuoted) {
    // The first argument is the name that the message opens with, so callers choose how the field
    // is called.
    EXPECT_EQ(refuse_option_like("jump host", "-oProxyCommand=x").error().message,
              "jump host may not begin with '-' (it would be parsed as an ssh option): \"-oProxyCommand=x\"");
    EXPECT_TRUE(refuse_option_like("jump host", "bastion").has_value());
}

class HostStoreLoad : public ::testing::Test {
protected:
    TempDir dir;
    fs::path file() const { return dir.path() / "hosts.json"; }
};

TEST_F(HostStoreLoad, NoFileStartsEmptyAndWritesNothing) {
    auto store = load_host_store(file());
    EXPECT_TRUE(host_store_list(*store).empty());
    EXPECT_FALSE(fs::exists(file()));
}

TEST_F(HostStoreLoad, DropsBadIdsAndKeepsTheLastOfTwoWithoutWriting) {
    // These records can all be parsed; the trouble is in their ids. The slash makes "a/b" invalid,
    // and of the two named dup the later one wins.
    const std::string text = R"({"hosts":[
        {"id":"dup","label":"first","hostname":"a","createdAt":1},
        {"id":"a/b","label":"slash","hostname":"a","createdAt":1},
        {"id":"dup","label":"second","hostname":"a","createdAt":1}]})";
    write_text(file(), text);
    auto store = load_host_store(file());
    auto hosts = host_store_list(*store);
    ASSERT_EQ(hosts.size(), 1u);
    EXPECT_EQ(hosts[0].label, "second");
    // The store now holds less than the file does, yet loading leaves the file as it was. Dropped
    // ids don't count as damage that moves it aside.
    EXPECT_EQ(read_text(file()), text);
}

TEST_F(HostStoreLoad, ARecordInArrayFormLoadsWithoutTheFileBeingMovedAside) {
    // The host array stops after createdAt and the group array after position, so the members
    // behind them take their defaults.
    write_text(file(), R"({"hosts":[{"id":"obj","label":"o","hostname":"a","createdAt":1},
                                     ["arr","a","b",2200,"u",null,null,null,null,null,[],true,false,false,false,null,[],"password",null,1,2]],
                          "groups":[["G",null,1]],"sync":{"deletedHosts":{"old":5}}})");
    ::testing::internal::CaptureStderr();
    auto store = load_host_store(file());
    // Nothing on stderr means that the array form isn't reported as damage.
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_TRUE(corrupt_copies(file()).empty());
    auto data = host_store_snapshot(*store);
    ASSERT_EQ(data.hosts.size(), 2u);
    EXPECT_EQ(data.hosts.at("arr").port, 2200);
    EXPECT_EQ(data.hosts.at("arr").authMethod, "password");
    EXPECT_EQ(data.groups.size(), 1u);
    EXPECT_EQ(data.sync.deletedHosts, (Tombstones{{"old", 5}}));
}

TEST_F(HostStoreLoad, OneUnreadableRecordCostsOnlyItselfAndTheFileIsMovedAside) {
    // Each list has one record that can't be read: a host without createdAt, a group without a
    // name and a rule with nothing but an id. Among the deletion notes, "odd" has text where a
    // number belongs. Both migrated flags are true here, so the checks for false below show that
    // loading resets them.
    write_text(file(), R"({"hosts":[{"id":"good","label":"g","hostname":"a","createdAt":1},
                                     {"id":"bad","label":"b","hostname":"a"},
                                     ["arr","a","b",22,"",null,null,null,null,null,[],true,false,false,false,null,[],"agent",null,0,2]],
                          "groups":[{"name":"G"},{"color":"#fff"},["H","#000",2]],"groupsMigrated":true,
                          "forwards":[{"id":"r1","hostId":"good","kind":"local","spec":null},{"id":"r2"},
                                      ["r3","arr",null,"dynamic",{"localPort":1080},null]],
                          "forwardsMigrated":true,
                          "sync":{"deletedHosts":{"gone":5,"odd":"x"},"excluded":{"here":6}}})");
    ::testing::internal::CaptureStderr();
    auto store = load_host_store(file());
    // Taken before the ASSERT lines, which can leave the test early. A capture still open at that
    // point would make gtest abort at the next CaptureStderr.
    const std::string err = ::testing::internal::GetCapturedStderr();
    auto hosts = host_store_list(*store);
    ASSERT_EQ(hosts.size(), 2u);
    EXPECT_EQ(hosts[0].id, "good");
    EXPECT_EQ(hosts[1].id, "arr");
    auto data = host_store_snapshot(*store);
    ASSERT_EQ(data.groups.size(), 2u);
    EXPECT_EQ(data.groups[0].name, "G");
    EXPECT_EQ(data.groups[1].name, "H");
    ASSERT_EQ(data.forwards.size(), 2u);
    EXPECT_EQ(data.forwards[0].id, "r1");
    // Rule r3 belongs to arr, the host that was kept in array form, so both the rule and its host
    // survive.
    EXPECT_EQ(data.forwards[1].id, "r3");
    // The deletion notes stay, so sync can't bring deleted hosts back.
    EXPECT_EQ(data.sync.deletedHosts, (Tombstones{{"gone", 5}}));
    EXPECT_EQ(data.sync.excluded, (Tombstones{{"here", 6}}));
    // The page's cached groups and rules are adopted again beside what was kept.
    EXPECT_FALSE(data.groupsMigrated);
    EXPECT_FALSE(data.forwardsMigrated);
    auto copies = corrupt_copies(file());
    ASSERT_EQ(copies.size(), 1u);
    // The message has to start with the path and end its reason before the name of the copy. The
    // reason in the parentheses isn't compared, so its wording may change.
    EXPECT_EQ(err.rfind("caldrow: couldn't read " + file().string() + " (", 0), 0u) << err;
    EXPECT_NE(err.find(") — moved to " + copies[0].string()), std::string::npos) << err;
}

TEST_F(HostStoreLoad, AFileThatCantBeMovedAsideBlocksEveryWrite) {
    // The folder is so deep that hosts.json can still be written there, as the next line does, but
    // moving it aside fails.
    const fs::path deep = testing::folder_too_deep_to_move_aside(dir.path(), "hosts.json") / "hosts.json";
    write_text(deep, "not json");
    ::testing::internal::CaptureStderr();
    auto store = load_host_store(deep);
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(store->write_blocked());
    // The message must not claim a move that didn't happen.
    EXPECT_EQ(err.find("moved to"), std::string::npos) << err;
    // Flips a flag so that there is something to write. An update that changes nothing leaves the
    // file alone anyway and would prove little here.
    auto changed = host_store_update(*store, [](HostData& d) -> Result<void> {
        d.groupsMigrated = true;
        return {};
    });
    EXPECT_EQ(changed.error().message, "The hosts weren't saved: " + deep.string() +
                                           " couldn't be read or moved aside, so it isn't being overwritten — move or "
                                           "fix it and restart Caldrow");
    // The unreadable text is still there for the user to repair, which is the point of blocking
    // writes.
    EXPECT_EQ(read_text(deep), "not json");
}

TEST_F(HostStoreLoad, LookupsFindMergedIdsAndRefuseInvalidIds) {
    Host h = make_host("main", 1);
    // The store has one record, main. A lookup of "older" goes through this list and returns main,
    // so an id from before a merge still finds its host.
    h.mergedIds = {"older"};
    HostData data;
    host_store_insert(data, h);
    HostStore store(file(), data, false);
    EXPECT_EQ(host_store_get(store, "older")->id, "main");
    EXPECT_FALSE(host_store_get(store, "").has_value());
    EXPECT_FALSE(host_store_get(store, "ma in").has_value());
    EXPECT_FALSE(host_store_get(store, std::string(129, 'a')).has_value());
}

TEST_F(HostStoreLoad, AChangeThatChangesNothingWritesNothingAndAFailedWriteKeepsTheData) {
    HostStore store(file(), {}, false);
    // The update succeeds although nothing is written: the data is the same before and after, and
    // so no file appears.
    ASSERT_TRUE(host_store_update(store, [](HostData&) -> Result<void> { return {}; }).has_value());
    EXPECT_FALSE(fs::exists(file()));
    fs::create_directory(file());  // a folder where the file goes: the write fails
    // The change itself succeeds and the write after it fails. The update then returns an error
    // and the new host is not in the store, so memory doesn't get ahead of the disk.
    auto changed = host_store_update(store, [](HostData& d) -> Result<void> {
        host_store_insert(d, make_host("x", 1));
        return {};
    });
    EXPECT_FALSE(changed.has_value());
    EXPECT_TRUE(host_store_list(store).empty());
}

}  // namespace
}  // namespace caldrow
