#include <signal.h>

#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <thread>

#include "claude_chat/agent_programs.h"
#include "claude_chat/chat_flow.h"
#include "claude_chat/chat_state.h"
#include "claude_chat/relay.h"
#include "chat_fixture.h"
#include "app/shutdown.h"
#include "support/processes.h"

namespace caldrow {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

bool process_alive(pid_t pid) { return ::kill(pid, 0) == 0; }

using ChatStartTest = ChatFixture;

TEST_F(ChatStartTest, RefusesMalformedArgumentsWithQuotedValues) {
    const std::string long_id(129, 'a');
    struct Case {
        Json extra;
        std::string error;
    } cases[] = {
        {{{"agent", "Claude"}}, R"(unknown agent: "Claude")"},
        {{{"id", long_id}}, "invalid chat id: \"" + long_id + "\""},
        {{{"id", "a b"}}, R"(invalid chat id: "a b")"},
        {{{"id", "a.b"}}, R"(invalid chat id: "a.b")"},
        {{{"token", "t/1"}}, R"(invalid start token: "t/1")"},
        {{{"workspaceId", "a/b"}}, R"(invalid workspace id: "a/b")"},
        {{{"resume", std::string(35, 'a')}}, "invalid session id: \"" + std::string(35, 'a') + "\""},
        {{{"resume", "g" + std::string(35, 'a')}}, "invalid session id: \"g" + std::string(35, 'a') + "\""},
        // 36 dashes pass the session check; the model is refused next.
        {{{"resume", std::string(36, '-')}, {"model", "a b"}}, R"(invalid model: "a b")"},
        {{{"permissionMode", "yolo"}}, R"(invalid permission mode: "yolo")"},
        {{{"effort", "extreme"}}, R"(invalid effort level: "extreme")"},
        {{{"account", "acct:"}}, R"(invalid account: "acct:")"},
        {{{"account", "ws:a/b"}}, R"(invalid account: "ws:a/b")"},
        // Every agent's tool list is checked, not only Claude Code's.
        {{{"agent", "codex"}, {"allowedTools", {"Bash"}}}, R"(not a Caldrow tool: "Bash")"},
        {{{"allowedTools", {"mcp__caldrow__List"}}}, R"(not a Caldrow tool: "mcp__caldrow__List")"},
        {{{"allowedTools", {"mcp__caldrow__add1"}}}, R"(not a Caldrow tool: "mcp__caldrow__add1")"},
        {{{"cwd", (work.path() / "gone").string()}}, "missing-folder: " + (work.path() / "gone").string()},
        {{{"agent", "goose"}}, "agent-missing: goose"},
    };
    for (const auto& c : cases) {
        auto reply = start("c1", c.extra);
        EXPECT_FALSE(reply.ok) << c.extra.dump();
        EXPECT_EQ(reply.error(), c.error) << c.extra.dump();
    }
    EXPECT_TRUE(h.events.events().empty());
}

TEST_F(ChatStartTest, ClaudeChatRelaysTrimmedJsonLinesInOrderWithItsToken) {
    auto reply = start("c1", {{"model", "opus[1m]:x"}, {"permissionMode", "plan"}, {"effort", "high"},
                              {"allowedTools", {"mcp__caldrow__list_tasks", "mcp__caldrow__add_host"}}});
    ASSERT_TRUE(reply.ok) << reply.error();
    EXPECT_EQ(reply.value["binary"], (bin().path() / "claude").string());

    ASSERT_TRUE(h.call("chat_send", {{"id", "c1"}, {"line", R"(  {"type":"user","message":{"role":"user","content":"hello"}})"}}).ok);
    ASSERT_TRUE(wait_line("c1", R"("type":"result")"));

    auto events = payloads("chat-event", "c1");
    ASSERT_GE(events.size(), 9u);
    for (const auto& e : events) EXPECT_EQ(e["token"], "tok-c1");
    // The plain-text warning is dropped; the init line arrives without its blanks and CR.
    const std::string first = events[0]["line"];
    EXPECT_TRUE(first.starts_with(R"({"type": "system", "subtype": "init")")) << first;
    EXPECT_TRUE(first.ends_with("}"));
    std::vector<std::string> kinds;
    for (const auto& e : events) kinds.push_back(Json::parse(e["line"].get<std::string>())["type"]);
    EXPECT_EQ(kinds, (std::vector<std::string>{"system", "system", "stream_event", "stream_event", "assistant",
                                               "assistant", "user", "tool_result_meta", "result"}));

    Json rec = record();
    std::vector<std::string> argv = rec["argv"];
    argv.erase(argv.begin());
    std::vector<std::string> want = {"--output-format", "stream-json", "--verbose", "--input-format", "stream-json",
                                     "--include-partial-messages", "--permission-prompt-tool", "stdio"};
    // Claude Code refuses the Bypass switch when it runs as root (as this test may).
    if (!runs_as_root()) want.push_back("--allow-dangerously-skip-permissions");
    want.insert(want.end(), {"--permission-mode", "plan", "--allowedTools", "mcp__caldrow__list_tasks,mcp__caldrow__add_host",
                             "--model", "opus[1m]:x", "--effort", "high"});
    EXPECT_EQ(argv, want);
    EXPECT_EQ(rec["env"]["CLAUDE_CODE_ENABLE_SDK_FILE_CHECKPOINTING"], "true");
    EXPECT_TRUE(rec["env"]["PATH"].get<std::string>().starts_with(bin().path().string()));
    EXPECT_FALSE(rec["env"].contains("CLAUDE_CONFIG_DIR"));  // no workspace: no isolation
    EXPECT_EQ(fs::path(rec["cwd"].get<std::string>()), fs::canonical(work.path()));
    // The agent runs in a process group of its own, made by the reaper it runs under, whose pid
    // is the group's id.
    const pid_t pid = rec["pid"];
    EXPECT_NE(getpgid(pid), getpgid(0));
    EXPECT_EQ(testing::read_text(fs::path("/proc") / std::to_string(getpgid(pid)) / "comm"), "caldrow-reaper\n");

    EXPECT_EQ(h.call("chat_start", start_args("c1")).error(), "chat already running: c1");
}

// A chat nobody has on screen lets the lines of its turn's progress wait for the page's next
// delivery; the turn's result goes as it comes and takes them along.
TEST_F(ChatStartTest, AChatOutOfSightLetsItsTurnsProgressWaitButNotItsResult) {
    ASSERT_TRUE(start("c1").ok);
    EXPECT_EQ(h.call("chat_on_screen", {{"id", "elsewhere"}, {"shown", false}}).error(), "no chat: elsewhere");
    const auto paces = [&] {
        std::vector<std::pair<std::string, Pace>> out;
        for (const auto& e : h.events.named("chat-event")) {
            const Json line = Json::parse(Json::parse(e.payload)["line"].get<std::string>());
            out.emplace_back(line["type"], e.pace);
        }
        return out;
    };
    for (const bool shown : {false, true}) {
        SCOPED_TRACE(shown ? "on screen" : "out of sight");
        h.events.clear();
        ASSERT_TRUE(h.call("chat_on_screen", {{"id", "c1"}, {"shown", shown}}).ok);
        ASSERT_TRUE(say("c1", "hello").ok);
        ASSERT_TRUE(wait_line("c1", R"("type":"result")"));
        const auto seen = paces();
        ASSERT_GE(seen.size(), 5u);
        for (const auto& [type, pace] : seen) {
            const bool waits = !shown && type != "result";
            EXPECT_EQ(pace, waits ? Pace::later : Pace::soon) << type;
        }
        EXPECT_EQ(seen.back().first, "result");
    }
}

// The chat view asks for live usage while its chat is still starting: the probe runs the same agent
// program in the workspace's home at that moment, and neither start may take the other's folder.
TEST_F(ChatStartTest, AUsageProbeBesideAStartingChatKeepsItsOwnFolder) {
    Workspace w = workspace("w1");
    w.cwd = work.path().string();
    seed(w);
    setenv("FAKE_AGENT_PROBE_RECORD", (work.path() / "probe.json").c_str(), 1);
    setenv("FAKE_AGENT_USAGE", R"({"rate_limits":{}})", 1);

    ASSERT_TRUE(start("c1", {{"workspaceId", "w1"}}).ok);
    const auto usage = h.call("claude_live_usage", {{"workspaceId", "w1"}});
    ASSERT_TRUE(usage.ok) << usage.error();

    EXPECT_EQ(fs::path(record()["cwd"].get<std::string>()), fs::canonical(work.path()));
    Json probe = record("probe.json");
    EXPECT_EQ(fs::path(probe["cwd"].get<std::string>()), fs::canonical(home.data_dir() / "workspaces/w1/home"));
    const auto argv = probe["argv"].get<std::vector<std::string>>();
    EXPECT_NE(std::ranges::find(argv, "--no-session-persistence"), argv.end());
}

TEST_F(ChatStartTest, WorkspaceChatsGetTheirOwnClaudeFolder) {
    Workspace w = workspace("w1");
    w.cwd = work.path().string();
    seed(w);
    const fs::path claude_dir = home.data_dir() / "workspaces/w1/home/.claude";

    ASSERT_TRUE(start("c1", {{"workspaceId", "w1"}}).ok);
    ASSERT_TRUE(h.call("chat_send", {{"id", "c1"}, {"line", R"({"type":"user","message":{"content":"hi"}})"}}).ok);
    ASSERT_TRUE(wait_line("c1", R"("type":"result")"));
    Json rec = record();
    EXPECT_EQ(rec["env"]["CLAUDE_CONFIG_DIR"], claude_dir.string());
    EXPECT_EQ(rec["env"]["CALDROW_WORKSPACE"], "Web");
    // The fake wrote its transcript into the workspace's folder.
    EXPECT_FALSE(fs::is_empty(claude_dir / "projects"));

    EXPECT_EQ(start("c2", {{"workspaceId", "w1"}, {"account", "acct:gone"}}).error(), "account-gone: acct:gone");
    // An added account runs in its own folder; the workspace's own sign-in gets its folder back.
    const fs::path account = home.data_dir() / "claude-accounts/a1";
    fs::create_directories(account);
    fs::remove(work.path() / "record.json");
    ASSERT_TRUE(start("c4", {{"workspaceId", "w1"}, {"account", "acct:a1"}}).ok);
    EXPECT_EQ(record()["env"]["CLAUDE_CONFIG_DIR"], account.string());
    fs::remove_all(claude_dir);
    fs::remove(work.path() / "record.json");
    ASSERT_TRUE(start("c5", {{"workspaceId", "w1"}, {"account", "ws:w1"}}).ok);
    EXPECT_EQ(record()["env"]["CLAUDE_CONFIG_DIR"], claude_dir.string());
    EXPECT_TRUE(fs::is_directory(claude_dir));
    // An id of no workspace runs without isolation.
    fs::remove(work.path() / "record.json");
    ASSERT_TRUE(start("c3", {{"workspaceId", "nope"}}).ok);
    EXPECT_FALSE(record()["env"].contains("CLAUDE_CONFIG_DIR"));
    EXPECT_FALSE(fs::exists(home.data_dir() / "workspaces/nope"));
}

TEST_F(ChatStartTest, OtherAgentsRunWithTheirFixedArguments) {
    struct Case {
        std::string agent;
        std::vector<std::string> args;
        std::string request;
        std::string answer;
    } cases[] = {
        {"codex", {"app-server"}, R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{}})", R"("userAgent")"},
        {"gemini", {"--acp"}, R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{}})", R"("protocolVersion":1)"},
        {"opencode", {"acp"}, R"({"jsonrpc":"2.0","id":1,"method":"session/new","params":{}})", R"("sessionId")"},
    };
    for (const auto& c : cases) {
        const std::string id = "chat-" + c.agent;
        // Claude's options are checked but have no effect for other agents.
        auto reply = start(id, {{"agent", c.agent}, {"model", "m1"}, {"resume", std::string(36, 'a')}});
        ASSERT_TRUE(reply.ok) << reply.error();
        ASSERT_TRUE(h.call("chat_send", {{"id", id}, {"line", c.request}}).ok);
        ASSERT_TRUE(wait_line(id, c.answer)) << c.agent;
        std::vector<std::string> argv = record()["argv"];
        EXPECT_EQ(std::vector<std::string>(argv.begin() + 1, argv.end()), c.args) << c.agent;
    }
}

// The parent of a process, from /proc.
pid_t parent_of(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    return static_cast<pid_t>(std::stol(line.substr(line.rfind(')') + 4)));
}

TEST_F(ChatStartTest, ExitCarriesTheCodeOrSignalAndTheStderrTail) {
    setenv("FAKE_AGENT_STDERR", "first line\nboom: it broke\n", 1);
    setenv("FAKE_AGENT_EXIT_CODE", "3", 1);
    // Who the signal is sent to: the agent, or one of the two halves of the reaper it runs under
    // (the keeper is the agent's parent, the guard the keeper's).
    enum Target { agent, keeper, guard };
    struct Case {
        std::string mode;
        int signal;  // sent once it runs; 0: none
        Target target;
        std::string exit;
    } cases[] = {
        {"fail", 0, agent, R"({"id":"c0","token":"tok-c0","code":3,"signal":null,"stderr":"first line\nboom: it broke\n","supervisor":false})"},
        // An idle agent that something ends outright.
        {"normal", SIGKILL, agent, R"({"id":"c1","token":"tok-c1","code":null,"signal":"SIGKILL","stderr":"first line\nboom: it broke\n","supervisor":false})"},
        {"normal", SIGSEGV, agent, R"({"id":"c2","token":"tok-c2","code":null,"signal":"SIGSEGV","stderr":"first line\nboom: it broke\n","supervisor":false})"},
        // Its supervisor killed: the other half ends the agent, and the chat is told why.
        {"normal", SIGKILL, keeper, R"({"id":"c3","token":"tok-c3","code":null,"signal":"SIGKILL","stderr":"first line\nboom: it broke\n","supervisor":true})"},
        {"normal", SIGKILL, guard, R"({"id":"c4","token":"tok-c4","code":null,"signal":"SIGKILL","stderr":"first line\nboom: it broke\n","supervisor":true})"},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        const std::string id = "c" + std::to_string(i);
        setenv("FAKE_AGENT_MODE", c.mode.c_str(), 1);
        fs::remove(work.path() / "record.json");
        ASSERT_TRUE(start(id).ok);
        if (c.signal != 0) {
            // Once it has answered, its errors are written and it waits, idle.
            ASSERT_TRUE(say(id, "hi").ok);
            ASSERT_TRUE(wait_line(id, R"("type":"result")"));
            pid_t target = record()["pid"].get<pid_t>();
            for (int up = 0; up < c.target; ++up) target = parent_of(target);
            ::kill(target, c.signal);
        }
        ASSERT_TRUE(wait_exit(id)) << id;
        auto exits = payloads("chat-exit", id);
        ASSERT_EQ(exits.size(), 1u);
        EXPECT_EQ(exits[0].dump(), c.exit);
        // The relay retired the chat.
        EXPECT_EQ(h.call("chat_send", {{"id", id}, {"line", "{}"}}).error(), "no chat: " + id);
    }
}

TEST_F(ChatStartTest, FloodArrivesCompleteAndInOrder) {
    setenv("FAKE_AGENT_MODE", "flood", 1);
    setenv("FAKE_AGENT_FLOOD_LINES", "3000", 1);
    ASSERT_TRUE(start("c1").ok);
    ASSERT_TRUE(say("c1", "hi").ok);
    ASSERT_TRUE(wait_line("c1", "\"init\""));  // printed after the flood, once the first turn starts
    auto events = payloads("chat-event", "c1");
    ASSERT_GE(events.size(), 3001u);  // the flood and the init line after it
    for (int i = 0; i < 3000; ++i) {
        ASSERT_NE(events[i]["line"].get<std::string>().find("\"flood " + std::to_string(i) + "\""), std::string::npos);
    }
    EXPECT_NE(events[3000]["line"].get<std::string>().find("\"init\""), std::string::npos);
}

// Bytes of chat-event lines the page got for a chat.
std::uint64_t relayed_bytes(const std::vector<Json>& events) {
    std::uint64_t total = 0;
    for (const auto& e : events) total += e["line"].get<std::string>().size();
    return total;
}

TEST_F(ChatStartTest, AFloodWaitsForThePagesAcknowledgementsAndLosesNothing) {
    constexpr int kLines = 20000;  // about 3 MiB, far past what may go unacknowledged
    setenv("FAKE_AGENT_MODE", "flood", 1);
    setenv("FAKE_AGENT_FLOOD_LINES", std::to_string(kLines).c_str(), 1);
    ASSERT_TRUE(start("c1").ok);
    auto& chats = h.state.get<ChatState>();
    auto wait_paused = [&] {
        for (int i = 0; i < 2000 && !chats.paused("c1"); ++i) std::this_thread::sleep_for(5ms);
        return chats.paused("c1");
    };
    ASSERT_TRUE(wait_paused());
    // Paused just past the mark: the agent now blocks on its own output.
    const std::uint64_t first = relayed_bytes(payloads("chat-event", "c1"));
    EXPECT_GT(first, kChatFlowHighMark);
    EXPECT_LT(first, kChatFlowHighMark + 4096);
    EXPECT_LT(payloads("chat-event", "c1").size(), static_cast<std::size_t>(kLines));

    // An acknowledgement that leaves more than the low mark outstanding doesn't wake it...
    ASSERT_TRUE(h.call("chat_ack", {{"id", "c1"}, {"bytes", first - kChatFlowLowMark - 1}}).ok);
    EXPECT_TRUE(chats.paused("c1"));
    // ...one more byte does; then the page keeps up until the flood is through.
    ASSERT_TRUE(h.call("chat_ack", {{"id", "c1"}, {"bytes", 1}}).ok);
    std::uint64_t acked = first;
    while (!wait_line("c1", "\"flood " + std::to_string(kLines - 1) + "\"", 0ms)) {
        const std::uint64_t now = relayed_bytes(payloads("chat-event", "c1"));
        if (now > acked) {
            ASSERT_TRUE(h.call("chat_ack", {{"id", "c1"}, {"bytes", now - acked}}).ok);
        }
        acked = now;
        std::this_thread::sleep_for(2ms);
    }
    auto events = payloads("chat-event", "c1");
    ASSERT_EQ(events.size(), static_cast<std::size_t>(kLines));
    for (int i = 0; i < kLines; ++i) {
        ASSERT_NE(events[i]["line"].get<std::string>().find("\"flood " + std::to_string(i) + "\""), std::string::npos);
    }
    EXPECT_TRUE(h.events.named("chat-line-dropped").empty());
}

// The most this process has held at once since the last reset_peak_memory, in bytes.
std::uint64_t peak_memory() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with("VmHWM:")) return std::stoull(line.substr(6)) * 1024;
    }
    return 0;
}

std::uint64_t resident_memory() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with("VmRSS:")) return std::stoull(line.substr(6)) * 1024;
    }
    return 0;
}

TEST_F(ChatStartTest, AHugeLineIsLeftOutWithANoticeWithoutGrowingMemory) {
    constexpr std::uint64_t kHuge = 64ull << 20;
    setenv("FAKE_AGENT_MODE", "huge", 1);
    setenv("FAKE_AGENT_HUGE_BYTES", std::to_string(kHuge).c_str(), 1);
    {
        std::ofstream reset("/proc/self/clear_refs");
        reset << "5";  // starts the peak over from what is resident now
    }
    const std::uint64_t before = resident_memory();
    ASSERT_TRUE(start("c1").ok);
    ASSERT_TRUE(h.events.wait_for([](const auto& events) {
        for (const auto& e : events) {
            if (e.name == "chat-line-dropped") return true;
        }
        return false;
    }, 60s));
    auto dropped = payloads("chat-line-dropped", "c1");
    ASSERT_EQ(dropped.size(), 1u);
    EXPECT_EQ(dropped[0].dump(), R"({"id":"c1","token":"tok-c1","bytes":)" + std::to_string(kHuge) + "}");

    // The agent goes on, and everything after the huge line arrives.
    ASSERT_TRUE(say("c1", "still there?").ok);
    ASSERT_TRUE(wait_line("c1", R"("type":"result")", 30s));
    for (const auto& e : payloads("chat-event", "c1")) EXPECT_EQ(e["line"].get<std::string>().find("\"huge\""), std::string::npos);
    // Neither the relay nor the error collector held the line whole (nor copies of it).
    EXPECT_LT(peak_memory() - before, kHuge * 3 / 4);

    ASSERT_TRUE(h.call("chat_kill", {{"id", "c1"}}).ok);
    ASSERT_TRUE(wait_exit("c1"));
    const std::string tail = payloads("chat-exit", "c1")[0]["stderr"];
    // The end of a long one-line error is what explains it: the tail keeps the line's last bytes.
    EXPECT_EQ(tail, std::string(kStderrTailBytes - 3, 'x') + "\"}\n");
}

TEST(ChatSend, ChecksTheLineBeforeLookingForTheChat) {
    testing::TempHome home;
    testing::Harness h;
    struct Case {
        std::string line;
        std::string error;
    } cases[] = {
        {std::string(50'331'648, ' ').replace(0, 1, "{"), "no chat: x"},
        {std::string(50'331'649, ' ').replace(0, 1, "{"), "message too large"},
        {"{\"a\":1}\n", "expected one JSON object"},
        {"[1]", "expected one JSON object"},
        {"   ", "expected one JSON object"},
        {"  {\"a\":1} \r", "no chat: x"},
    };
    for (const auto& c : cases) EXPECT_EQ(h.call("chat_send", {{"id", "x"}, {"line", c.line}}).error(), c.error);
    auto reply = h.call("chat_kill", {{"id", "unknown"}});
    EXPECT_TRUE(reply.ok);
    EXPECT_TRUE(reply.value.is_null());
}

using ChatKillTest = ChatFixture;

TEST_F(ChatKillTest, KillsAnAgentThatIgnoresTermAndStillReportsTheExit) {
    setenv("FAKE_AGENT_MODE", "ignore_term", 1);
    ASSERT_TRUE(start("c1").ok);
    ASSERT_TRUE(say("c1", "hi").ok);
    ASSERT_TRUE(wait_line("c1", "init"));
    const pid_t pid = record()["pid"];
    const auto begun = std::chrono::steady_clock::now();
    ASSERT_TRUE(h.call("chat_kill", {{"id", "c1"}}).ok);
    ASSERT_TRUE(wait_exit("c1", 6s));
    const auto took = std::chrono::steady_clock::now() - begun;
    EXPECT_GE(took, 2s);  // TERM was ignored: the grace period ran out
    EXPECT_LT(took, 5s);
    EXPECT_FALSE(process_alive(pid));
    auto exits = payloads("chat-exit", "c1");
    ASSERT_EQ(exits.size(), 1u);
    EXPECT_TRUE(exits[0]["code"].is_null());
}

TEST_F(ChatKillTest, RestartUnderTheSameIdSilencesTheOldRelay) {
    // The old agent outlives the new start: it ignores TERM and dies only at the kill.
    setenv("FAKE_AGENT_MODE", "ignore_term", 1);
    ASSERT_TRUE(start("c1").ok);
    ASSERT_TRUE(say("c1", "hi").ok);
    ASSERT_TRUE(wait_line("c1", "init"));
    ASSERT_TRUE(h.call("chat_kill", {{"id", "c1"}}).ok);
    unsetenv("FAKE_AGENT_MODE");
    auto args = start_args("c1");
    args["token"] = "second";
    ASSERT_TRUE(h.call("chat_start", args).ok);
    std::this_thread::sleep_for(3500ms);
    for (const auto& e : payloads("chat-exit", "c1")) EXPECT_NE(e["token"], "tok-c1");
    ASSERT_TRUE(h.call("chat_kill", {{"id", "c1"}}).ok);
    ASSERT_TRUE(wait_exit("c1"));
    auto exits = payloads("chat-exit", "c1");
    ASSERT_EQ(exits.size(), 1u);
    EXPECT_EQ(exits[0]["token"], "second");
}

TEST_F(ChatKillTest, ShutdownStopsEveryChatWithinItsLimit) {
    setenv("FAKE_AGENT_MODE", "ignore_term", 1);
    Workspace w = workspace("w1");
    w.cwd = work.path().string();
    seed(w);
    std::vector<pid_t> pids;
    for (const auto& [id, ws] : {std::pair<std::string, Json>{"a", "w1"}, {"b", "w1"}, {"c", nullptr}}) {
        fs::remove(work.path() / "record.json");
        ASSERT_TRUE(start(id, {{"workspaceId", ws}}).ok);
        pids.push_back(record()["pid"]);
    }
    const auto begun = std::chrono::steady_clock::now();
    EXPECT_TRUE(shutdown_sessions(h.state));
    EXPECT_LT(std::chrono::steady_clock::now() - begun, 3s);
    for (pid_t pid : pids) {
        // Reaped by now, or at least killed: the group got SIGKILL after 0.6 s.
        EXPECT_TRUE(!process_alive(pid) || waitpid(pid, nullptr, WNOHANG) >= 0);
    }
    for (const auto& id : {"a", "b", "c"}) EXPECT_TRUE(wait_exit(id));
}

TEST_F(ChatKillTest, ShutdownStopsSixStubbornAgentsOfOneWorkspaceWithinOneGrace) {
    // Agents that ignore TERM, each with a child of its own that ignores it too.
    setenv("FAKE_AGENT_MODE", "ignore_term", 1);
    setenv("FAKE_AGENT_CHILD", "1", 1);
    Workspace w = workspace("w1");
    w.cwd = work.path().string();
    seed(w);
    std::vector<pid_t> ours;
    for (int i = 0; i < 6; ++i) {
        fs::remove(work.path() / "record.json");
        ASSERT_TRUE(start("s" + std::to_string(i), {{"workspaceId", "w1"}}).ok);
        const Json started = record();
        ours.push_back(started["pid"]);
        ours.push_back(started["child"]);
    }
    const auto begun = std::chrono::steady_clock::now();
    EXPECT_TRUE(shutdown_sessions(h.state));
    const auto took = std::chrono::steady_clock::now() - begun;
    EXPECT_GE(took, kWorkspaceChatGrace);
    EXPECT_LT(took, kWorkspaceChatGrace + 900ms);  // one shared grace and a little
    for (pid_t pid : ours) EXPECT_FALSE(testing::process_running(pid)) << pid << " outlived the shutdown";
}

TEST_F(ChatKillTest, WhatAnAgentStartsInSessionsOfItsOwnEndsWithIt) {
    // Its tool shell leads a session of its own and starts setsid sleep, (sleep &) and nohup
    // sleep before it ends: none of them is in the agent's group or session any more.
    setenv("FAKE_AGENT_ESCAPEES", "1", 1);
    struct Case {
        std::string how;
        std::string mode;
        std::function<void(const std::string& id)> end;
    } cases[] = {
        {"chat_kill", "normal", [&](const std::string& id) { ASSERT_TRUE(h.call("chat_kill", {{"id", id}}).ok); }},
        {"quit", "normal", [&](const std::string&) { EXPECT_TRUE(shutdown_sessions(h.state)); }},
        {"the agent's own end", "fail", [](const std::string&) {}},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        const std::string id = "e" + std::to_string(i);
        setenv("FAKE_AGENT_MODE", c.mode.c_str(), 1);
        fs::remove(work.path() / "record.json");
        ASSERT_TRUE(start(id).ok) << c.how;
        const Json started = record();
        const pid_t agent = started["pid"];
        const std::vector<pid_t> escapees = started["escapees"];
        ASSERT_EQ(escapees.size(), 3u) << c.how;
        if (c.mode == "normal") {
            for (pid_t p : escapees) {
                EXPECT_TRUE(testing::process_running(p)) << c.how;
                EXPECT_NE(::getpgid(p), agent) << c.how;
                EXPECT_NE(::getsid(p), ::getsid(agent)) << c.how;
            }
        }
        c.end(id);
        for (pid_t p : escapees) EXPECT_TRUE(testing::ends_within(p, 5s)) << p << " outlived " << c.how;
        EXPECT_TRUE(wait_exit(id)) << c.how;
        for (pid_t p : escapees) {
            if (testing::process_running(p)) ::kill(p, SIGKILL);
        }
    }
}

TEST_F(ChatStartTest, ChatAgentsReportsWhatIsInstalled) {
    for (const Json& workspace_id : {Json(nullptr), Json("nope"), Json("../x")}) {
        auto reply = h.call("chat_agents", {{"workspaceId", workspace_id}});
        ASSERT_TRUE(reply.ok) << reply.error();
        EXPECT_EQ(reply.value.dump(),
                  R"([{"id":"claude","installed":true},{"id":"codex","installed":true},{"id":"gemini","installed":true},)"
                  R"({"id":"copilot","installed":true},{"id":"opencode","installed":true},{"id":"qwen","installed":true},)"
                  R"({"id":"goose","installed":false}])");
    }
}

TEST(StderrTail, KeepsTheLastBytesFromACharacterBoundary) {
    StderrTail tail;
    std::string text(5000, 'x');
    text += "\xC3\xA9";  // é at the very end
    tail.append(text);
    EXPECT_EQ(tail.copy().size(), kStderrTailBytes);
    StderrTail third;
    third.append("\xC3\xA9" + std::string(4095, 'y'));  // 4,097 bytes: the é is cut whole
    EXPECT_TRUE(third.copy() == std::string(4095, 'y'));
}

TEST(ClaudeChatArgs, OnlyANonRootAgentGetsTheBypassSwitch) {
    const std::string kSwitch = "--allow-dangerously-skip-permissions";
    auto user = claude_chat_args({}, false);
    ASSERT_TRUE(user);
    EXPECT_EQ(user->size(), 9u);
    EXPECT_EQ(user->back(), kSwitch);
    auto root = claude_chat_args({}, true);
    ASSERT_TRUE(root);
    EXPECT_EQ(*root, std::vector<std::string>(user->begin(), user->end() - 1));

    ClaudeOptions bypass;
    bypass.permission_mode = "bypassPermissions";
    auto user_bypass = claude_chat_args(bypass, false);
    ASSERT_TRUE(user_bypass);
    EXPECT_NE(std::find(user_bypass->begin(), user_bypass->end(), "bypassPermissions"), user_bypass->end());
    EXPECT_EQ(claude_chat_args(bypass, true).error().message, kNoBypassAsRoot);
    // Every other mode runs as root too.
    ClaudeOptions plan;
    plan.permission_mode = "plan";
    auto root_plan = claude_chat_args(plan, true);
    ASSERT_TRUE(root_plan);
    EXPECT_EQ(std::find(root_plan->begin(), root_plan->end(), kSwitch), root_plan->end());

    EXPECT_EQ(claude_chat_args({std::nullopt, {"Bash"}, std::nullopt, std::nullopt, std::nullopt}, false).error().message,
              R"(not a Caldrow tool: "Bash")");
}

TEST_F(ChatStartTest, ABypassChatStartsOnlyWhereClaudeCodeAcceptsIt) {
    auto reply = start("c1", {{"permissionMode", "bypassPermissions"}});
    if (runs_as_root()) {
        // Refused before the program runs, with the sentence the page shows.
        EXPECT_EQ(reply.error(), kNoBypassAsRoot);
        return;
    }
    ASSERT_TRUE(reply.ok) << reply.error();
    ASSERT_TRUE(say("c1", "hi").ok);
    ASSERT_TRUE(wait_line("c1", R"("permissionMode": "bypassPermissions")"));
}

TEST_F(ChatStartTest, TheFakeClaudeRefusesTheBypassSwitchAsRootLikeTheRealOne) {
    if (!runs_as_root()) GTEST_SKIP() << "only root is refused";
    // Started by hand with the switch the back end leaves out as root.
    const std::string command = (bin().path() / "claude").string() + " --allow-dangerously-skip-permissions 2>&1 </dev/null";
    FILE* out = ::popen(command.c_str(), "r");
    ASSERT_NE(out, nullptr);
    std::string text;
    char buffer[512];
    while (std::size_t n = std::fread(buffer, 1, sizeof buffer, out)) text.append(buffer, n);
    const int status = ::pclose(out);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1);
    EXPECT_EQ(text, "--dangerously-skip-permissions cannot be used with root/sudo privileges for security reasons\n");
}

}  // namespace
}  // namespace caldrow
