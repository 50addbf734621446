/*
 * Drives the forward commands through the harness with a real ssh and sshd on loopback, and checks
 * the functions that turn ssh's output into a reason or a note. The fixture registers a host that
 * signs in by key; its tests start forwards by id, send bytes through them to an EchoServer and
 * read the recorded events for the outcome. A start that answers null does not yet mean a working
 * tunnel: a refused sign-in or a taken port comes later as a "forward-exit" event, so tests wait
 * for it with exit_of.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "askpass/service.h"
#include "forward/exit_reason.h"
#include "forward/forward_state.h"
#include "hosts/store.h"
#include "remote_fs/auth_failure.h"
#include "support/harness.h"
#include "support/private_keyring.h"
#include "support/temp_home.h"
#include "support/test_sshd.h"

namespace caldrow {
namespace {

using testing::Harness;
using testing::TempHome;
using testing::TestSshd;

// A loopback server that sends back what it receives, one connection at a time.
class EchoServer {
public:
    // The port is left at zero, so the kernel picks a free one and getsockname reads it back. The
    // socket listens before the thread starts, so a client may connect as soon as the object
    // exists.
    EchoServer() {
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int on = 1;
        setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        listen(fd_, 4);
        thread_ = std::thread([this] {
            while (true) {
                int client = accept(fd_, nullptr, nullptr);
                // This is the thread's only way out: accept fails once the destructor has shut the
                // listening socket down.
                if (client < 0) return;
                char buffer[1024];
                ssize_t n;
                while ((n = read(client, buffer, sizeof buffer)) > 0) (void)!write(client, buffer, static_cast<size_t>(n));
                close(client);
            }
        });
    }
    ~EchoServer() {
        // On Linux the shutdown wakes a thread blocked in accept, which a close alone would not
        // do, and the join would then wait for ever. The thread must also be done with its last
        // client, so connections have to be closed before the server goes; round_trip closes its
        // own before it returns.
        shutdown(fd_, SHUT_RDWR);
        close(fd_);
        thread_.join();
    }
    int port() const { return port_; }

private:
    int fd_ = -1;
    int port_ = 0;
    std::thread thread_;
};

// Connects to 127.0.0.1:port, sends `text` and answers what comes back (retrying while the
// tunnel comes up).
std::string round_trip(int port, const std::string& text) {
    // A refused connection fails at once, so a hundred tries with 100 ms between them give the
    // tunnel about ten seconds to come up.
    for (int attempt = 0; attempt < 100; ++attempt) {
        int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // Bounds the read below: a connection that is accepted but never answered costs two
        // seconds and then counts as a failed try.
        timeval two{2, 0};
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &two, sizeof two);
        if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
            (void)!write(fd, text.data(), text.size());
            std::string answer(text.size(), '\0');
            ssize_t n = read(fd, answer.data(), answer.size());
            close(fd);
            // Zero means the far end closed without an answer and a negative count means a
            // timeout; both lead to another try on a new connection.
            if (n > 0) return answer.substr(0, static_cast<size_t>(n));
        } else {
            close(fd);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    // Empty when no try succeeded, which differs from the text callers sent, so their comparison
    // fails.
    return {};
}

class Forwards : public ::testing::Test {
protected:
    // Declared first, so it is built before the harness and the sshd and destroyed after them.
    TempHome home;
    Harness h;
    TestSshd sshd;
    // The id of the host that start() uses; a test may put another host's id here to send its
    // later forwards through that one.
    std::string host;

    void SetUp() override {
        host = h.call("host_create", {{"input",
                                       {{"label", "t"}, {"hostname", "127.0.0.1"}, {"port", sshd.port()},
                                        {"username", TestSshd::user()}, {"authMethod", "key"},
                                        {"identityFile", TestSshd::client_key().string()}}}})
                   .value["id"];
    }
    void TearDown() override {
        // A test may end with forwards still running; whatever the list still names is stopped
        // here, before the harness and sshd are destroyed.
        for (const auto& id : h.call("forward_list").value) h.call("forward_stop", {{"id", id}});
    }
    // Answers null when the forward was started and otherwise the reply's error value, so a failed
    // comparison with nullptr prints the reason.
    Json start(const std::string& id, const std::string& kind, Json spec, Json workspace = nullptr) {
        auto reply = h.call("forward_start", {{"id", id}, {"hostId", host}, {"workspaceId", workspace},
                                              {"kind", kind}, {"spec", std::move(spec)}});
        return reply.ok ? Json(nullptr) : reply.value;
    }
    // The payload of the forward's "forward-exit", or null when none came.
    Json exit_of(const std::string& id) {
        Json payload;
        // The predicate looks at all events recorded so far and again after each new one, so an
        // exit that came before this call is found too. It runs with the emitter's mutex held and
        // must not call events() or named(), which take the same mutex. After ten seconds without
        // a match the payload stays null.
        h.events.wait_for([&](const auto& events) {
            for (const auto& e : events) {
                Json event = Json::parse(e.payload);
                if (e.name == "forward-exit" && event["id"] == id) {
                    payload = std::move(event);
                    return true;
                }
            }
            return false;
        });
        return payload;
    }
    // The payload must be the id and nothing else: an "error" key beside it would mean the forward
    // failed, not that it was stopped.
    bool exited(const std::string& id) { return exit_of(id) == Json{{"id", id}}; }
};

TEST_F(Forwards, ALocalForwardCarriesBytesAndStopsWithoutAnEvent) {
    EchoServer echo;
    const int local = testing::free_loopback_port();
    ASSERT_EQ(start("f1", "local", {{"localPort", local}, {"remoteHost", "127.0.0.1"}, {"remotePort", echo.port()}}), nullptr);
    EXPECT_EQ(h.call("forward_list").value, Json({"f1"}));
    // The id alone decides: a second start is refused even with another kind and spec.
    EXPECT_EQ(start("f1", "dynamic", {{"localPort", local}}), "forward already running: f1");
    EXPECT_EQ(round_trip(local, "hello through ssh"), "hello through ssh");
    ASSERT_TRUE(h.call("forward_stop", {{"id", "f1"}}).ok);
    EXPECT_EQ(h.call("forward_list").value, Json::array());
    // named() does not wait, so a late exit event gets 300 ms to arrive before its absence is
    // checked.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_TRUE(h.events.named("forward-exit").empty());
    // Stopping is no error when nothing runs under that id.
    EXPECT_TRUE(h.call("forward_stop", {{"id", "unknown"}}).ok);
}

TEST_F(Forwards, AForwardWhoseSshDiesIsReportedAndStopsWithItsHostOrWorkspace) {
    const int busy = testing::free_loopback_port();
    ASSERT_EQ(start("dies", "dynamic", {{"localPort", testing::free_loopback_port()}}), nullptr);
    {
        auto table = h.state.get<ForwardState>().table;
        // Held while the entry is looked up and its pid read, so the table cannot change in
        // between; the block releases it before the wait below.
        std::lock_guard hold(table->mutex);
        ::kill(table->running.at("dies").child->pid, SIGKILL);
    }
    // Nobody here asked it to end: the row says how it did. The stops below are no failures.
    EXPECT_EQ(exit_of("dies"), (Json{{"id", "dies"}, {"error", "ssh was ended by signal 9."}}));

    ASSERT_EQ(start("ws", "dynamic", {{"localPort", busy}}, "workspace-1"), nullptr);
    ASSERT_EQ(start("other", "dynamic", {{"localPort", testing::free_loopback_port()}}), nullptr);
    // Only "ws" was started with this workspace; "other" has none and must keep running until its
    // host is deleted.
    stop_forwards(h.state.get<ForwardState>(), std::string("workspace-1"));
    EXPECT_TRUE(exited("ws"));
    EXPECT_EQ(h.call("forward_list").value, Json({"other"}));
    ASSERT_TRUE(h.call("host_delete", {{"id", host}, {"everywhere", false}}).ok);
    EXPECT_TRUE(exited("other"));
    EXPECT_EQ(h.call("forward_list").value, Json::array());
}

// A host that signs in by password tunnels with its saved password, the way its terminal signs
// in, once its key is confirmed; a forward whose sign-in is refused ends at once with ssh's own
// reason.
TEST_F(Forwards, AForwardThroughAPasswordHostSignsInWithTheSavedPasswordOrSaysWhyNot) {
    // The keyring and the askpass service are both set up before the first password is saved and
    // the first forward started.
    testing::use_private_keyring();
    start_askpass_service(h.state);
    auto made = h.call("host_create", {{"input",
                                        {{"label", "by password"}, {"hostname", "127.0.0.1"}, {"port", sshd.port()},
                                         {"username", TestSshd::user()}, {"authMethod", "password"}}}});
    ASSERT_TRUE(made.ok) << made.value.dump();
    // From here start() goes through the password host instead of the key host made in SetUp.
    host = made.value["id"];
    EchoServer echo;
    // Each call takes a new port, so a forward never depends on an earlier one having let go of
    // its port.
    const auto local_spec = [&] {
        return Json{{"localPort", testing::free_loopback_port()}, {"remoteHost", "127.0.0.1"}, {"remotePort", echo.port()}};
    };
    const std::string refused = TestSshd::user() + "@127.0.0.1: Permission denied (publickey,password).";
    ASSERT_TRUE(h.call("host_set_password", {{"hostId", host}, {"password", sshd.password()}}).ok);

    // A host key nobody confirmed: refused before sign-in, so the password stays here.
    ASSERT_EQ(start("unknown", "local", local_spec()), nullptr);
    EXPECT_EQ(exit_of("unknown"), (Json{{"id", "unknown"}, {"error", kUnknownHostKeyText}}));
    // The words "password for" stand in sshd's lines for accepted and for failed passwords alike,
    // so their absence means none was offered.
    EXPECT_EQ(sshd.log().find("password for"), std::string::npos) << sshd.log();

    // The key confirmed (as its terminal writes it when the user says yes).
    std::filesystem::create_directories(home.path() / ".ssh");
    std::ofstream(home.path() / ".ssh" / "known_hosts", std::ios::app) << sshd.known_hosts_line();
    // Kept in a variable because round_trip needs the same port the forward was given.
    const Json spec = local_spec();
    ASSERT_EQ(start("saved", "local", spec), nullptr);
    EXPECT_EQ(round_trip(spec["localPort"], "signed in by password"), "signed in by password");
    EXPECT_EQ(h.call("forward_list").value, Json({"saved"}));
    ASSERT_TRUE(h.call("forward_stop", {{"id", "saved"}}).ok);
    // The key host could have carried the bytes just as well; sshd's log proves that the password
    // signed this forward in.
    EXPECT_NE(sshd.log().find("Accepted password for " + TestSshd::user()), std::string::npos) << sshd.log();

    // A wrong saved password is tried once, and the reason is ssh's.
    ASSERT_TRUE(h.call("host_set_password", {{"hostId", host}, {"password", "not-" + sshd.password()}}).ok);
    ASSERT_EQ(start("wrong", "local", local_spec()), nullptr);
    EXPECT_EQ(exit_of("wrong"), (Json{{"id", "wrong"}, {"error", refused}}));

    // No password saved: keys alone, refused.
    (void)h.call("host_clear_password", {{"hostId", host}});
    // Taken before the start, so the limit covers the launch and the refusal together: ssh must
    // not sit waiting for a password that nobody will give.
    const auto unsaved = std::chrono::steady_clock::now();
    ASSERT_EQ(start("none", "local", local_spec()), nullptr);
    EXPECT_EQ(exit_of("none"), (Json{{"id", "none"}, {"error", refused}}));
    EXPECT_LT(std::chrono::steady_clock::now() - unsaved, std::chrono::seconds(10));
    // One each for "unknown", "wrong" and "none"; "saved" was stopped on request and adds no
    // event.
    EXPECT_EQ(h.events.named("forward-exit").size(), 3u);
}

// The host's sshd holds its port on 127.0.0.1 only: ssh can still take [::1] and would run on,
// while a client of 127.0.0.1 meets sshd instead of the tunnel.
TEST_F(Forwards, ALocalForwardOnAPortSomethingElseHoldsFailsWithSshsWords) {
    EchoServer echo;
    const std::string taken = "bind [127.0.0.1]:" + std::to_string(sshd.port()) + ": Address already in use";
    // The start itself succeeds: ssh finds the port taken only after it was launched, so the
    // failure arrives as an exit event.
    ASSERT_EQ(start("taken", "local", {{"localPort", sshd.port()}, {"remoteHost", "127.0.0.1"}, {"remotePort", echo.port()}}), nullptr);
    const Json exit = exit_of("taken");
    // Stops the test here when no event came or it has no error, since the line below reads that
    // key from a const value, where it must exist.
    ASSERT_TRUE(exit.contains("error")) << exit.dump();
    // Where loopback has no IPv6 ssh takes nothing and ends by itself, with more lines after it.
    EXPECT_TRUE(exit["error"].get<std::string>().starts_with(taken)) << exit.dump();
    EXPECT_EQ(h.call("forward_list").value, Json::array());
    // A free port runs as before.
    const int free = testing::free_loopback_port();
    ASSERT_EQ(start("free", "local", {{"localPort", free}, {"remoteHost", "127.0.0.1"}, {"remotePort", echo.port()}}), nullptr);
    EXPECT_EQ(round_trip(free, "still carried"), "still carried");
    EXPECT_EQ(h.call("forward_list").value, Json({"free"}));
}

// Another program holds the port on [::1] only: ssh listens on 127.0.0.1 and the forward runs,
// its row saying where IPv6 clients end up.
TEST_F(Forwards, ALocalForwardWhosePortIsTakenOnlyOnIpv6RunsWithANote) {
    const int fd = socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int on = 1;
    // Keeps the socket to IPv6, so the same port number stays free for ssh on 127.0.0.1.
    setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    address.sin6_addr = in6addr_loopback;
    socklen_t length = sizeof address;
    // No port was set, so the kernel chooses one. Where loopback has no IPv6 the bind fails and
    // the test is skipped, with the socket closed first because the skip returns at once.
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(fd, 1) != 0) {
        close(fd);
        GTEST_SKIP() << "no IPv6 on loopback";
    }
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    const int port = ntohs(address.sin6_port);
    EchoServer echo;
    ASSERT_EQ(start("v6", "local", {{"localPort", port}, {"remoteHost", "127.0.0.1"}, {"remotePort", echo.port()}}), nullptr);
    Json note;
    // The result is not needed: when no note arrives in time, `note` stays null and the comparison
    // below fails.
    h.events.wait_for([&](const auto& events) {
        for (const auto& e : events)
            if (e.name == "forward-note") note = Json::parse(e.payload);
        return !note.is_null();
    });
    EXPECT_EQ(note, (Json{{"id", "v6"},
                          {"note", "Listening on IPv4 only: another program holds [::1]:" + std::to_string(port) +
                                       ", so IPv6 clients of localhost reach it instead."}}));
    EXPECT_EQ(round_trip(port, "over IPv4"), "over IPv4");
    EXPECT_EQ(h.call("forward_list").value, Json({"v6"}));
    EXPECT_TRUE(h.events.named("forward-exit").empty());
    // Held open until now: closed earlier, the port would be free on [::1] and the case under test
    // gone.
    close(fd);
}

// The server's key changed since the forward's host was first reached: ssh refuses it, and the
// reason says so in ssh's words, not as a key to accept.
TEST_F(Forwards, AForwardToAHostWhoseKeyChangedEndsWithSshsWarning) {
    EchoServer echo;
    const int first = testing::free_loopback_port();
    // This first connection gets the server's key recorded; without it the later one would meet an
    // unknown key, not a changed one.
    ASSERT_EQ(start("first", "local", {{"localPort", first}, {"remoteHost", "127.0.0.1"}, {"remotePort", echo.port()}}), nullptr);
    EXPECT_EQ(round_trip(first, "pinned"), "pinned");
    ASSERT_TRUE(h.call("forward_stop", {{"id", "first"}}).ok);
    // The client's record stays as it was while the server gets another key, so the next sign-in
    // finds the two at odds.
    sshd.swap_host_key();
    ASSERT_EQ(start("changed", "local", {{"localPort", testing::free_loopback_port()}, {"remoteHost", "127.0.0.1"}, {"remotePort", echo.port()}}),
              nullptr);
    const std::string error = exit_of("changed").value("error", "");
    // ssh writes the address in brackets with its port because the port is not 22.
    EXPECT_NE(error.find("Host key for [127.0.0.1]:" + std::to_string(sshd.port()) + " has changed"), std::string::npos) << error;
    EXPECT_TRUE(error.ends_with("Host key verification failed.")) << error;
}

TEST(ForwardExitReason, IsWhatSshSaidOrHowItEnded) {
    // Raw wait statuses: the exit code sits in the second byte, so 255 << 8 = 65280 means exit
    // code 255, and a bare 9 in the low bits means ended by signal 9.
    const int failed = 255 << 8, killed = SIGKILL;
    // Status 0 with nothing said is an ordinary end and has no reason.
    EXPECT_EQ(forward_exit_reason("", 0), std::nullopt);
    // The note about the added host key is no cause and is dropped, and the carriage return is cut
    // from the line that remains.
    EXPECT_EQ(forward_exit_reason("Warning: Permanently added '[127.0.0.1]:2222' (ED25519) to the list of known hosts.\r\n"
                                  "u@127.0.0.1: Permission denied (publickey).\r\n",
                                  failed),
              "u@127.0.0.1: Permission denied (publickey).");
    // What it said while the tunnel ran is left out: the last three lines word the end.
    EXPECT_EQ(forward_exit_reason("channel 1: open failed: connect failed: Connection refused\n"
                                  "bind [127.0.0.1]:8080: Address already in use\n"
                                  "channel_setup_fwd_listener_tcpip: cannot listen to port: 8080\n"
                                  "Could not request local forwarding.\n",
                                  failed),
              "bind [127.0.0.1]:8080: Address already in use channel_setup_fwd_listener_tcpip: cannot listen to port: "
              "8080 Could not request local forwarding.");
    // Here ssh's two lines are replaced whole by the app's own text for a key that was never
    // confirmed.
    EXPECT_EQ(forward_exit_reason("No ED25519 host key is known for [127.0.0.1]:2222 and you have requested strict checking.\r\n"
                                  "Host key verification failed.\r\n",
                                  failed),
              std::string(kUnknownHostKeyText));
    // A changed key is told in ssh's words, never as a key to accept.
    EXPECT_EQ(forward_exit_reason("@    WARNING: REMOTE HOST IDENTIFICATION HAS CHANGED!     @\r\n"
                                  "Offending ED25519 key in /home/u/.ssh/known_hosts:3\r\n"
                                  "Host key for [127.0.0.1]:2222 has changed and you have requested strict checking.\r\n"
                                  "Host key verification failed.\r\n",
                                  failed),
              "Offending ED25519 key in /home/u/.ssh/known_hosts:3 Host key for [127.0.0.1]:2222 has changed and "
              "you have requested strict checking. Host key verification failed.");
    // A blank line counts as nothing said, so the status words the end: 65280 >> 8 = 255.
    EXPECT_EQ(forward_exit_reason("\n", failed), "ssh ended with exit code 255.");
    EXPECT_EQ(forward_exit_reason("", killed), "ssh was ended by signal 9.");
}

TEST(ForwardTakenAddress, AnIpv4AddressInUseEndsTheForwardAnIpv6OneAloneIsANote) {
    // The note takes its port from ssh's line, here 8080, and is the same for both rows that
    // expect one.
    const std::string v6_note =
        "Listening on IPv4 only: another program holds [::1]:8080, so IPv6 clients of localhost reach it instead.";
    struct Case {
        // What ssh wrote; the two fields below are what taken_listen_address and ipv6_taken_note
        // should answer, with nullopt for no answer.
        const char* said;
        std::optional<std::string> taken;
        std::optional<std::string> note;
    } cases[] = {
        {"bind [127.0.0.1]:8080: Address already in use\r\n", "bind [127.0.0.1]:8080: Address already in use", std::nullopt},
        // ssh listens on 127.0.0.1 and runs on: localhost's IPv4 clients reach the tunnel.
        {"Warning: Permanently added '[h]:22' (ED25519) to the list of known hosts.\nbind [::1]:8080: Address already in use\n",
         std::nullopt, v6_note},
        // Both taken: ssh ends by itself, and the IPv4 line is the reason.
        {"bind [::1]:8080: Address already in use\nbind [127.0.0.1]:8080: Address already in use\n",
         "bind [127.0.0.1]:8080: Address already in use", v6_note},
        {"bind [0.0.0.0]:8080: Address already in use\n", "bind [0.0.0.0]:8080: Address already in use", std::nullopt},
        // No IPv6 on loopback: ssh listens on the address it has.
        {"bind [::1]:8080: Cannot assign requested address\n", std::nullopt, std::nullopt},
        // What goes through the tunnel is no listening address.
        {"channel 2: open failed: connect failed: Address already in use\n", std::nullopt, std::nullopt},
        {"", std::nullopt, std::nullopt},
    };
    // Both functions read each text, so a row that expects an answer from one also checks that the
    // other stays silent. The text is printed on failure to tell which row it was.
    for (const auto& c : cases) {
        EXPECT_EQ(taken_listen_address(c.said), c.taken) << c.said;
        EXPECT_EQ(ipv6_taken_note(c.said), c.note) << c.said;
    }
}

TEST_F(Forwards, StartRefusesBadRulesAndHosts) {
    struct Case {
        std::string kind;
        Json spec;
        std::string error;
    } cases[] = {
        {"local", {{"localPort", 1}, {"remoteHost", "  "}, {"remotePort", 2}}, "local forward needs a remote host"},
        {"local", {{"localPort", 1}, {"remoteHost", "db"}}, "local forward needs a remote port"},
        {"remote", {{"localPort", 1}}, "remote forward needs a remote (bind) port"},
        {"Local", {{"localPort", 1}}, "unknown forward kind: Local"},
    };
    // All rows can share the id "x" because none of them starts. A blank remote host counts as
    // missing, and the kind is matched by case, so "Local" is unknown.
    for (const auto& c : cases) EXPECT_EQ(start("x", c.kind, c.spec), c.error);
    // 70000 is above 65535, the highest port there is, so the spec is refused as an argument
    // before its rules are looked at.
    EXPECT_NE(start("x", "dynamic", {{"localPort", 70000}}).get<std::string>().find("invalid args `spec`"), std::string::npos);
    // The hostname is written straight into the store, past host_create, so that the check made at
    // the start of a forward is the one tested. ssh would read a name with a leading '-' as an
    // option.
    ASSERT_TRUE(host_store_update(h.state.get<HostStore>(), [&](HostData& d) -> Result<void> {
                    d.hosts.at(host).hostname = "-oProxyCommand=touch /tmp/pwned";
                    return {};
                }).has_value());
    // Searching backwards from position 0 can match only at the very beginning, so a result of 0
    // means the error starts with these words.
    EXPECT_EQ(start("x", "dynamic", {{"localPort", 1}}).get<std::string>().rfind("hostname may not begin with '-'", 0), 0u);
    EXPECT_EQ(h.call("forward_list").value, Json::array());
}

TEST_F(Forwards, RulesAreAdoptedOnceAndTombstonedOnRemoval) {
    // Of three cached rules one is adopted: the second repeats the id "a" and the third has a
    // slash in its id. The first one's spec is kept as it came, though "any" describes no forward.
    auto loaded = h.call("forward_rules_load", {{"cached", {{{"id", "a"}, {"hostId", host}, {"kind", "local"}, {"spec", "any"}},
                                                            {{"id", "a"}, {"hostId", "h2"}, {"kind", "local"}, {"spec", nullptr}},
                                                            {{"id", "b/c"}, {"hostId", host}, {"kind", "local"}, {"spec", nullptr}}}}});
    ASSERT_TRUE(loaded.ok) << loaded.value.dump();
    // The adopted rule has null for the workspace and label it came without, and no "updatedAt"
    // yet.
    EXPECT_EQ(loaded.value, Json::parse(R"([{"id":"a","hostId":")" + host +
                                        R"(","workspaceId":null,"kind":"local","spec":"any","label":null}])"));
    // The cache counts only the first time: "z" is ignored and the stored rules come back
    // unchanged.
    EXPECT_EQ(h.call("forward_rules_load", {{"cached", {{{"id", "z"}, {"hostId", "h"}, {"kind", "l"}, {"spec", 1}}}}}).value,
              loaded.value);

    // The label goes from null to "db", a real change, so the rule gets its first stamp.
    auto put = h.call("forward_rule_put", {{"rule", {{"id", "a"}, {"hostId", host}, {"kind", "local"}, {"spec", "any"}, {"label", "db"}}}});
    ASSERT_TRUE(put.value[0].contains("updatedAt"));
    const auto stamp = put.value[0]["updatedAt"];
    // The same content again: the stamp stays, and the "updatedAt" of 1 sent by the caller is not
    // taken over.
    auto same = h.call("forward_rule_put", {{"rule", {{"id", "a"}, {"hostId", host}, {"kind", "local"}, {"spec", "any"}, {"label", "db"}, {"updatedAt", 1}}}});
    EXPECT_EQ(same.value[0]["updatedAt"], stamp);

    // A spec is a value: other key order or 1.0 for 1 is the same rule, kept as it was.
    auto with_spec = [&](const char* spec) {
        Json rule = {{"id", "p"}, {"hostId", host}, {"kind", "local"}, {"label", nullptr}};
        rule["spec"] = Json::parse(spec);
        // The reply lists the stored rules, and "p" is the last because it was added after "a".
        return h.call("forward_rule_put", {{"rule", rule}}).value.back();
    };
    const Json first = with_spec(R"({"localPort":5432,"remoteHost":"db","remotePort":5432})");
    const Json again = with_spec(R"({"remotePort":5432.0,"remoteHost":"db","localPort":5432})");
    // The whole rule is compared, its stamp included, so an equal spec must not count as an
    // update.
    EXPECT_EQ(again, first);
    // One different port is a real change and has to replace the stored spec.
    EXPECT_EQ(with_spec(R"({"localPort":5433,"remoteHost":"db","remotePort":5432})")["spec"]["localPort"], 5433);
    // An id of 129 characters is too long; the error repeats it in full.
    EXPECT_EQ(h.call("forward_rule_put", {{"rule", {{"id", std::string(129, 'x')}, {"hostId", host}, {"kind", "local"}, {"spec", nullptr}}}}).error(),
              "invalid forward id: " + std::string(129, 'x'));

    // Removed on this machine only: the id is noted among the excluded forwards.
    ASSERT_TRUE(h.call("forward_rule_remove", {{"id", "a"}, {"everywhere", false}}).ok);
    auto notes = host_store_snapshot(h.state.get<HostStore>()).sync;
    EXPECT_TRUE(notes.excludedForwards.contains("a"));
    // The rule is already gone, so this second removal succeeds without effect and leaves no entry
    // among the deleted forwards.
    EXPECT_TRUE(h.call("forward_rule_remove", {{"id", "a"}, {"everywhere", true}}).ok);
    EXPECT_FALSE(host_store_snapshot(h.state.get<HostStore>()).sync.deletedForwards.contains("a"));
}

}  // namespace
}  // namespace caldrow
