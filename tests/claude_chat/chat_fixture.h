#pragma once
// A temporary HOME with every command registered and the fake agents on PATH: claude, codex and
// the ACP agents except goose, which stays "not installed".

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "fakes/fake_agents.h"
#include "support/env_guard.h"
#include "support/harness.h"
#include "support/temp_home.h"
#include "support/test_files.h"
#include "workspace/store.h"

namespace caldrow {

class ChatFixture : public ::testing::Test {
protected:
    // One folder for the whole run: the login-shell PATH is cached per workspace for minutes.
    static const testing::FakeAgentBin& bin() {
        static const testing::FakeAgentBin shared({"claude", "codex", "gemini", "copilot", "opencode", "qwen"});
        return shared;
    }

    testing::EnvGuard env{{"PATH", "SHELL", "CLAUDE_CONFIG_DIR", "FAKE_AGENT_MODE", "FAKE_AGENT_RECORD", "FAKE_AGENT_PROBE_RECORD", "FAKE_AGENT_USAGE",
                           "FAKE_AGENT_EXIT_CODE", "FAKE_AGENT_STDERR", "FAKE_AGENT_FLOOD_LINES", "FAKE_AGENT_HUGE_BYTES",
                           "FAKE_AGENT_SESSION_ID", "FAKE_AGENT_CHILD", "FAKE_AGENT_ESCAPEES", "FAKE_AGENT_LONG_REPLY",
                           "FAKE_AGENT_DELTA_CHARS", "FAKE_AGENT_REPLY_GATE"}};
    testing::TempHome home;
    testing::TempDir work;
    testing::Harness h;

    ChatFixture() {
        setenv("PATH", (bin().path().string() + ":/usr/bin:/bin").c_str(), 1);
        setenv("SHELL", "/bin/bash", 1);
        unsetenv("CLAUDE_CONFIG_DIR");
        setenv("FAKE_AGENT_RECORD", (work.path() / "record.json").c_str(), 1);
    }

    ~ChatFixture() override {
        // Leave no agent behind for the next test.
        for (const auto& id : started_) h.call("chat_kill", {{"id", id}});
        for (const auto& id : started_) wait_exit(id, std::chrono::seconds(5));
    }

    Json start_args(const std::string& id, Json extra = Json::object()) {
        Json args = {{"id", id}, {"token", "tok-" + id}, {"cwd", work.path().string()}, {"trusted", Json::array()}};
        for (auto it = extra.begin(); it != extra.end(); ++it) args[it.key()] = it.value();
        return args;
    }

    testing::Reply start(const std::string& id, Json extra = Json::object()) {
        auto reply = h.call("chat_start", start_args(id, std::move(extra)));
        if (reply.ok) started_.push_back(id);
        return reply;
    }

    // Sends the chat's agent one user message (Claude Code says system/init only then).
    testing::Reply say(const std::string& id, const std::string& text) {
        Json line = {{"type", "user"}, {"message", {{"role", "user"}, {"content", text}}}};
        return h.call("chat_send", {{"id", id}, {"line", line.dump()}});
    }

    // The payloads of one event name for one chat, in emission order.
    std::vector<Json> payloads(const std::string& event, const std::string& id) {
        std::vector<Json> out;
        for (const auto& e : h.events.named(event)) {
            Json p = Json::parse(e.payload);
            if (p["id"] == id) out.push_back(p);
        }
        return out;
    }

    bool wait_exit(const std::string& id, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
        return h.events.wait_for(
            [&](const auto& events) {
                for (const auto& e : events) {
                    if (e.name == "chat-exit" && Json::parse(e.payload)["id"] == id) return true;
                }
                return false;
            },
            timeout);
    }

    // Waits for a chat-event whose line holds `text`. Each wake reads only the events that came
    // since the last: a flood of thousands of lines would otherwise be parsed again at every one.
    bool wait_line(const std::string& id, const std::string& text, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
        std::size_t read = 0;
        return h.events.wait_for(
            [&](const auto& events) {
                if (read > events.size()) read = 0;  // cleared meanwhile
                for (; read < events.size(); ++read) {
                    const auto& e = events[read];
                    if (e.name != "chat-event") continue;
                    Json p = Json::parse(e.payload);
                    if (p["id"] == id && p["line"].template get<std::string>().find(text) != std::string::npos) return true;
                }
                return false;
            },
            timeout);
    }

    // What the fake agent recorded about its start (waits for the file).
    Json record(const std::string& name = "record.json") {
        const auto path = work.path() / name;
        for (int i = 0; i < 200 && !std::filesystem::exists(path); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
        return Json::parse(testing::read_text(path));
    }

    void seed(const Workspace& w) {
        ASSERT_TRUE(change_workspaces(h.state.get<WorkspaceStore>(), [&](WorkspaceMap& records) -> Result<void> {
            records[w.id] = w;
            return {};
        }));
    }

    static Workspace workspace(std::string id) {
        Workspace w;
        w.id = std::move(id);
        w.name = "Web";
        w.agent = "claude";
        w.color = "blue";
        return w;
    }

private:
    std::vector<std::string> started_;
};

}  // namespace caldrow
