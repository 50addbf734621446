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

    Reply record(const std::string& id, const std::string& workspace, bool launch_token = false) {
        return h.call("start_terminal_set", Json{{"id", id}, {"workspaceId", workspace}, {"cwd", nullptr},
                                                 {"cols", 100}, {"rows", 30}, {"launchToken", launch_token}});
    }

    PtyState& ptys() { return h.state.get<PtyState>(); }
};

TEST_F(StartTerminalTest, TheShellRunsKeysTypedBeforeItsViewAndTheViewGetsAllItPrinted) {
    const std::string workspace = make_workspace();
    ASSERT_TRUE(record("first", workspace).ok);
    ASSERT_EQ(open_start_terminal(h.state, h.events), "first");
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
    ASSERT_TRUE(record("quit-early", workspace).ok);
    ASSERT_EQ(open_start_terminal(h.state, h.events), "quit-early");
    ASSERT_TRUE(type_ahead_into(ptys(), "quit-early", "echo saved-$((2*3))\r"));
    auto& session = ptys().sessions.at("quit-early");
    ASSERT_TRUE(poll_until([&] {
        std::lock_guard lock(session.held->mutex);
        return session.held->bytes.find("saved-6") != std::string::npos;
    }, 10s));
    save_all_scrollback(ptys(), h.state.get<ScrollbackStore>());
    std::ifstream saved(scrollback_path("quit-early"), std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(saved)), std::istreambuf_iterator<char>());
    EXPECT_NE(bytes.find("saved-6"), std::string::npos) << bytes;
}

TEST_F(StartTerminalTest, AShellStartedWithALaunchTokenHandsThatTokenToItsView) {
    const std::string workspace = make_workspace();
    ASSERT_TRUE(record("agents", workspace, true).ok);
    ASSERT_EQ(open_start_terminal(h.state, h.events), "agents");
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
    ASSERT_EQ(open_start_terminal(h.state, h.events), "first");
    ASSERT_TRUE(record("second", workspace).ok);
    EXPECT_TRUE(wait_exit("first"));
    EXPECT_FALSE(type_ahead_into(ptys(), "first", "x"));
}

TEST_F(StartTerminalTest, NothingStartsWithoutAUsableRecord) {
    const std::string workspace = make_workspace();
    const auto file = app_data_dir() / "start-terminal.json";
    EXPECT_EQ(open_start_terminal(h.state, h.events), std::nullopt) << "no record";
    ASSERT_TRUE(record("gone", "no-such-workspace").ok);
    EXPECT_EQ(open_start_terminal(h.state, h.events), std::nullopt) << "its workspace is gone";
    std::ofstream(file) << "{\"id\": \"damaged\", \"workspaceId\": ";
    EXPECT_EQ(open_start_terminal(h.state, h.events), std::nullopt) << "a damaged file";
    // Cleared by the terminal it names only.
    ASSERT_TRUE(record("kept", workspace).ok);
    ASSERT_TRUE(h.call("start_terminal_clear", Json{{"id", "other"}}).ok);
    EXPECT_TRUE(std::filesystem::exists(file));
    ASSERT_TRUE(h.call("start_terminal_clear", Json{{"id", "kept"}}).ok);
    EXPECT_FALSE(std::filesystem::exists(file));
    EXPECT_EQ(open_start_terminal(h.state, h.events), std::nullopt) << "a cleared record";
    EXPECT_TRUE(ptys().sessions.empty());
}

TEST(StartTerminalRecord, ReadsOnlyWhatItWrites) {
    const StartTerminal written{"s-1", "w_2", "/home/me/src", 120, 40, true};
    const auto read = parse_start_terminal(start_terminal_json(written));
    ASSERT_TRUE(read);
    EXPECT_EQ(read->id, written.id);
    EXPECT_EQ(read->workspace_id, written.workspace_id);
    EXPECT_EQ(read->cwd, written.cwd);
    EXPECT_EQ(read->cols, 120);
    EXPECT_EQ(read->rows, 40);
    EXPECT_TRUE(read->launch_token);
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
