/*
 * Checks the snippet store from the commands down to the file on disk. Most tests prepare
 * snippets.json in a temporary home, then build a Harness, which loads the file as it is
 * constructed, and send it commands as the page would. Replies, the listing and the file's text
 * are compared to see that memory and disk agree, or differ just where a failed save says so. Two
 * tests use the store functions directly to reach states that are awkward to get through commands.
 * The rest covers damaged files, refused writes and the size limits.
 */
#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>

#include "snippets/store.h"
#include "support/harness.h"
#include "support/long_path.h"
#include "support/temp_home.h"
#include "support/test_files.h"

namespace caldrow {
namespace {

namespace fs = std::filesystem;
using testing::Harness;
using testing::TempHome;
using testing::corrupt_copies;
using testing::read_text;
using testing::write_text;

// "xxxxxxxx-xxxx-4xxx-yxxx-xxxxxxxxxxxx" in lower-case hexadecimal digits.
bool is_lower_uuid_v4(const std::string& id) {
    // The length is tested first, so that reading position 14 stays inside the string. That
    // position is the version digit: 8 digits, a dash, 4 digits and another dash come before it.
    if (id.size() != 36 || id[14] != '4') return false;
    for (std::size_t i = 0; i < id.size(); ++i) {
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        const char c = id[i];
        if (dash ? c != '-' : !((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    return true;
}

// Each test gets a fresh fixture and so an empty home. A test that needs a file at load has to
// write it before it builds its Harness.
class SnippetsTest : public ::testing::Test {
protected:
    TempHome home;
    fs::path file() const { return home.data_dir() / "snippets.json"; }
};

TEST_F(SnippetsTest, CreateTrimsAndDropsBlanksAndWritesTheFileByteForByte) {
    Harness h;
    // time() reads a coarse clock that can lag the one the store stamps with.
    const auto now_ms = [] {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::system_clock::now().time_since_epoch())
            .count();
    };
    const auto before = now_ms();
    auto reply = h.call("snippet_create", {{"input",
                                            {{"name", "  Build  "},
                                             {"command", "make -j4 "},
                                             {"description", "   "},
                                             {"tags", {"a", " ", "b "}},
                                             {"folder", ""}}}});
    // Adding 1 makes this an upper bound that is never reached: a snippet stamped in the same
    // millisecond as the second reading still compares as less.
    const auto after = now_ms() + 1;
    ASSERT_TRUE(reply.ok) << reply.value.dump();
    const Json& s = reply.value;
    const std::string id = s["id"];
    EXPECT_TRUE(is_lower_uuid_v4(id)) << id;
    EXPECT_EQ(s["name"], "Build");
    // The command is kept exactly as typed, trailing space included, while the name is trimmed.
    EXPECT_EQ(s["command"], "make -j4 ");
    EXPECT_TRUE(s["description"].is_null());
    // Blank tags are dropped, but the others aren't trimmed, so "b " keeps its space.
    EXPECT_EQ(s["tags"], Json({"a", "b "}));
    EXPECT_TRUE(s["folder"].is_null());
    EXPECT_EQ(s["favorite"], false);
    const std::int64_t created = s["createdAt"];
    EXPECT_GE(created, before);
    EXPECT_LT(created, after);

    // Pins the layout of the file: two spaces of indent, keys in a fixed order, nulls written out
    // and no newline at the end. The id and the time are the two values that vary, so they come
    // from the reply.
    const std::string expected = "{\n  \"snippets\": [\n    {\n      \"id\": \"" + id +
                                 "\",\n      \"name\": \"Build\",\n      \"command\": \"make -j4 \",\n"
                                 "      \"description\": null,\n      \"tags\": [\n        \"a\",\n        \"b \"\n"
                                 "      ],\n      \"folder\": null,\n      \"favorite\": false,\n"
                                 "      \"createdAt\": " + std::to_string(created) + "\n    }\n  ]\n}";
    EXPECT_EQ(read_text(file()), expected);
    // Commands can hold private text, so the file must be readable and writable by its owner
    // alone.
    EXPECT_EQ(fs::status(file()).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);

    // The reply and the listing show the same record, keys in file order.
    auto list = h.call("snippet_list");
    ASSERT_TRUE(list.ok);
    ASSERT_EQ(list.value.size(), 1u);
    EXPECT_EQ(list.value[0].dump(), s.dump());
}

TEST_F(SnippetsTest, CreateRefusesABlankNameWithoutTouchingTheFile) {
    Harness h;
    auto reply = h.call("snippet_create", {{"input", {{"name", " \t "}, {"command", "ls"}}}});
    EXPECT_EQ(reply.error(), "Snippet name cannot be empty");
    // Neither starting up nor a refused command creates the file.
    EXPECT_FALSE(fs::exists(file()));

    // Unlike the name, the command may be empty. Tags, description and folder are left out here,
    // so they are optional.
    auto empty_command = h.call("snippet_create", {{"input", {{"name", "nothing"}, {"command", ""}}}});
    ASSERT_TRUE(empty_command.ok);
    EXPECT_EQ(empty_command.value["command"], "");
}

TEST_F(SnippetsTest, UpdateAppliesThePatchRules) {
    Harness h;
    auto created = h.call("snippet_create", {{"input",
                                              {{"name", "one"},
                                               {"command", "echo 1"},
                                               {"description", "first"},
                                               {"tags", {"x"}},
                                               {"folder", "f"}}}});
    ASSERT_TRUE(created.ok);
    const std::string id = created.value["id"];

    // An empty patch changes nothing but still rewrites the file.
    fs::remove(file());
    auto same = h.call("snippet_update", {{"id", id}, {"patch", Json::object()}});
    ASSERT_TRUE(same.ok);
    EXPECT_EQ(same.value.dump(), created.value.dump());
    EXPECT_TRUE(fs::exists(file()));

    // Absent keeps, null keeps name/command/tags/favorite and clears description/folder.
    auto patched = h.call("snippet_update", {{"id", id},
                                             {"patch",
                                              {{"name", nullptr},
                                               {"tags", nullptr},
                                               {"folder", nullptr},
                                               {"favorite", true},
                                               {"command", "  echo 2"}}}});
    ASSERT_TRUE(patched.ok) << patched.value.dump();
    // The null in the patch counts as "no change" here, whereas the null folder below is a real
    // value that clears the field.
    EXPECT_EQ(patched.value["name"], "one");
    EXPECT_EQ(patched.value["description"], "first");
    EXPECT_EQ(patched.value["tags"], Json({"x"}));
    EXPECT_TRUE(patched.value["folder"].is_null());
    EXPECT_EQ(patched.value["favorite"], true);
    EXPECT_EQ(patched.value["command"], "  echo 2");
    EXPECT_EQ(patched.value["createdAt"], created.value["createdAt"]);

    auto cleared = h.call("snippet_update",
                          {{"id", id}, {"patch", {{"description", nullptr}, {"tags", {"", "y", "  "}}, {"name", " two "}}}});
    // A patch follows the same clean-up as create: " two " is trimmed, and of the three tags just
    // "y" remains.
    ASSERT_TRUE(cleared.ok);
    EXPECT_TRUE(cleared.value["description"].is_null());
    EXPECT_EQ(cleared.value["tags"], Json({"y"}));
    EXPECT_EQ(cleared.value["name"], "two");

    // A blank name is refused before anything changes.
    auto blank = h.call("snippet_update", {{"id", id}, {"patch", {{"name", "  "}, {"favorite", false}}}});
    EXPECT_EQ(blank.error(), "Snippet name cannot be empty");
    auto list = h.call("snippet_list");
    // The refused patch also set favorite to false. It is still true, so the name is checked
    // before other fields are applied.
    EXPECT_EQ(list.value[0]["favorite"], true);
    EXPECT_NE(read_text(file()).find("\"name\": \"two\""), std::string::npos);
}

TEST_F(SnippetsTest, IdsAreCheckedBeforeTheyAreLookedUp) {
    Harness h;
    // 128 characters is the longest id that is accepted. The pair sits on both sides of that
    // limit: the first gets as far as the lookup and is unknown, the second is refused as invalid.
    const std::string id128(128, 'a');
    const std::string id129(129, 'a');
    struct Case {
        std::string command;
        Json args;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"snippet_update", {{"id", "nope"}, {"patch", Json::object()}}, "unknown snippet: nope"},
        {"snippet_update", {{"id", id128}, {"patch", Json::object()}}, "unknown snippet: " + id128},
        {"snippet_update", {{"id", "a/b"}, {"patch", Json::object()}}, "invalid snippet id: \"a/b\""},
        {"snippet_update", {{"id", id129}, {"patch", Json::object()}}, "invalid snippet id: \"" + id129 + "\""},
        {"snippet_delete", {{"id", "x\"y"}}, "invalid snippet id: \"x\\\"y\""},
        {"snippet_delete", {{"id", ""}}, "invalid snippet id: \"\""},
    };
    // An id that breaks the rule is quoted in its message with JSON escapes, so x"y shows as
    // "x\"y"; a well-formed but unknown one is shown bare.
    for (const auto& c : cases) {
        EXPECT_EQ(h.call(c.command, c.args).error(), c.error) << c.args.dump();
    }
    EXPECT_FALSE(fs::exists(file()));
}

TEST_F(SnippetsTest, ArgumentsOfTheWrongShapeAreRefusedByTheCommandLayer) {
    Harness h;
    struct Case {
        std::string command;
        Json args;
        std::string error;
    };
    // The texts are compared word for word, so a change in wording has to be made here as well.
    // Create may leave tags out but refuses null for them, although a patch accepts null. No
    // snippet "a" exists, yet the update cases complain about the patch, so shapes are checked
    // before the id is looked up.
    const std::vector<Case> cases = {
        {"snippet_create", Json::object(), "command snippet_create missing required key input"},
        {"snippet_create", {{"input", {{"name", 5}, {"command", "x"}}}},
         "invalid args `input` for command `snippet_create`: invalid type: integer `5`, expected a string"},
        {"snippet_create", {{"input", {{"command", "x"}}}},
         "invalid args `input` for command `snippet_create`: missing field `name`"},
        {"snippet_create", {{"input", {{"name", "n"}, {"command", "x"}, {"tags", nullptr}}}},
         "invalid args `input` for command `snippet_create`: invalid type: null, expected a sequence"},
        {"snippet_create", {{"input", "text"}},
         "invalid args `input` for command `snippet_create`: invalid type: string \"text\", expected struct SnippetInput"},
        {"snippet_update", {{"id", "a"}, {"patch", {{"favorite", "yes"}}}},
         "invalid args `patch` for command `snippet_update`: invalid type: string \"yes\", expected a boolean"},
        {"snippet_update", {{"id", "a"}}, "command snippet_update missing required key patch"},
        {"snippet_update", {{"id", "a"}, {"patch", 5}},
         "invalid args `patch` for command `snippet_update`: invalid type: integer `5`, expected struct SnippetPatch"},
        {"snippet_update", {{"id", "a"}, {"patch", {{"description", 1}}}},
         "invalid args `patch` for command `snippet_update`: invalid type: integer `1`, expected a string"},
        {"snippet_delete", {{"id", nullptr}},
         "invalid args `id` for command `snippet_delete`: invalid type: null, expected a string"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(h.call(c.command, c.args).error(), c.error) << c.args.dump();
    }
    // None of the refused calls got as far as a save.
    EXPECT_FALSE(fs::exists(file()));
}

TEST_F(SnippetsTest, DeleteRemovesAndAnUnknownIdStillRewritesTheFile) {
    Harness h;
    auto created = h.call("snippet_create", {{"input", {{"name", "n"}, {"command", "c"}}}});
    ASSERT_TRUE(created.ok);
    auto deleted = h.call("snippet_delete", {{"id", created.value["id"]}});
    ASSERT_TRUE(deleted.ok);
    // A successful delete answers with null, not with the removed record.
    EXPECT_TRUE(deleted.value.is_null());
    EXPECT_EQ(read_text(file()), "{\n  \"snippets\": []\n}");

    fs::remove(file());
    // Deleting an unknown id succeeds, while updating one is an error. The file was removed just
    // before, so finding it again shows that this delete saved too.
    EXPECT_TRUE(h.call("snippet_delete", {{"id", "unknown"}}).ok);
    EXPECT_EQ(read_text(file()), "{\n  \"snippets\": []\n}");
    EXPECT_EQ(h.call("snippet_list").value, Json::array());
}

TEST_F(SnippetsTest, LoadTakesRecordsAsTheyStandWithDefaultsAndLaterDuplicatesWinning) {
    // Has to be on disk before the Harness is built. Unknown keys, untrimmed names, missing
    // optional fields and a repeated id are all accepted at load.
    write_text(file(), R"({"other": 1, "snippets": [
        {"id": "b", "name": " untrimmed ", "command": "2", "createdAt": 5, "extra": true},
        {"id": "a", "name": "first a", "command": "1", "createdAt": 5},
        {"id": "bad/id", "name": "kept", "command": "3", "createdAt": 1, "tags": ["t"], "favorite": true},
        {"id": "a", "name": "second a", "command": "1b", "createdAt": 7, "description": "d", "folder": null}
    ]})");
    Harness h;
    auto list = h.call("snippet_list");
    ASSERT_TRUE(list.ok);
    // Four records give three, since the second "a" replaces the first. The list is sorted by
    // creation time: bad/id at 1, b at 5, and a at 7, the time of its later record.
    ASSERT_EQ(list.value.size(), 3u);
    EXPECT_EQ(list.value[0]["id"], "bad/id");
    EXPECT_EQ(list.value[0]["favorite"], true);
    EXPECT_EQ(list.value[1]["id"], "b");
    // Trimming belongs to create and update; the load leaves a name as it finds it.
    EXPECT_EQ(list.value[1]["name"], " untrimmed ");
    EXPECT_EQ(list.value[1]["tags"], Json::array());
    EXPECT_TRUE(list.value[1]["description"].is_null());
    EXPECT_EQ(list.value[1]["favorite"], false);
    EXPECT_EQ(list.value[2]["name"], "second a");
    // Unknown keys aren't carried along, so the next save would write the record without them.
    EXPECT_FALSE(list.value[1].contains("extra"));
    // A loaded id outside the rule is listed but can't be edited.
    EXPECT_EQ(h.call("snippet_delete", {{"id", "bad/id"}}).error(), "invalid snippet id: \"bad/id\"");
    // Oddities of this kind aren't damage, so the file stays in its place.
    EXPECT_TRUE(corrupt_copies(file()).empty());
}

TEST_F(SnippetsTest, EqualCreationTimesAreListedInIdOrder) {
    // The records stand in reverse order, so a listing that simply kept file order would fail. Ids
    // compare as text, which puts "a" before "ab" and "ab" before "b".
    write_text(file(), R"({"snippets": [
        {"id": "b", "name": "b", "command": "", "createdAt": 5},
        {"id": "ab", "name": "ab", "command": "", "createdAt": 5},
        {"id": "a", "name": "a", "command": "", "createdAt": 5}
    ]})");
    Harness h;
    auto list = h.call("snippet_list");
    ASSERT_EQ(list.value.size(), 3u);
    EXPECT_EQ(list.value[0]["id"], "a");
    EXPECT_EQ(list.value[1]["id"], "ab");
    EXPECT_EQ(list.value[2]["id"], "b");
}

TEST_F(SnippetsTest, ADamagedFileIsMovedAsideAndTheNextSaveWritesBesideIt) {
    struct Case {
        std::string text;
        std::size_t kept;  // the records that still read on their own
    };
    // Damage ranges from one bad field to no JSON at all. A time of 1.0 is refused because it
    // isn't an integer, and null isn't accepted for favorite or tags, though leaving them out is
    // fine.
    const std::vector<Case> damaged = {
        {R"({"snippets": [{"id": "a", "name": "n", "command": "c"}]})", 0},  // no createdAt
        {R"({"snippets": [{"id": "a", "name": "n", "command": "c", "createdAt": 1, "favorite": null}]})", 0},
        {R"({"snippets": [{"id": "a", "name": "n", "command": "c", "createdAt": 1.0}]})", 0},
        {R"({"snippets": [{"id": "a", "name": "n", "command": "c", "createdAt": 1, "tags": null}]})", 0},
        // Of a key given twice the salvage keeps the later value.
        {R"({"snippets": [{"id": "a", "id": "b", "name": "n", "command": "c", "createdAt": 1}]})", 1},
        {R"({"snippets": []} {})", 0},
        {R"({"snippet": []})", 0},
        {"", 0},
    };
    for (const auto& [text, kept] : damaged) {
        // A home for each case, so that the search for moved files below finds one and not those
        // of earlier cases.
        TempHome fresh;
        const fs::path path = fresh.data_dir() / "snippets.json";
        write_text(path, text);
        // The load happens between this reading and the next one, which bounds the time that can
        // appear in the moved file's name.
        const std::time_t before = std::time(nullptr);
        ::testing::internal::CaptureStderr();
        // Building the Harness loads the file. What that prints to stderr is captured and dropped,
        // to keep the test output readable.
        Harness h;
        ::testing::internal::GetCapturedStderr();
        const std::time_t after = std::time(nullptr);
        // A record that could be salvaged is listed, but the file is moved aside all the same, so
        // the original text isn't lost.
        EXPECT_EQ(h.call("snippet_list").value.size(), kept) << text;
        EXPECT_FALSE(fs::exists(path)) << text;

        auto moved = corrupt_copies(fresh.data_dir() / "snippets.json");
        ASSERT_EQ(moved.size(), 1u) << text;
        // The quarantine name is the file's name, ".corrupt-" and the local time of the load.
        bool named_for_load_time = false;
        // The load may fall on either side of a second's change, so each second from before to
        // after is tried and one match is enough.
        for (std::time_t t = before; t <= after; ++t) {
            char stamp[32];
            std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", std::localtime(&t));
            named_for_load_time |= moved[0] == fs::path(path.string() + ".corrupt-" + stamp);
        }
        EXPECT_TRUE(named_for_load_time) << moved[0];
        // The file is moved as it was, byte for byte, so it can still be repaired by hand.
        EXPECT_EQ(read_text(moved[0]), text);

        ASSERT_TRUE(h.call("snippet_create", {{"input", {{"name", "n"}, {"command", "c"}}}}).ok);
        EXPECT_TRUE(fs::exists(path));
        // The save went to a new file at the old path and left the moved copy alone.
        EXPECT_EQ(read_text(moved[0]), text);
    }
}

TEST_F(SnippetsTest, AFolderInTheFilesPlaceIsMovedAsideToo) {
    // create_directories also makes snippets.json itself a folder, so there is something at the
    // path that can't be read as a file.
    fs::create_directories(file() / "inner");
    Harness h;
    EXPECT_EQ(h.call("snippet_list").value, Json::array());
    auto moved = corrupt_copies(file());
    ASSERT_EQ(moved.size(), 1u);
    // The folder is moved with its contents; nothing in it is deleted.
    EXPECT_TRUE(fs::is_directory(moved[0] / "inner"));
    EXPECT_TRUE(h.call("snippet_create", {{"input", {{"name", "n"}, {"command", "c"}}}}).ok);
    EXPECT_TRUE(fs::is_regular_file(file()));
}

// A damaged file that couldn't be moved aside at load is moved before the first save writes.
TEST_F(SnippetsTest, ADamagedFileLeftInPlaceIsMovedAsideBeforeTheFirstSave) {
    write_text(file(), "damaged");
    // Built by hand because an ordinary load would have moved the file already. The flag tells the
    // store that what lies at its path is still the damaged file.
    SnippetStore store(file(), {}, /*damaged=*/true);
    Snippet s;
    s.id = "a";
    s.name = "n";
    // save_snippet_store takes the complete list to write, not a change to it.
    ASSERT_TRUE(save_snippet_store(store, {s}).has_value());
    auto moved = corrupt_copies(file());
    ASSERT_EQ(moved.size(), 1u);
    EXPECT_EQ(read_text(moved[0]), "damaged");
    EXPECT_NE(read_text(file()).find("\"id\": \"a\""), std::string::npos);

    // Once moved, later saves just write.
    ASSERT_TRUE(save_snippet_store(store, {}).has_value());
    // The count stays at 1: the file now in place is a good one, and moving that aside as well
    // would give a second copy.
    EXPECT_EQ(corrupt_copies(file()).size(), 1u);
}

// A damaged file that can't be moved at all is never replaced by a save.
TEST_F(SnippetsTest, ADamagedFileThatCannotBeMovedAsideIsNotOverwritten) {
    const fs::path path = testing::folder_too_deep_to_move_aside(home.path(), "snippets.json") / "snippets.json";
    write_text(path, "damaged");
    // The load can neither read the file nor move it, so the store starts empty and remembers that
    // its path is blocked.
    auto store = load_snippet_store(path);
    EXPECT_TRUE(store->copy_all().empty());
    // The store is empty, so writing now would replace the user's damaged file with an empty list.
    auto refused = save_snippet_store(*store, {});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message,
              "The snippet wasn't saved: " + path.string() + " couldn't be read or moved aside, so it isn't being overwritten — move or fix it and "
                              "restart Caldrow");
    EXPECT_EQ(read_text(path), "damaged");
}

TEST_F(SnippetsTest, AFailedSaveLeavesTheStoreAsTheCommandSays) {
    Harness h;
    auto kept = h.call("snippet_create", {{"input", {{"name", "kept"}, {"command", "c"}}}});
    ASSERT_TRUE(kept.ok);
    // The writer refuses to write through a link: create fails and adds nothing; update keeps
    // its change in memory.
    const fs::path elsewhere = home.path() / "elsewhere.json";
    // The link's target has known content, so the last check of this test can tell whether
    // something was written through the link.
    write_text(elsewhere, "{}");
    fs::remove(file());
    fs::create_symlink(elsewhere, file());
    auto created = h.call("snippet_create", {{"input", {{"name", "lost"}, {"command", "c"}}}});
    EXPECT_EQ(created.error(), "The snippet wasn't saved: " + file().string() + " is a symlink — not writing through it");
    // The new snippet is taken out of memory again, which leaves "kept" alone.
    EXPECT_EQ(h.call("snippet_list").value.size(), 1u);

    auto updated = h.call("snippet_update", {{"id", kept.value["id"]}, {"patch", {{"name", "renamed"}}}});
    EXPECT_FALSE(updated.ok);
    // After a failed update the listing runs ahead of the disk. This holds for a failed write; a
    // change refused for its size isn't kept, as the next tests show.
    EXPECT_EQ(h.call("snippet_list").value[0]["name"], "renamed");
    EXPECT_EQ(read_text(elsewhere), "{}");
}

TEST_F(SnippetsTest, ASnippetTooLargeToLoadBackIsRefusedAndTakesNothingWithIt) {
    Harness h;
    auto small = h.call("snippet_create", {{"input", {{"name", "small"}, {"command", "ls"}}}});
    ASSERT_TRUE(small.ok);
    const std::string before = read_text(file());

    // 4u << 20 is 4,194,304 bytes, four times what one snippet may take. The message gives the
    // snippet's size in whole MiB.
    const std::string pasted(4u << 20, 'x');
    auto created = h.call("snippet_create", {{"input", {{"name", "big"}, {"command", pasted}}}});
    EXPECT_EQ(created.error(), "A snippet can be at most 1 MiB; this one is 4 MiB — shorten its command or description");
    // An update passes the same size check as a create, so a small snippet can't grow past the
    // limit later.
    auto updated = h.call("snippet_update", {{"id", small.value["id"]}, {"patch", {{"description", pasted}}}});
    EXPECT_EQ(updated.error(), "A snippet can be at most 1 MiB; this one is 4 MiB — shorten its command or description");

    EXPECT_EQ(read_text(file()), before);
    auto listed = h.call("snippet_list").value;
    ASSERT_EQ(listed.size(), 1u);
    // The refused text isn't kept in memory either, where it would make later saves fail.
    EXPECT_TRUE(listed[0]["description"].is_null());
}

TEST_F(SnippetsTest, AFileAtTheLoadCapTakesNoMoreAndStillLoadsWhole) {
    // Nearly 32 MiB of snippets, each within its own limit: the file the load reads back whole.
    std::vector<Snippet> records;
    for (int i = 0; i < 32; ++i) {
        Snippet s;
        s.id = "s" + std::to_string(i);
        s.name = s.id;
        // With a limit of 1 MiB, 31 commands of 1,048,476 bytes and one of 1,000,000 come to
        // 33,502,756 bytes. The cap of 32 MiB is 33,554,432, so about 50 KB remain, less what the
        // other fields and the layout take.
        s.command = std::string(i < 31 ? kSnippetLimit - 100 : 1'000'000, 'c');
        // Rising times fix the order of the listing, so "s31" is found at index 31 below. With
        // equal times the ids would decide, and "s10" would come before "s2".
        s.createdAt = i;
        records.push_back(std::move(s));
    }
    // Uses the store's own writer, so the size measured here is the size a save would produce.
    write_text(file(), snippets_file_text(records));
    ASSERT_LT(fs::file_size(file()), 32u << 20);
    const std::string full = read_text(file());

    Harness h;
    ASSERT_EQ(h.call("snippet_list").value.size(), 32u);
    // Half a MiB is fine for one snippet but more than the file has left, so the refusal must come
    // from the file's cap.
    const std::string half(512 * 1024, 'h');
    auto refused = h.call("snippet_create", {{"input", {{"name", "one more"}, {"command", half}}}});
    ASSERT_FALSE(refused.ok);
    EXPECT_EQ(refused.error(), "The snippet wasn't saved: " + file().string() +
                                   " would grow past 32 MiB, the most Caldrow reads back — delete or shorten some first");
    EXPECT_EQ(h.call("snippet_list").value.size(), 32u);
    EXPECT_EQ(read_text(file()), full);

    // An update that would take the file past the cap is taken back: the store doesn't keep what
    // every later save would refuse again.
    const std::size_t past = 1'000'000 + (32u << 20) - full.size() + 100;
    ASSERT_LT(past + 300, kSnippetLimit);  // the record itself fits
    auto grown = h.call("snippet_update", {{"id", "s31"}, {"patch", {{"command", std::string(past, 'g')}}}});
    ASSERT_FALSE(grown.ok);
    EXPECT_TRUE(grown.error().starts_with("The snippet wasn't saved: ")) << grown.error();
    // The old command is back in memory, unlike after the failed write through a link.
    EXPECT_EQ(h.call("snippet_list").value[31]["command"].get<std::string>().size(), 1'000'000u);
    // This small snippet fits into the space that is left. Had the oversized update stayed in
    // memory, the save would have been over the cap and failed as well.
    ASSERT_TRUE(h.call("snippet_create", {{"input", {{"name", "tiny"}, {"command", "ls"}}}}).ok);

    // A second Harness reads the same file from disk: the 32 records and "tiny" make 33. The null
    // load issue confirms that a file this close to the cap is still taken whole.
    Harness again;
    EXPECT_EQ(again.call("snippet_list").value.size(), 33u);
    EXPECT_TRUE(again.call("snippet_load_issue").value.is_null());
}

}  // namespace
}  // namespace caldrow
