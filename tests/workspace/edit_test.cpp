/*
 * Runs the workspace commands and compares up to three views of the result: the reply, the store
 * in memory and the file on disk. Tests seed records through the fixture, call a command by name
 * with JSON arguments, then check that an accepted edit reached the store and that a refused one
 * left it as it was. Others make writes fail on purpose, or change the store from several threads
 * at once, to show that memory and file stay in step.
 */
#include <thread>

#include "fixture.h"
#include "workspace/name_check.h"

namespace caldrow {
namespace {

using Edits = WorkspaceFixture;

// The ESC byte followed by ] opens a terminal command and BEL closes it, so the name holds control
// bytes behind a harmless-looking start.
constexpr const char* kClipboardWrite = "Docs\x1b]52;c;cHduZWQ=\x07";

// Each row gives a command, its arguments and the exact error. Where a row has two faults, the
// expected text also fixes which check comes first.
TEST_F(Edits, ArgumentErrorsAreAnsweredBeforeAnythingRuns) {
    struct Case {
        std::string command;
        Json args;
        std::string error;
    };
    // This id is paired with a blank name below, and the id error is the one expected, so the id
    // is checked before the name.
    const std::string long_id(129, 'a');
    // Ids in the error texts are quoted and escaped, so a newline in an id shows as \n and cannot
    // break the message. In the name with \xC2\x9B, a control character in UTF-8, the literal is
    // split because a 2 directly after 9B would be read as part of the hex escape.
    const Case cases[] = {
        {"workspace_rename", Json::object(), "command workspace_rename missing required key id"},
        {"workspace_rename", {{"id", "a"}}, "command workspace_rename missing required key name"},
        {"workspace_rename", {{"id", 5}, {"name", "x"}},
         "invalid args `id` for command `workspace_rename`: invalid type: integer `5`, expected a string"},
        {"workspace_rename", {{"id", long_id}, {"name", " "}}, "invalid workspace id: \"" + long_id + "\""},
        {"workspace_rename", {{"id", "a"}, {"name", "  "}}, "Name cannot be empty"},
        {"workspace_rename", {{"id", "zz"}, {"name", "x"}}, "unknown workspace: zz"},
        // A name that would write to the clipboard from every prompt (OSC 52), or move the cursor.
        {"workspace_rename", {{"id", "a"}, {"name", kClipboardWrite}}, std::string(kNameControlRefusal)},
        {"workspace_rename", {{"id", "a"}, {"name", "A\nB"}}, std::string(kNameControlRefusal)},
        {"workspace_create", {{"name", kClipboardWrite}, {"agent", "claude"}, {"color", "c"}}, std::string(kNameControlRefusal)},
        {"workspace_update", {{"id", "a"}, {"patch", {{"name", "A \xC2\x9B" "2J"}}}}, std::string(kNameControlRefusal)},
        {"workspace_reorder", {{"ids", {"a", "b\"c"}}}, "invalid workspace id: \"b\\\"c\""},
        {"workspace_reorder", {{"ids", "a"}},
         "invalid args `ids` for command `workspace_reorder`: invalid type: string \"a\", expected a sequence"},
        {"workspace_set_shared", {{"id", "a"}, {"shared", "yes"}},
         "invalid args `shared` for command `workspace_set_shared`: invalid type: string \"yes\", expected a boolean"},
        {"workspace_set_shared", {{"id", "zz"}, {"shared", true}}, "unknown workspace: zz"},
        {"workspace_set_folder", {{"id", "a"}, {"path", " \t"}}, "Choose a folder."},
        {"workspace_set_folder", {{"id", "a.b"}, {"path", "/x"}}, "invalid workspace id: \"a.b\""},
        {"workspace_get_env_vars", {{"id", "a.b"}}, "invalid workspace id: \"a.b\""},
        {"workspace_update", {{"id", "a"}}, "command workspace_update missing required key patch"},
        {"workspace_update", {{"id", "a"}, {"patch", {{"name", 3}}}},
         "invalid args `patch` for command `workspace_update`: invalid type: integer `3`, expected a string"},
        {"workspace_update", {{"id", "a"}, {"patch", {{"envVars", {{"A", 1}}}}}},
         "invalid args `patch` for command `workspace_update`: invalid type: integer `1`, expected a string"},
        {"workspace_update", {{"id", "zz"}, {"patch", Json::object()}}, "unknown workspace: zz"},
        {"workspace_follow_again", {{"id", "a/b"}}, "invalid workspace id: \"a/b\""},
        {"workspace_forget_deleted", {{"id", "a/b"}}, "invalid workspace id: \"a/b\""},
        {"workspace_trash_purge", {{"id", "a\nb"}}, "invalid workspace id: \"a\\nb\""},
        {"workspace_restore", {{"id", ""}}, "invalid workspace id: \"\""},
        {"workspace_duplicate", {{"id", "zz"}}, "unknown workspace: zz"},
        {"workspace_delete", {{"id", "../x"}}, "invalid workspace id: \"../x\""},
        {"workspace_delete", {{"id", "a"}, {"everywhere", 1}},
         "invalid args `everywhere` for command `workspace_delete`: invalid type: integer `1`, expected a boolean"},
        {"workspace_worktree_status", {{"id", "a.b"}}, "invalid workspace id: \"a.b\""},
        {"workspace_create", {{"name", "n"}, {"agent", "a"}, {"color", "c"}, {"worktree", {{"repo", "/r"}}}},
         "invalid args `worktree` for command `workspace_create`: missing field `branch`"},
    };
    // With this record present, rows for id a get past the lookup and fail on their own fault,
    // while zz stays unknown.
    seed(make_workspace("a", "A"));
    const std::string before = file_text();
    for (const auto& c : cases) {
        auto reply = h.call(c.command, c.args);
        EXPECT_FALSE(reply.ok) << c.command << " " << c.args.dump();
        EXPECT_EQ(reply.error(), c.error) << c.command << " " << c.args.dump();
    }
    // Comparing the raw text also catches a refused command that saved the file again with a
    // changed field such as updatedAt.
    EXPECT_EQ(file_text(), before);
    EXPECT_EQ(find_workspace(store, "a")->name, "A");
}

TEST_F(Edits, RenameTrimsAndAlwaysWrites) {
    seed(make_workspace("a", "A"));
    auto reply = h.call("workspace_rename", {{"id", "a"}, {"name", "  New  "}});
    ASSERT_TRUE(reply.ok) << reply.error();
    EXPECT_EQ(reply.value["name"], "New");
    EXPECT_EQ(on_disk().workspaces[0].name, "New");
    const auto first = find_workspace(store, "a")->updatedAt;
    ASSERT_TRUE(first);
    // Removing the file makes the next write visible: renaming to the name already stored must
    // bring it back, so an unchanged name is not skipped.
    std::filesystem::remove(file());
    ASSERT_TRUE(h.call("workspace_rename", {{"id", "a"}, {"name", "New"}}).ok);
    EXPECT_TRUE(std::filesystem::exists(file()));
    // Equality is allowed because both renames can fall within the same tick of the clock.
    EXPECT_GE(*find_workspace(store, "a")->updatedAt, *first);
}

// A position is the entry's place in the request, counted from 1, and an unknown id uses up a
// place. For b, x, a this gives b 1 and a 3, with nothing at 2.
TEST_F(Edits, ReorderCountsEveryEntry) {
    seed(make_workspace("a", "A", 5, 1));
    seed(make_workspace("b", "B", 6, 2));
    seed(make_workspace("c", "C", 1, 3));
    auto reply = h.call("workspace_reorder", {{"ids", {"b", "x", "a"}}});
    ASSERT_TRUE(reply.ok) << reply.error();
    EXPECT_EQ(find_workspace(store, "b")->position, 1);
    EXPECT_EQ(find_workspace(store, "a")->position, 3);
    ASSERT_EQ(reply.value.size(), 3u);
    // The unlisted c keeps its position 1 and now ties with b, so creation time decides.
    EXPECT_EQ(reply.value[0]["id"], "b");  // b (1, created 2) before c (1, created 3)
    EXPECT_EQ(reply.value[1]["id"], "c");
    EXPECT_EQ(reply.value[2]["id"], "a");
    // A record that the request doesn't name is not stamped as updated.
    EXPECT_FALSE(find_workspace(store, "c")->updatedAt);

    // For a repeated id the last place wins: a is given 1 and then 3, while c gets 2.
    ASSERT_TRUE(h.call("workspace_reorder", {{"ids", {"a", "c", "a"}}}).ok);
    EXPECT_EQ(find_workspace(store, "a")->position, 3);
    EXPECT_EQ(find_workspace(store, "c")->position, 2);
    // An empty list is accepted, and the reply is still the full list of workspaces.
    EXPECT_EQ(h.call("workspace_reorder", {{"ids", Json::array()}}).value.size(), 3u);
}

// Position 1 holds z (created 3) and y (created 9), then comes x at 2. B and b tie on position and
// time, so their bytes decide, and upper case sorts first.
TEST_F(Edits, ListOrdersByPositionThenTimeThenIdBytes) {
    seed(make_workspace("x", "X", 2, 5));
    seed(make_workspace("y", "Y", 1, 9));
    seed(make_workspace("z", "Z", 1, 3));
    seed(make_workspace("b", "b", 3, 1));
    seed(make_workspace("B", "B", 3, 1));
    EXPECT_EQ(listed_ids(), (std::vector<std::string>{"z", "y", "x", "B", "b"}));
}

TEST_F(Edits, SetSharedAndSetFolder) {
    Workspace w = make_workspace("a", "A");
    // The spaces matter at the end of this test, where the folder chosen is compared with this
    // value after trimming.
    w.cwd = " /shared ";
    seed(w);
    auto same = h.call("workspace_set_shared", {{"id", "a"}, {"shared", false}});
    ASSERT_TRUE(same.ok);
    // Setting the value it already has succeeds without stamping the record, unlike a rename.
    EXPECT_FALSE(find_workspace(store, "a")->updatedAt);
    ASSERT_TRUE(h.call("workspace_set_shared", {{"id", "a"}, {"shared", true}}).value["syncShared"]);
    EXPECT_TRUE(find_workspace(store, "a")->updatedAt);

    // The chosen folder is trimmed and kept in localCwd, apart from the shared cwd. The reply
    // shows the local one as cwd when it is set.
    auto local = h.call("workspace_set_folder", {{"id", "a"}, {"path", "  /mine "}});
    EXPECT_EQ(local.value["cwd"], "/mine");
    EXPECT_EQ(find_workspace(store, "a")->localCwd, "/mine");
    EXPECT_EQ(on_disk().workspaces[0].localCwd, "/mine");
    // Choosing the shared folder again removes the local override instead of storing a copy of it.
    auto back = h.call("workspace_set_folder", {{"id", "a"}, {"path", "/shared"}});
    EXPECT_EQ(back.value["cwd"], "/shared");
    EXPECT_FALSE(find_workspace(store, "a")->localCwd);
}

TEST_F(Edits, EnvVarsAreReadOnlyThroughTheirCommand) {
    Workspace w = make_workspace("a", "A");
    w.envVars = {{"TOKEN", "v"}};
    seed(w);
    EXPECT_EQ(h.call("workspace_get_env_vars", {{"id", "a"}}).value, Json({{"TOKEN", "v"}}));
    // An unknown but well-formed id gives an empty object here, not the unknown workspace error of
    // the editing commands.
    EXPECT_EQ(h.call("workspace_get_env_vars", {{"id", "nobody"}}).value, Json::object());
    // The list view leaves out envVars altogether, so their values don't travel with each listing.
    EXPECT_FALSE(h.call("workspace_list").value[0].contains("envVars"));
}

TEST_F(Edits, UpdateAppliesThePatch) {
    Workspace w = make_workspace("a", "A");
    w.cwd = "/shared";
    w.localCwd = "/mine";
    w.group = "g";
    w.envVars = {{"OLD", "1"}};
    seed(w);
    // One patch mixes fields that are trimmed, cleared, clamped or kept as given, so the checks
    // below show the rule for each.
    auto reply = h.call("workspace_update",
                        {{"id", "a"},
                         {"patch",
                          {{"name", " B "}, {"agent", " codex "}, {"cwd", " /other "}, {"group", "  "},
                           {"autoStartCommand", " npm run dev "}, {"envVars", {{"K", " v "}, {" ", "dropped"}}},
                           {"layout", "Rows"}, {"mainFraction", 1}, {"trackFractions", {0, 3, 50}},
                           {"worktreeCopy", {".env, ./.env\n# comment\n  config/*.json  "}}, {"archived", true}}}});
    ASSERT_TRUE(reply.ok) << reply.error();
    auto stored = *find_workspace(store, "a");
    EXPECT_EQ(stored.name, "B");
    // The agent is stored with its spaces, unlike the name and the start command.
    EXPECT_EQ(stored.agent, " codex ");
    // A cwd in a patch goes to the local override, and the shared folder stays as it was.
    EXPECT_EQ(stored.localCwd, "/other");
    EXPECT_EQ(stored.cwd, "/shared");
    // A blank group clears the field, so it doesn't become a group with an empty name.
    EXPECT_FALSE(stored.group);
    EXPECT_EQ(stored.autoStartCommand, "npm run dev");
    // A variable with a blank name is dropped, but spaces in a value are kept because they may be
    // meant.
    EXPECT_EQ(stored.envVars, (std::map<std::string, std::string>{{"K", " v "}}));
    EXPECT_EQ(stored.layout, "auto");
    // Numbers out of range are clamped, not refused: 1 becomes 0.85 here, and in the tracks 0
    // becomes 0.1 and 50 becomes 10.
    EXPECT_DOUBLE_EQ(stored.mainFraction, 0.85);
    EXPECT_EQ(stored.trackFractions, (std::vector<double>{0.1, 3, 10}));
    // One string can hold several patterns, split at commas and newlines. The comment line is
    // dropped, and ./.env loses its ./ and then falls away as a repeat of .env.
    EXPECT_EQ(stored.worktreeCopy, (std::vector<std::string>{".env", "config/*.json"}));
    EXPECT_TRUE(stored.archived);
    EXPECT_TRUE(stored.updatedAt);
    EXPECT_EQ(reply.value, workspace_view(stored));

    // Null means different things by field: for cwd it removes the local override, while for
    // envVars it changes nothing, so K is still there.
    ASSERT_TRUE(h.call("workspace_update", {{"id", "a"}, {"patch", {{"cwd", nullptr}, {"worktreeCopy", Json::array()},
                                                                     {"envVars", nullptr}, {"group", "h"}}}})
                    .ok);
    stored = *find_workspace(store, "a");
    EXPECT_FALSE(stored.localCwd);
    EXPECT_EQ(stored.cwd, "/shared");
    EXPECT_EQ(stored.worktreeCopy, std::vector<std::string>{});
    EXPECT_EQ(stored.envVars.size(), 1u);
    EXPECT_EQ(stored.group, "h");
    // An empty list and null are kept apart: the empty list was stored as a list with no patterns,
    // and null now unsets the field.
    ASSERT_TRUE(h.call("workspace_update", {{"id", "a"}, {"patch", {{"worktreeCopy", nullptr}}}}).ok);
    EXPECT_FALSE(find_workspace(store, "a")->worktreeCopy);
}

// A patch is applied whole or not at all, so one bad pattern or a blank name also stops the other
// fields in it.
TEST_F(Edits, UpdateRefusesPatternsAndBlankNamesWholesale) {
    seed(make_workspace("a", "A"));
    std::vector<std::string> fifty;
    for (int i = 0; i < 50; ++i) fifty.push_back("p" + std::to_string(i));
    std::vector<std::string> fifty_one = fifty;
    fifty_one.push_back("extra");
    std::vector<std::string> sixty = fifty;
    // These ten repeat p0 to p9, so 60 entries hold 50 different patterns and are accepted. The
    // limit applies after repeats are removed.
    for (int i = 0; i < 10; ++i) sixty.push_back("p" + std::to_string(i));
    // One character over the limit: 200 is accepted below and 201 refused, with the first 40
    // characters quoted in the error.
    const std::string long_piece(201, 'x');
    struct Case {
        Json patch;
        std::string error;  // empty: accepted
    };
    // The first row has two faults and expects the name error, so the name is checked before the
    // patterns. Two dots are refused only as a whole path part, so a/../b fails while a/..b/c..
    // passes.
    const Case cases[] = {
        {{{"name", " "}, {"worktreeCopy", {"/abs"}}}, "Name cannot be empty"},
        {{{"worktreeCopy", {"~/x"}}}, "“~/x” points outside the repo — patterns are relative to it."},
        {{{"worktreeCopy", {"./ /abs"}}}, ""},
        {{{"worktreeCopy", {" ././/etc "}}}, "“././/etc” points outside the repo — patterns are relative to it."},
        {{{"worktreeCopy", {"a/../b"}}}, "“a/../b” climbs out of the repo (..)."},
        {{{"worktreeCopy", {"a/..b/c..", "x/./y"}}}, ""},
        {{{"worktreeCopy", {long_piece}}}, "“" + std::string(40, 'x') + "” is too long to be a file pattern."},
        {{{"worktreeCopy", {std::string(200, 'y')}}}, ""},
        {{{"worktreeCopy", fifty}}, ""},
        {{{"worktreeCopy", sixty}}, ""},
        {{{"worktreeCopy", fifty_one}}, "At most 50 patterns."},
    };
    for (const auto& c : cases) {
        // Taken again for each row, because accepted rows in between do change the file.
        const auto before = file_text();
        auto reply = h.call("workspace_update", {{"id", "a"}, {"patch", c.patch}});
        if (c.error.empty()) {
            EXPECT_TRUE(reply.ok) << c.patch.dump() << reply.error();
        } else {
            EXPECT_EQ(reply.error(), c.error) << c.patch.dump();
            EXPECT_EQ(file_text(), before);
        }
    }
    EXPECT_EQ(find_workspace(store, "a")->name, "A");
}

TEST_F(Edits, AFailedWriteChangesNeitherMemoryNorFile) {
    seed(make_workspace("a", "A"));
    seed(make_workspace("b", "B", 2, 2));
    const auto list_before = h.call("workspace_list").value;
    // Puts a folder where the file should be, as the expected error says, so a save cannot replace
    // it.
    break_writes();
    const std::vector<std::pair<std::string, Json>> edits = {
        {"workspace_rename", {{"id", "a"}, {"name", "Z"}}},
        {"workspace_reorder", {{"ids", {"b", "a"}}}},
        {"workspace_set_shared", {{"id", "a"}, {"shared", true}}},
        {"workspace_set_folder", {{"id", "a"}, {"path", "/x"}}},
        {"workspace_update", {{"id", "a"}, {"patch", {{"name", "Q"}}}}},
        {"workspace_keep_deleted", {{"id", "a"}}},
        {"workspace_duplicate", {{"id", "a"}}},
        {"workspace_create", {{"name", "n"}, {"agent", "a"}, {"color", "c"}}},
        {"workspace_delete", {{"id", "a"}}},
    };
    for (const auto& [command, args] : edits) {
        auto reply = h.call(command, args);
        EXPECT_FALSE(reply.ok) << command;
        EXPECT_EQ(reply.error(), "The workspace wasn't saved: " + file().string() +
                                     " is a folder, not a file — move it away and try again")
            << command;
        // Checked after each command, so a change left in memory is pinned to the command that
        // made it.
        EXPECT_EQ(h.call("workspace_list").value, list_before) << command;
    }
    EXPECT_TRUE(std::filesystem::is_directory(file()));
    mend_writes();
    ASSERT_TRUE(h.call("workspace_rename", {{"id", "a"}, {"name", "Z"}}).ok);
    // If a refused create, duplicate or delete had stayed in memory, this successful save could
    // carry it to disk and the count would no longer be 2.
    EXPECT_EQ(on_disk().workspaces.size(), 2u);
}

// A create or duplicate the store refuses leaves no home folder behind.
TEST_F(Edits, ARefusedCreateLeavesNoFolders) {
    seed(make_workspace("a", "A"));
    const std::filesystem::path workspaces = home.data_dir() / "workspaces";
    auto folders = [&] {
        std::vector<std::string> names;
        std::error_code ec;
        // The error code form ends the loop quietly if the folder doesn't exist yet, giving an
        // empty list where the other form would throw.
        for (std::filesystem::directory_iterator it(workspaces, ec), end; !ec && it != end; it.increment(ec))
            names.push_back(it->path().filename().string());
        // Directory order is unspecified, so the names are sorted to make two listings comparable.
        std::sort(names.begin(), names.end());
        return names;
    };
    const auto before = folders();
    break_writes();
    EXPECT_FALSE(h.call("workspace_create", {{"name", "n"}, {"agent", "a"}, {"color", "c"}}).ok);
    EXPECT_FALSE(h.call("workspace_duplicate", {{"id", "a"}}).ok);
    EXPECT_EQ(folders(), before);
}

// Each thread edits its own record, but they share one store and one file. If a save wrote an
// outdated copy of another thread's record last, the file would differ from memory at the end.
TEST_F(Edits, ConcurrentEditsKeepFileAndMemoryEqual) {
    constexpr int kThreads = 6;
    constexpr int kRounds = 25;
    for (int t = 0; t < kThreads; ++t) seed(make_workspace("w" + std::to_string(t), "start", t + 1, t));
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // The thread number is captured by value because the loop changes t while earlier threads
        // are still running.
        threads.emplace_back([&, t] {
            const std::string id = "w" + std::to_string(t);
            for (int round = 0; round < kRounds; ++round) {
                auto changed = change_workspaces(store, [&](WorkspaceMap& records) -> Result<void> {
                    // The lookup throws for a missing id, so the records must be seeded before the
                    // threads start.
                    records.at(id).name = id + "-" + std::to_string(round);
                    records.at(id).position = round;
                    return {};
                });
                ASSERT_TRUE(changed);
            }
        });
    }
    // The file is read after the last thread has finished, so no save is still under way.
    for (auto& thread : threads) thread.join();
    const StoreFile disk = on_disk();
    ASSERT_EQ(disk.workspaces.size(), static_cast<std::size_t>(kThreads));
    for (const auto& w : disk.workspaces) {
        // The final round is 24, so w0 must end as w0-24. An older number would mean a lost edit.
        EXPECT_EQ(w.name, w.id + "-" + std::to_string(kRounds - 1));
        // Comparing the records in their file form covers the other saved fields as well, such as
        // the position set in the same change.
        EXPECT_EQ(write_workspace_file_record(w), write_workspace_file_record(*find_workspace(store, w.id)));
    }
}

}  // namespace
}  // namespace caldrow
