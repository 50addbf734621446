/*
 * Checks how the workspace store is loaded from a JSON file that is absent, sound, damaged or
 * impossible to move aside. Most tests write the file under a temporary home, load it while
 * capturing stderr, then compare records, load issue, log text and what is left on disk. Through
 * them runs one rule: a damaged file's bytes survive, either in a renamed copy or in place with
 * writes refused. The last test asks through the command harness instead.
 */
#include <gtest/gtest.h>

#include <regex>

#include <nlohmann/json.hpp>

#include "support/harness.h"
#include "support/long_path.h"
#include "support/read_file.h"
#include "support/temp_home.h"
#include "support/test_files.h"
#include "support/text.h"
#include "workspace/record_json.h"
#include "workspace/store.h"

namespace caldrow {
namespace {

namespace fs = std::filesystem;
using testing::Harness;
using testing::TempHome;
using testing::corrupt_copies;
using testing::write_text;

// Both arguments go into the JSON unescaped, so they must hold no quotes or backslashes. A slash
// is fine, which allows well-formed records with a refused id, such as x/y.
std::string record(const std::string& id, const std::string& name = "n") {
    return R"({"id":")" + id + R"(","name":")" + name + R"(","agent":"a","color":"c","created_at":1})";
}

struct Loaded {
    std::unique_ptr<WorkspaceStore> store;
    std::string stderr_text;
};

// Capture starts before the load so that its log output is caught. Braced initializers run left to
// right, so the capture ends after the store is moved out.
Loaded load(const fs::path& file) {
    ::testing::internal::CaptureStderr();
    auto store = load_workspace_store(file);
    return {std::move(store), ::testing::internal::GetCapturedStderr()};
}

TEST(WorkspaceLoad, MissingFileGivesAnEmptyStoreAndMakesTheFolder) {
    TempHome home;
    auto loaded = load(home.data_dir() / "workspaces.json");
    EXPECT_TRUE(loaded.store->records.empty());
    EXPECT_FALSE(loaded.store->load_issue);
    EXPECT_EQ(loaded.stderr_text, "");
    EXPECT_TRUE(fs::is_directory(home.data_dir()));
}

TEST(WorkspaceLoad, KeepsValidIdsAndTheLaterOfTwoEqualIds) {
    TempHome home;
    const auto file = home.data_dir() / "workspaces.json";
    // Of the three records, the second a replaces the first and x/y is dropped for its id, leaving
    // one. Neither counts as damage: no load issue is set and the file stays where it was.
    write_text(file, R"({"workspaces":[)" + record("a", "first") + "," + record("a", "second") + "," + record("x/y") +
                    R"(],"excluded":{"q":{"name":"Q","at":2}},"repull":true})");
    auto loaded = load(file);
    ASSERT_EQ(loaded.store->records.size(), 1u);
    EXPECT_EQ(loaded.store->records.at("a").name, "second");
    EXPECT_TRUE(loaded.store->bookkeeping.repull);
    EXPECT_EQ(loaded.store->bookkeeping.excluded.at("q").name, "Q");
    EXPECT_FALSE(loaded.store->load_issue);
    EXPECT_TRUE(fs::exists(file));
}

TEST(WorkspaceLoad, SalvagesDamagedFilesAndMovesThemAside) {
    struct Case {
        std::string text;
        std::size_t recovered;
    };
    // The second case holds four records: a and e are kept, b lacks a name and c/d has a refused
    // id, so two are recovered. An empty file and one cut off inside the array recover nothing.
    const Case cases[] = {
        {"", 0},
        {R"({"workspaces":[)" + record("a") + R"(,{"id":"b","agent":"a","color":"c","created_at":1},)" + record("c/d") +
             "," + record("e") + "]}",
         2},
        {R"({"workspaces":[)" + record("a") + "]} {}", 1},  // text after the value: what came before is kept
        {"{\"workspaces\": [", 0},
    };
    for (const auto& c : cases) {
        TempHome home;
        const auto file = home.data_dir() / "workspaces.json";
        write_text(file, c.text);
        auto loaded = load(file);
        ASSERT_TRUE(loaded.store->load_issue) << c.text;
        const LoadIssue& issue = *loaded.store->load_issue;
        EXPECT_EQ(issue.recovered, c.recovered) << c.text;
        EXPECT_EQ(loaded.store->records.size(), c.recovered);
        // Writes stay allowed here because the damaged text already sits in the copy, where a
        // later save can't replace it.
        EXPECT_FALSE(loaded.store->refuse_writes);
        EXPECT_FALSE(fs::exists(file));
        auto copies = corrupt_copies(file);
        ASSERT_EQ(copies.size(), 1u);
        EXPECT_TRUE(std::regex_match(copies[0].filename().string(), std::regex(R"(workspaces\.json\.corrupt-\d{8}-\d{6})")));
        EXPECT_EQ(*read_file(copies[0]), c.text);
        ASSERT_TRUE(issue.backup);
        EXPECT_EQ(*issue.backup, copies[0].string());
        // The error wording is taken from the issue itself, so this pins the layout and quoting of
        // the log line, not the parser's message.
        EXPECT_EQ(loaded.stderr_text, "caldrow: couldn't read " + file.string() + ": LoadIssue { path: \"" +
                                          file.string() + "\", backup: Some(\"" + copies[0].string() +
                                          "\"), error: " + debug_quote(issue.error) +
                                          ", recovered: " + std::to_string(c.recovered) + " }\n");
    }
}

TEST(WorkspaceLoad, EmptyFileIsAParseFailureAtLineOneColumnZero) {
    TempHome home;
    const auto file = home.data_dir() / "workspaces.json";
    write_text(file, "");
    auto loaded = load(file);
    ASSERT_TRUE(loaded.store->load_issue);
    EXPECT_NE(loaded.store->load_issue->error.find("at line 1 column 0"), std::string::npos)
        << loaded.store->load_issue->error;
}

TEST(WorkspaceLoad, AFileThatCannotBeMovedAsideIsNeverOverwritten) {
    // The quarantine name is longer than the file's: with the file's path just under the system's
    // path limit, the rename to it fails while reading still works (even as root).
    TempHome home;
    const fs::path folder = testing::folder_too_deep_to_move_aside(home.path(), "workspaces.json");
    const auto file = folder / "workspaces.json";
    ASSERT_LT(file.string().size(), 4096u);
    write_text(file, "{not json");

    auto loaded = load(file);
    ASSERT_TRUE(loaded.store->load_issue);
    EXPECT_FALSE(loaded.store->load_issue->backup);
    EXPECT_TRUE(loaded.store->refuse_writes);
    EXPECT_NE(loaded.stderr_text.find("backup: None"), std::string::npos);
    // The save has to fail without touching the file, since the only copy of its text is still at
    // that path.
    auto saved = save_workspace_store(*loaded.store, {});
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().message, "The workspace wasn't saved: " + file.string() +
                                         " couldn't be read or moved aside, so it isn't being overwritten — move or "
                                         "fix it and restart Caldrow");
    EXPECT_EQ(*read_file(file), "{not json");
}

TEST(WorkspaceLoad, TheLoadIssueIsAnsweredForTheWholeRun) {
    TempHome home;
    write_text(home.data_dir() / "workspaces.json", "[]");
    ::testing::internal::CaptureStderr();
    // The harness must be built after the file is written, because the issue it reports comes from
    // loading at startup. Valid JSON of the wrong shape, here an array, is an issue too.
    Harness h;
    ::testing::internal::GetCapturedStderr();
    auto reply = h.call("workspace_load_issue");
    ASSERT_TRUE(reply.ok);
    EXPECT_EQ(reply.value["path"], (home.data_dir() / "workspaces.json").string());
    EXPECT_TRUE(reply.value["backup"].is_string());
    EXPECT_EQ(reply.value["recovered"], 0);
    std::vector<std::string> keys;
    for (const auto& [key, value] : reply.value.items()) keys.push_back(key);
    // This order isn't alphabetical, so it holds only while Json keeps keys as inserted; a type
    // with sorted keys would put backup first.
    EXPECT_EQ(keys, (std::vector<std::string>{"path", "backup", "error", "recovered"}));

    TempHome clean;
    Harness fresh;
    EXPECT_TRUE(fresh.call("workspace_load_issue").value.is_null());
}

}  // namespace
}  // namespace caldrow
