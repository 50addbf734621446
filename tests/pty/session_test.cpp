#include <gtest/gtest.h>

#include <sys/syscall.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "pty/askpass_registry.h"
#include "pty/reader.h"
#include "pty/scrollback_store.h"
#include "pty/session.h"
#include "core/data_dir.h"
#include "pty_fixture.h"

namespace caldrow::testing {
namespace {

Json sh(const std::string& script) { return Json{{"argv", {"/bin/sh", "-c", script}}}; }

bool process_gone(pid_t pid) { return !std::filesystem::exists("/proc/" + std::to_string(pid)); }

// Gone, or a zombie whose parent (not this process, for an orphan) has yet to reap it.
bool process_ended(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const auto close = text.rfind(')');
    return close == std::string::npos || text.compare(close, 3, ") Z") == 0;
}

// The first decimal number after `label` in `text`.
std::optional<pid_t> number_after(const std::string& text, const std::string& label) {
    auto at = text.find(label);
    if (at == std::string::npos) return std::nullopt;
    at += label.size();
    auto end = text.find_first_not_of("0123456789", at);
    if (end == at || end == std::string::npos) return std::nullopt;
    return static_cast<pid_t>(std::stol(text.substr(at, end - at)));
}

using SessionTest = PtyTest;

TEST_F(SessionTest, OutputArrivesExactlyAndInOrder) {
    // 3,000 numbered lines: the bytes must arrive whole, in order, with the terminal's CR LF.
    ASSERT_TRUE(create("s1", sh("i=0; while [ $i -lt 3000 ]; do echo \"line $i\"; i=$((i+1)); done")).ok);
    auto code = wait_exit("s1");
    ASSERT_TRUE(code.has_value());
    EXPECT_EQ(*code, Json(0));
    std::string expected;
    for (int i = 0; i < 3000; ++i) expected += "line " + std::to_string(i) + "\r\n";
    EXPECT_EQ(snapshot().output["s1"], expected);
}

TEST_F(SessionTest, InputReachesTheChildUnchangedAndInCallOrder) {
    // od shows the exact bytes the child read; raw mode keeps the terminal from translating them.
    ASSERT_TRUE(create("in", sh("stty raw -echo; head -c 6 | od -An -tu1; echo; head -c 4000 | tail -c 12")).ok);
    auto bytes = h.call("pty_write_bytes", Json{{"id", "in"}, {"data", {27, 91, 77, 32, 33, 33}}});
    ASSERT_TRUE(bytes.ok) << bytes.error();
    ASSERT_TRUE(wait_output_contains("in", "27  91  77  32  33  33"));
    // 1,000 writes of four bytes each, in call order.
    for (int i = 0; i < 1000; ++i) {
        char chunk[5];
        std::snprintf(chunk, sizeof chunk, "%04d", i);
        write("in", chunk);
    }
    EXPECT_TRUE(wait_output_contains("in", "099709980999"));
    EXPECT_EQ(wait_exit("in"), Json(0));
}

TEST_F(SessionTest, InputMuchLargerThanTheTerminalHoldsArrivesWhole) {
    // One megabyte in one call: the terminal takes a few kilobytes at a time, so the writer has
    // to wait for room again and again while the child reads.
    const auto copy = home.path() / "input.bin";
    ASSERT_TRUE(
        create("big", sh("stty raw -echo; echo ready; head -c 1000000 > '" + copy.string() + "'; echo stored")).ok);
    ASSERT_TRUE(wait_output_contains("big", "ready"));
    std::string input;
    for (int i = 0; input.size() < 1'000'000; ++i) input += static_cast<char>(' ' + i % 95);
    write("big", input);
    ASSERT_TRUE(wait_output_contains("big", "stored"));
    std::ifstream in(copy, std::ios::binary);
    const std::string stored((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(stored.size(), input.size());
    EXPECT_TRUE(stored == input) << "the child read other bytes than were written";
}

TEST_F(SessionTest, ArgumentAndLookupErrors) {
    EXPECT_EQ(h.call("pty_write_bytes", Json{{"id", "x"}, {"data", {256}}}).error(),
              "invalid args `data` for command `pty_write_bytes`: invalid value: integer `256`, expected u8");
    EXPECT_EQ(create("x", Json{{"cols", 70000}}).error(),
              "invalid args `cols` for command `pty_create`: invalid value: integer `70000`, expected u16");
    EXPECT_EQ(create("x", Json{{"rows", -1}}).error(),
              "invalid args `rows` for command `pty_create`: invalid value: integer `-1`, expected u16");
    for (const std::string& bad : std::vector<std::string>{"", std::string(129, 'a'), "a/b", "a.b"}) {
        EXPECT_EQ(create("x", Json{{"workspaceId", bad}}).error(), "invalid workspace id: " + bad);
    }
    EXPECT_EQ(h.call("pty_write", Json{{"id", "nope"}, {"data", "ls"}}).error(), "unknown pty session: nope");
    EXPECT_EQ(h.call("pty_resize", Json{{"id", "nope"}, {"cols", 10}, {"rows", 5}}).error(),
              "unknown pty session: nope");
    for (const char* command : {"pty_ack", "pty_cwd", "pty_kill"}) {
        Json args = {{"id", "nope"}};
        if (std::string(command) == "pty_ack") args["bytes"] = 5;
        auto reply = h.call(command, args);
        EXPECT_TRUE(reply.ok) << command;
        EXPECT_EQ(reply.value, Json()) << command;
    }
    EXPECT_EQ(h.call("pty_foreground", Json{{"id", "nope"}}).error(), "unknown pty session: nope");
    EXPECT_TRUE(h.state.get<PtyState>().sessions.empty());
}

TEST_F(SessionTest, ADuplicateIdIsRefusedAndTheLiveSessionKept) {
    ASSERT_TRUE(create("dup", Json{{"argv", {"/bin/cat"}}}).ok);
    EXPECT_EQ(create("dup", Json{{"argv", {"/bin/cat"}}}).error(), "session already exists: dup");
    write("dup", "still here\r");
    EXPECT_TRUE(wait_output_contains("dup", "still here"));
}

TEST_F(SessionTest, ProgramsAreFoundAlongPathOnlyAndFailuresNameTheReason) {
    TempDir repo;
    // A program planted in the start folder must not win over, or stand in for, PATH.
    const auto planted = repo.path() / "planted-tool";
    std::ofstream(planted) << "#!/bin/sh\necho planted\n";
    std::filesystem::permissions(planted, std::filesystem::perms::owner_all);
    const std::uint64_t serial = peek_spawn_serial();
    auto reply = create("p", Json{{"cwd", repo.path().string()}, {"argv", {"planted-tool"}}});
    ASSERT_FALSE(reply.ok);
    EXPECT_TRUE(reply.error().starts_with("Unable to spawn planted-tool because")) << reply.error();
    EXPECT_NE(reply.error().find("No viable candidates found in PATH"), std::string::npos) << reply.error();
    EXPECT_EQ(peek_spawn_serial(), serial) << "a failed spawn took a serial";

    EXPECT_EQ(create("p", Json{{"argv", {"/no/such/program"}}}).error(),
              "Unable to spawn /no/such/program because it doesn't exist on the filesystem");
    EXPECT_EQ(create("p", Json{{"argv", {"/tmp"}}}).error(), "Unable to spawn /tmp because it is a directory");
    EXPECT_TRUE(h.state.get<PtyState>().sessions.empty());

    // A path with "/" is taken from the start folder, and a bare name from PATH.
    ASSERT_TRUE(create("p", Json{{"cwd", repo.path().string()}, {"argv", {"./planted-tool"}}}).ok);
    EXPECT_TRUE(wait_output_contains("p", "planted"));
    EXPECT_EQ(peek_spawn_serial(), serial + 1);
    ASSERT_TRUE(create("q", Json{{"argv", {"echo", "from-path"}}}).ok);
    EXPECT_TRUE(wait_output_contains("q", "from-path"));
}

TEST_F(SessionTest, FlowControlPausesAboveOneMebibyteAndResumesAtTheLowMark) {
    constexpr std::size_t total = 5 * 1024 * 1024;
    ASSERT_TRUE(create("burst", sh("head -c 5242880 /dev/zero | tr '\\0' x")).ok);
    ASSERT_TRUE(wait_paused("burst"));
    auto seen = snapshot();
    const std::size_t sent = seen.output["burst"].size();
    EXPECT_GT(sent, kFlowHighMark);
    EXPECT_LE(sent, kFlowHighMark + kPtyChunkSize);
    auto gate = gate_of("burst");
    ASSERT_TRUE(gate);
    {
        std::lock_guard lock(gate->mutex);
        EXPECT_EQ(gate->unacked, sent);
    }

    // One byte above the low mark keeps it waiting; the reader was not woken to send more.
    ack("burst", sent - kFlowLowMark - 1);
    {
        std::lock_guard lock(gate->mutex);
        EXPECT_EQ(gate->unacked, kFlowLowMark + 1);
        EXPECT_TRUE(gate->paused);
    }
    EXPECT_EQ(snapshot().output["burst"].size(), sent);

    ack("burst", 1);
    ASSERT_TRUE(wait_until([&](const Collected& c) { return c.output.at("burst").size() > sent; }));
    // The terminal filled up while the reader waited: what it holds goes out in large chunks, not
    // in as many events as the terminal takes reads to hand it out.
    EXPECT_GT(snapshot().largest["burst"], 8192u);
    EXPECT_LE(snapshot().largest["burst"], kPtyChunkSize);

    // Acknowledge everything as it comes until the whole burst has arrived.
    std::size_t acked = sent;
    ASSERT_TRUE(poll_until(
        [&] {
            const std::size_t have = snapshot().output["burst"].size();
            if (have > acked) {
                ack("burst", have - acked);
                acked = have;
            }
            return have == total;
        },
        std::chrono::seconds(60)));
    const std::string output = snapshot().output["burst"];
    EXPECT_EQ(output.find_first_not_of('x'), std::string::npos);
    EXPECT_EQ(wait_exit("burst"), Json(0));
}

TEST_F(SessionTest, AcknowledgingMoreThanWasSentLeavesZero) {
    ASSERT_TRUE(create("a", sh("echo hi; exec cat")).ok);
    ASSERT_TRUE(wait_output_contains("a", "hi"));
    ack("a", 1'000'000);
    auto gate = gate_of("a");
    ASSERT_TRUE(gate);
    std::lock_guard lock(gate->mutex);
    EXPECT_EQ(gate->unacked, 0u);
}

TEST_F(SessionTest, KillingAPausedSessionEndsItWithoutMoreOutput) {
    ASSERT_TRUE(create("k", sh("echo pid=$$; head -c 5242880 /dev/zero | tr '\\0' x")).ok);
    ASSERT_TRUE(wait_paused("k"));
    const auto before = snapshot();
    const auto pid = number_after(before.output.at("k"), "pid=");
    ASSERT_TRUE(pid);
    kill("k");
    auto code = wait_exit("k");
    ASSERT_TRUE(code.has_value());
    EXPECT_EQ(*code, Json());
    EXPECT_EQ(snapshot().chunks["k"], before.chunks.at("k"));
    EXPECT_TRUE(poll_until([&] { return process_gone(*pid); }, std::chrono::seconds(30))) << "child not reaped";
    EXPECT_EQ(h.call("pty_write", Json{{"id", "k"}, {"data", "x"}}).error(), "unknown pty session: k");
}

TEST_F(SessionTest, ExitCodesAndTheNullCode) {
    ASSERT_TRUE(create("three", sh("exit 3")).ok);
    EXPECT_EQ(wait_exit("three"), Json(3));

    // A child that lets go of its terminal but keeps running: null after the exit polls, the
    // child keeps running, and it is still reaped once it ends. (It ignores the hang-up that
    // closing the pseudo-terminal sends, as a program that detaches does.)
    ASSERT_TRUE(create("lingers", sh("trap '' HUP; echo pid=$$; exec >/dev/null 2>&1 </dev/null; sleep 4")).ok);
    ASSERT_TRUE(wait_output_contains("lingers", "pid="));
    const auto pid = number_after(snapshot().output["lingers"], "pid=");
    ASSERT_TRUE(pid);
    auto code = wait_exit("lingers");
    ASSERT_TRUE(code.has_value());
    EXPECT_EQ(*code, Json());
    EXPECT_EQ(::kill(*pid, 0), 0) << "the child was killed";
    EXPECT_TRUE(poll_until([&] { return process_gone(*pid); }, std::chrono::seconds(30))) << "left a zombie";
    EXPECT_EQ(snapshot().exits["lingers"].size(), 1u);
}

TEST_F(SessionTest, AKilledSessionEndsAtOnceAndTheJobsThatIgnoreTheHangUpFollow) {
    // Starts a session whose shell leaves a job holding the terminal, kills the session once the
    // job has said its pid (after setting itself up: the kill must not overtake it), and answers
    // that pid. The kill ends the session's output at once whatever the job does.
    auto kill_leaving_a_job = [&](const std::string& id, const std::string& script) -> pid_t {
        EXPECT_TRUE(create(id, sh(script)).ok);
        EXPECT_TRUE(wait_output_contains(id, "job="));
        const auto job = number_after(snapshot().output[id], "job=");
        EXPECT_TRUE(job);
        kill(id);
        EXPECT_EQ(wait_exit(id), Json());
        EXPECT_TRUE(wait_readers_at_most(0)) << "the reader waits for the job of " << id;
        return job.value_or(0);
    };

    // A job that ignores the hang-up is killed after a short grace.
    const pid_t job = kill_leaving_a_job("re", "trap '' HUP; sh -c 'trap \"\" HUP; echo job=$$; exec sleep 600' & wait");
    ASSERT_GT(job, 0);
    EXPECT_TRUE(poll_until([&] { return process_ended(job); }, std::chrono::seconds(30))) << "the job runs on";

    // The id serves a new session; the old one reported its exit once.
    ASSERT_TRUE(create("re", Json{{"argv", {"/bin/cat"}}}).ok);
    write("re", "new session\r");
    ASSERT_TRUE(wait_output_contains("re", "new session"));
    EXPECT_EQ(snapshot().exits["re"].size(), 1u);
    kill("re");
    ASSERT_TRUE(wait_until([](const Collected& c) { return c.exits.count("re") && c.exits.at("re").size() == 2; }));

    // A job that left the session is no longer the terminal's to end.
    const pid_t escaped = kill_leaving_a_job("away", "setsid sh -c 'echo job=$$; exec sleep 600' & wait");
    ASSERT_GT(escaped, 0);
    EXPECT_FALSE(process_ended(escaped));
    ::kill(escaped, SIGKILL);
}

TEST_F(SessionTest, TheLaunchTokenReachesOnlyAShellGivenAValidOne) {
    // With SHELL pointing at env, a "shell" session prints the environment it was given.
    setenv("SHELL", "/usr/bin/env", 1);
    setenv("CALDROW_LAUNCH_TOKEN", "0123456789abcdef0123456789abcdef", 1);
    const std::string valid = "a1b2c3d4e5f60718293a4b5c6d7e8f90";
    struct Case {
        const char* id;
        Json extra;
        bool visible;
    } cases[] = {
        {"valid", Json{{"launchToken", valid}}, true},
        {"upper", Json{{"launchToken", "A1B2C3D4E5F60718293A4B5C6D7E8F90"}}, false},
        {"short", Json{{"launchToken", valid.substr(1)}}, false},
        {"long", Json{{"launchToken", valid + "0"}}, false},
        {"with-argv", Json{{"launchToken", valid}, {"argv", {"/usr/bin/env"}}}, false},
        {"empty-argv", Json{{"launchToken", valid}, {"argv", Json::array()}}, false},
        {"none", Json::object(), false},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(create(c.id, c.extra).ok) << c.id;
        ASSERT_TRUE(wait_exit(c.id)) << c.id;
        const std::string env = snapshot().output[c.id];
        EXPECT_NE(env.find("TERM=xterm-256color"), std::string::npos) << c.id;
        EXPECT_EQ(env.find("0123456789abcdef0123456789abcdef"), std::string::npos) << c.id;
        EXPECT_EQ(env.find("CALDROW_LAUNCH_TOKEN=" + valid) != std::string::npos, c.visible) << c.id;
    }
}

// A terminal out of sight may have its output wait for the page's other deliveries; once it
// shows again its output goes at once. Its bytes are the same either way.
TEST_F(SessionTest, ATerminalOutOfSightHasItsOutputWaitAndOnScreenAtOnce) {
    ASSERT_TRUE(create("seen", Json{{"argv", {"/bin/cat"}}}).ok);
    std::string expected;
    // Types a line and waits for its echo and cat's copy of it; answers the paces of all chunks so far.
    const auto line = [&](const std::string& text) {
        write("seen", text + "\r");
        expected += text + "\r\n" + text + "\r\n";
        EXPECT_TRUE(wait_until([&](const Collected& c) { return c.output.contains("seen") && c.output.at("seen") == expected; }));
        std::vector<Pace> out;
        for (const auto& e : h.events.named("pty-data")) {
            if (Json::parse(e.payload)["id"] == "seen") out.push_back(e.pace);
        }
        return out;
    };
    const std::size_t shown = line("one").size();
    ASSERT_TRUE(h.call("pty_on_screen", {{"id", "seen"}, {"shown", false}}).ok);
    const std::size_t hidden = line("two").size();
    ASSERT_TRUE(h.call("pty_on_screen", {{"id", "seen"}, {"shown", true}}).ok);
    const std::vector<Pace> all = line("three");
    ASSERT_GT(hidden, shown);
    ASSERT_GT(all.size(), hidden);
    for (std::size_t i = 0; i < all.size(); ++i) {
        EXPECT_EQ(all[i], i >= shown && i < hidden ? Pace::later : Pace::now) << "chunk " << i;
    }

    const Reply unknown = h.call("pty_on_screen", {{"id", "nobody"}, {"shown", false}});
    EXPECT_FALSE(unknown.ok);
    EXPECT_EQ(unknown.error(), "unknown pty session: nobody");
}

TEST_F(SessionTest, ResizeReachesTheTerminal) {
    ASSERT_TRUE(create("r", Json{{"cols", 0}, {"rows", 0}, {"argv", {"/bin/sh"}}}).ok);
    auto reply = h.call("pty_resize", Json{{"id", "r"}, {"cols", 120}, {"rows", 33}});
    ASSERT_TRUE(reply.ok) << reply.error();
    write("r", "stty size\r");
    EXPECT_TRUE(wait_output_contains("r", "33 120"));
}

TEST_F(SessionTest, ForegroundAndWorkingFolder) {
    TempDir folder;
    ASSERT_TRUE(create("fg", Json{{"cwd", folder.path().string()}, {"argv", {"/bin/bash", "--norc", "-i"}}}).ok);
    EXPECT_EQ(h.call("pty_cwd", Json{{"id", "fg"}}).value, Json(folder.path().string()));
    // At the prompt the shell itself holds the terminal.
    ASSERT_TRUE(poll_until([&] { return h.call("pty_foreground", Json{{"id", "fg"}}).value.is_null(); },
                           std::chrono::seconds(30)));
    write("fg", "sleep 100\r");
    Json found;
    ASSERT_TRUE(poll_until(
        [&] {
            // Between bash's fork and the exec the new group still shows bash's command line.
            found = h.call("pty_foreground", Json{{"id", "fg"}}).value;
            return found.is_object() && found["args"] == "sleep 100";
        },
        std::chrono::seconds(30)));
    EXPECT_GT(found["pid"].get<int>(), 0);
    EXPECT_EQ(found["cwd"], Json(folder.path().string()));
    EXPECT_TRUE(found["elapsedSecs"].is_number_unsigned());
    EXPECT_EQ(std::vector<std::string>({"pid", "args", "cwd", "elapsedSecs"}),
              [&] {
                  std::vector<std::string> keys;
                  for (const auto& [key, value] : found.items()) keys.push_back(key);
                  return keys;
              }());
}

TEST_F(SessionTest, AskpassVectorsRegisterTheirChildUntilTheOutputEnds) {
    const std::string script = "SSH_ASKPASS=" + (app_data_dir() / "caldrow-askpass.sh").string();
    const std::vector<std::string> tail = {"/bin/sh", "-c", "echo pid=$$; read line"};
    auto vector_of = [&](std::vector<std::string> head) {
        head.insert(head.end(), tail.begin(), tail.end());
        return head;
    };
    EXPECT_EQ(askpass_account_in(vector_of({"/usr/bin/env", script, "SSH_ASKPASS_REQUIRE=force",
                                            "CALDROW_ASKPASS_ACCOUNT=web1"})),
              "web1");
    EXPECT_EQ(askpass_account_in(vector_of({"/bin/env", script, "CALDROW_ASKPASS_ACCOUNT=web1"})), std::nullopt);
    EXPECT_EQ(askpass_account_in({"/usr/bin/env", "ssh", script, "CALDROW_ASKPASS_ACCOUNT=web1"}), std::nullopt);
    EXPECT_EQ(askpass_account_in(vector_of({"/usr/bin/env", "SSH_ASKPASS=/elsewhere/caldrow-askpass.sh",
                                            "CALDROW_ASKPASS_ACCOUNT=web1"})),
              std::nullopt);
    EXPECT_EQ(askpass_account_in(vector_of({"/usr/bin/env", script, "CALDROW_ASKPASS_ACCOUNT=" + std::string(129, 'a')})),
              std::nullopt);

    ASSERT_TRUE(create("ask", Json{{"argv", vector_of({"/usr/bin/env", script, "CALDROW_ASKPASS_ACCOUNT=web1"})}}).ok);
    ASSERT_TRUE(wait_output_contains("ask", "pid="));
    const auto pid = number_after(snapshot().output["ask"], "pid=");
    ASSERT_TRUE(pid);
    EXPECT_EQ(askpass_account_of(static_cast<std::uint32_t>(*pid)), "web1");
    write("ask", "done\r");
    ASSERT_TRUE(wait_exit("ask"));
    EXPECT_EQ(askpass_account_of(static_cast<std::uint32_t>(*pid)), std::nullopt);
}

}  // namespace
}  // namespace caldrow::testing

namespace caldrow::testing {
namespace {

TEST_F(SessionTest, DeletingAWorkspaceClosesOnlyItsTerminalsAndKeepsTheirScrollback) {
    // A well-formed but unknown workspace id: plain sessions that still carry the id.
    ASSERT_TRUE(create("w-a1", Json{{"workspaceId", "wa"}, {"argv", {"/bin/sh", "-c", "echo a1; exec cat"}}}).ok);
    ASSERT_TRUE(create("w-a2", Json{{"workspaceId", "wa"}, {"argv", {"/bin/sh", "-c", "echo a2; exec cat"}}}).ok);
    ASSERT_TRUE(create("w-b", Json{{"workspaceId", "wb"}, {"argv", {"/bin/sh", "-c", "echo b; exec cat"}}}).ok);
    ASSERT_TRUE(wait_output_contains("w-a1", "a1") && wait_output_contains("w-a2", "a2") &&
                wait_output_contains("w-b", "b"));
    close_workspace_terminals(h.state.get<PtyState>(), "wa");
    EXPECT_EQ(wait_exit("w-a1"), Json());
    EXPECT_EQ(wait_exit("w-a2"), Json());
    EXPECT_EQ(h.call("pty_write", Json{{"id", "w-a1"}, {"data", "x"}}).error(), "unknown pty session: w-a1");
    EXPECT_EQ(bytes_of(h.call("pty_load_scrollback", Json{{"id", "w-a1"}}).value),
              grid_mark({80, 24}) + "a1\r\n" + std::string(kRestartSeam));
    write("w-b", "alive\r");
    EXPECT_TRUE(wait_output_contains("w-b", "alive"));
}

}  // namespace
}  // namespace caldrow::testing

namespace caldrow::testing {
namespace {

void on_signal(int) {}

// The reader threads of this process, found by the name they give themselves.
std::vector<pid_t> reader_threads() {
    std::vector<pid_t> out;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string name;
        std::getline(comm, name);
        if (name == "pty-reader") out.push_back(static_cast<pid_t>(std::stol(task.path().filename().string())));
    }
    return out;
}

TEST_F(SessionTest, ASignalDuringAReadIsNoEndOfOutput) {
    // A handler without SA_RESTART makes a blocked read return EINTR.
    struct sigaction action {};
    action.sa_handler = on_signal;
    sigemptyset(&action.sa_mask);
    struct sigaction previous {};
    ASSERT_EQ(sigaction(SIGUSR1, &action, &previous), 0);
    ASSERT_TRUE(create("sig", Json{{"argv", {"/bin/sh", "-c", "echo waiting; exec cat"}}}).ok);
    ASSERT_TRUE(wait_output_contains("sig", "waiting"));
    const auto readers = reader_threads();
    ASSERT_EQ(readers.size(), 1u);
    for (int i = 0; i < 20; ++i) {
        ASSERT_EQ(syscall(SYS_tgkill, getpid(), readers.front(), SIGUSR1), 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));  // spreads the signals; not an assertion
    }
    write("sig", "after the signals\r");
    EXPECT_TRUE(wait_output_contains("sig", "after the signals"));
    EXPECT_FALSE(snapshot().exits.contains("sig"));
    sigaction(SIGUSR1, &previous, nullptr);
}

}  // namespace
}  // namespace caldrow::testing

namespace caldrow::testing {
namespace {

TEST_F(SessionTest, AWorkspaceVariableWinsOverTheTerminalType) {
    setenv("SHELL", "/usr/bin/env", 1);
    Workspace ws;
    ws.id = "wt";
    ws.name = "Types";
    ws.agent = "shell";
    ws.envVars = {{"TERM", "dumb"}, {"EXTRA", "1"}};
    SpawnRequest request;
    request.id = "typed";
    request.workspace_id = "wt";
    ASSERT_TRUE(spawn_pty_session(h.state.get<PtyState>(), h.state.get<ScrollbackStore>(), h.events, request, ws));
    ASSERT_TRUE(wait_exit("typed"));
    const std::string env = snapshot().output["typed"];
    EXPECT_NE(env.find("TERM=dumb\r\n"), std::string::npos);
    EXPECT_EQ(env.find("xterm-256color"), std::string::npos);
    EXPECT_NE(env.find("EXTRA=1\r\n"), std::string::npos);
    EXPECT_NE(env.find("CALDROW_WORKSPACE=Types\r\n"), std::string::npos);
}

}  // namespace
}  // namespace caldrow::testing
