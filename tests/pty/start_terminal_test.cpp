#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "core/data_dir.h"
#include "pty/pty_state.h"
#include "pty/scrollback_store.h"
#include "pty/session.h"
#include "pty/start_terminal.h"
#include "pty_fixture.h"

namespace caldrow::testing {
namespace {

using namespace std::chrono_literals;

class StartTerminalTest : public PtyTest {
protected:
    StartTerminalTest() { setenv("SHELL", "/bin/sh", 1); }

    std::string make_workspace() {
        auto created = h.call("workspace_create", Json{{"name", "Start"}, {"agent", "shell"}, {"color", "red"},
                                                       {"cwd", home.path().string()}});
        EXPECT_TRUE(created.ok) << created.error();
        return created.value["id"].get<std::string>();
    }

    Reply record(const std::string& id, const std::string& workspace, bool launch_token = false, Json more = Json::object()) {
        Json args{{"id", id}, {"workspaceId", workspace}, {"cwd", nullptr}, {"cols", 100}, {"rows", 30}, {"launchToken", launch_token}};
        args.update(more);
        return h.call("start_terminal_set", args);
    }

    // The id of the terminal the start opened, or "" for none.
    std::string open() {
        auto terminal = open_start_terminal(h.state, h.events);
        return terminal ? terminal->id : "";
    }

    // Whether the shell of the held session `id` has printed `text` (its output still held).
    bool held_output_contains(const std::string& id, const std::string& text, std::chrono::milliseconds within) {
        auto& session = ptys().sessions.at(id);
        return poll_until([&] {
            std::lock_guard lock(session.held->mutex);
            return session.held->bytes.find(text) != std::string::npos;
        }, within);
    }

    PtyState& ptys() { return h.state.get<PtyState>(); }
};

TEST_F(StartTerminalTest, TheShellRunsKeysTypedBeforeItsViewAndTheViewGetsAllItPrinted) {
    const std::string workspace = make_workspace();
    ASSERT_TRUE(record("first", workspace).ok);
    ASSERT_EQ(open(), "first");
    ASSERT_TRUE(type_ahead_into(ptys(), "first", "echo typed-$((6*7))\r"));
    // Nothing goes to the page before the view comes: it has no terminal to show it in.
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(snapshot().output.count("first"), 0u);

    auto taken = create("first", Json{{"workspaceId", workspace}, {"cols", 90}, {"rows", 20}});
    ASSERT_TRUE(taken.ok) << taken.error();
    EXPECT_EQ(taken.value, (Json{{"launchToken", nullptr}}));
    EXPECT_TRUE(wait_output_contains("first", "typed-42"));
    // From now on keys come from the view, at the view's grid.
    EXPECT_FALSE(type_ahead_into(ptys(), "first", "x"));
    write("first", "stty size\r");
    EXPECT_TRUE(wait_output_contains("first", "20 90"));
    EXPECT_EQ(create("first", Json{{"workspaceId", workspace}}).error(), "session already exists: first");
}

TEST_F(StartTerminalTest, WhatItPrintedBeforeAViewCameIsSavedAtShutdown) {
    const std::string workspace = make_workspace();
    ASSERT_TRUE(record("quit-early", workspace, false, {{"viewWidth", 860}, {"viewHeight", 515}}).ok);
    ASSERT_EQ(open(), "quit-early");
    show_start_grid(ptys(), "quit-early");
    ASSERT_TRUE(type_ahead_into(ptys(), "quit-early", "echo saved-$((2*3))\r"));
    ASSERT_TRUE(held_output_contains("quit-early", "saved-6", 10s));
    save_all_scrollback(ptys(), h.state.get<ScrollbackStore>());
    std::ifstream saved(scrollback_path("quit-early"), std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(saved)), std::istreambuf_iterator<char>());
    EXPECT_NE(bytes.find("saved-6"), std::string::npos) << bytes;
}

// The record's grid is the window's only once the window's page is back at the recorded size; keys
// typed before that reach the shell at the grid the window shows, whichever comes first.
TEST_F(StartTerminalTest, KeysTypedAheadReachTheShellOnlyAtTheGridTheWindowShows) {
    const std::string workspace = make_workspace();
    ASSERT_TRUE(record("first", workspace, false, {{"viewWidth", 860}, {"viewHeight", 515}}).ok);
    ASSERT_EQ(open(), "first");
    ASSERT_TRUE(type_ahead_into(ptys(), "first", "echo wait"));
    ASSERT_TRUE(type_ahead_into(ptys(), "first", "ed; stty size\r"));
    EXPECT_FALSE(held_output_contains("first", "waited", 500ms)) << "the shell read keys before its grid was shown";
    // The view came first, at a grid of its own: the keys are read at that grid, before the view's.
    auto taken = create("first", Json{{"workspaceId", workspace}, {"cols", 90}, {"rows", 20}});
    ASSERT_TRUE(taken.ok) << taken.error();
    write("first", "echo by-$((0+1))\r");
    EXPECT_TRUE(wait_output_contains("first", "by-1")) << snapshot().output["first"];
    const std::string out = snapshot().output["first"];
    // The terminal may echo the view's keys between the waited command's two lines of output.
    EXPECT_LT(out.find("waited"), out.find("20 90")) << out;
    EXPECT_LT(out.find("20 90"), out.find("by-1")) << out;
    // Shown now or not: the view has the keyboard.
    show_start_grid(ptys(), "first");
    EXPECT_FALSE(type_ahead_into(ptys(), "first", "x"));
}

TEST_F(StartTerminalTest, OnceTheWindowShowsTheRecordedGridKeysTypedAheadGoStraightToTheShell) {
    const std::string workspace = make_workspace();
    ASSERT_TRUE(record("first", workspace, false, {{"viewWidth", 860}, {"viewHeight", 515}}).ok);
    ASSERT_EQ(open(), "first");
    ASSERT_TRUE(type_ahead_into(ptys(), "first", "echo one-$((1+1)); "));
    show_start_grid(ptys(), "first");
    ASSERT_TRUE(type_ahead_into(ptys(), "first", "stty size\r"));
    EXPECT_TRUE(held_output_contains("first", "one-2\r\n30 100", 10s));
    // Keys kept while they wait are bounded: past that they take the page's way.
    ASSERT_TRUE(record("second", workspace, false, {{"viewWidth", 860}, {"viewHeight", 515}}).ok);
    ASSERT_EQ(open(), "second");
    EXPECT_TRUE(type_ahead_into(ptys(), "second", std::string(kHeldKeysCapacity, 'x')));
    EXPECT_FALSE(type_ahead_into(ptys(), "second", "y"));
}

TEST_F(StartTerminalTest, AShellStartedWithALaunchTokenHandsThatTokenToItsView) {
    const std::string workspace = make_workspace();
    ASSERT_TRUE(record("agents", workspace, true).ok);
    ASSERT_EQ(open(), "agents");
    // A view that would start its shell without a token is not given this one.
    EXPECT_EQ(create("agents", Json{{"workspaceId", workspace}}).error(), "session already exists: agents");
    auto taken = create("agents", Json{{"workspaceId", workspace}, {"launchToken", "a1b2c3d4e5f60718293a4b5c6d7e8f90"}});
    ASSERT_TRUE(taken.ok) << taken.error();
    const std::string token = taken.value["launchToken"].get<std::string>();
    EXPECT_TRUE(is_valid_launch_token(token)) << token;
    write("agents", "echo \"tok=${_caldrow_launch_token:-$CALDROW_LAUNCH_TOKEN}\"\r");
    EXPECT_TRUE(wait_output_contains("agents", "tok=" + token));
}

TEST_F(StartTerminalTest, NamingAnotherTerminalEndsTheOneNoViewTookOver) {
    const std::string workspace = make_workspace();
    ASSERT_TRUE(record("first", workspace).ok);
    ASSERT_EQ(open(), "first");
    ASSERT_TRUE(record("second", workspace).ok);
    EXPECT_TRUE(wait_exit("first"));
    EXPECT_FALSE(type_ahead_into(ptys(), "first", "x"));
}

TEST_F(StartTerminalTest, NothingStartsWithoutAUsableRecord) {
    const std::string workspace = make_workspace();
    const auto file = app_data_dir() / "start-terminal.json";
    EXPECT_EQ(record("half", workspace, false, {{"viewWidth", 860}}).error(), "invalid page size");
    EXPECT_EQ(open(), "") << "no record";
    ASSERT_TRUE(record("gone", "no-such-workspace").ok);
    EXPECT_EQ(open(), "") << "its workspace is gone";
    std::ofstream(file) << "{\"id\": \"damaged\", \"workspaceId\": ";
    EXPECT_EQ(open(), "") << "a damaged file";
    // Cleared by the terminal it names only.
    ASSERT_TRUE(record("kept", workspace).ok);
    ASSERT_TRUE(h.call("start_terminal_clear", Json{{"id", "other"}}).ok);
    EXPECT_TRUE(std::filesystem::exists(file));
    ASSERT_TRUE(h.call("start_terminal_clear", Json{{"id", "kept"}}).ok);
    EXPECT_FALSE(std::filesystem::exists(file));
    EXPECT_EQ(open(), "") << "a cleared record";
    EXPECT_TRUE(ptys().sessions.empty());
}

TEST(StartTerminalRecord, ReadsOnlyWhatItWrites) {
    const StartTerminal written{"s-1", "w_2", "/home/me/src", 120, 40, true, ViewSize{1280, 775}};
    const auto read = parse_start_terminal(start_terminal_json(written));
    ASSERT_TRUE(read);
    EXPECT_EQ(read->id, written.id);
    EXPECT_EQ(read->workspace_id, written.workspace_id);
    EXPECT_EQ(read->cwd, written.cwd);
    EXPECT_EQ(read->cols, 120);
    EXPECT_EQ(read->rows, 40);
    EXPECT_TRUE(read->launch_token);
    EXPECT_EQ(read->view, written.view);
    // A record of an earlier version, or with a page size of no use, says nothing of the page.
    for (const char* text : {
             R"({"id": "a", "workspaceId": "w", "cols": 80, "rows": 24})",
             R"({"id": "a", "workspaceId": "w", "cols": 80, "rows": 24, "viewWidth": 860})",
             R"({"id": "a", "workspaceId": "w", "cols": 80, "rows": 24, "viewWidth": 860, "viewHeight": 0})",
             R"({"id": "a", "workspaceId": "w", "cols": 80, "rows": 24, "viewWidth": 860, "viewHeight": 51.5})",
         }) {
        auto terminal = parse_start_terminal(text);
        ASSERT_TRUE(terminal) << text;
        EXPECT_EQ(terminal->view, std::nullopt) << text;
    }
    for (const char* text : {
             R"({"id": "a b", "workspaceId": "w", "cols": 80, "rows": 24})",
             R"({"id": "a", "workspaceId": "../w", "cols": 80, "rows": 24})",
             R"({"id": "a", "workspaceId": "w", "cols": 0, "rows": 24})",
             R"({"id": "a", "workspaceId": "w", "cols": 80, "rows": 1001})",
             R"({"id": "a", "workspaceId": "w", "cols": 80.5, "rows": 24})",
             R"({"id": "a", "workspaceId": "w", "cols": 80})",
             R"({"id": "a", "id": "b", "workspaceId": "w", "cols": 80, "rows": 24})",
             R"(["a", "w", 80, 24])",
         }) {
        EXPECT_EQ(parse_start_terminal(text), std::nullopt) << text;
    }
}

}  // namespace
}  // namespace caldrow::testing
