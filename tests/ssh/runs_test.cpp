/*
 * Checks, through the harness's commands, that a host whose target is marked unconfirmed is
 * refused before any connection is opened, and which host key checking each sign-in method puts on
 * the ssh command line. The first test points the host at a real loopback socket, so a refusal is
 * proved twice: by the text of the reply and by nobody having connected. The second needs no
 * server, since it only reads the argv a terminal would run.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "hosts/store.h"
#include "proc/unique_fd.h"
#include "support/harness.h"
#include "support/temp_home.h"

namespace caldrow {
namespace {

// A listening socket on loopback that only counts who knocked: nothing is ever accepted for real.
class Listener {
public:
    Listener() : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0)) {
        // The port is left at 0, so bind takes a free one from the kernel and getsockname below
        // reads back which; the tests can't clash over a fixed number.
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        EXPECT_EQ(::bind(fd_.get(), reinterpret_cast<sockaddr*>(&address), size), 0);
        // Once listening, the kernel completes handshakes by itself, so a client that connects and
        // leaves at once still sits in the queue for knocked() to find.
        EXPECT_EQ(::listen(fd_.get(), 16), 0);
        EXPECT_EQ(::getsockname(fd_.get(), reinterpret_cast<sockaddr*>(&address), &size), 0);
        port_ = ntohs(address.sin_port);
    }
    int port() const { return port_; }
    // Whether a connection is waiting; the listener never blocks.
    bool knocked() const {
        // Accepting takes the connection off the queue, so one knock is reported once and isn't
        // blamed on the next command as well.
        UniqueFd peer(::accept4(fd_.get(), nullptr, nullptr, SOCK_CLOEXEC));
        return static_cast<bool>(peer);
    }

private:
    UniqueFd fd_;
    int port_ = 0;
};

TEST(ConnectableHost, AHostWhoseTargetChangedElsewhereIsNeverConnectedBeforeTheUserConfirms) {
    testing::TempHome home;
    testing::Harness h;
    Listener listener;
    auto created = h.call("host_create", {{"input", {{"label", "db"}, {"hostname", "127.0.0.1"}, {"port", listener.port()}, {"username", "me"}}}});
    ASSERT_TRUE(created.ok) << created.value.dump();
    const std::string id = created.value["id"];
    // The mark is set in the store itself, past the commands, to stand for a change made
    // elsewhere.
    ASSERT_TRUE(host_store_update(h.state.get<HostStore>(), [&](HostData& d) -> Result<void> {
                    d.hosts.at(id).targetUnconfirmed = true;
                    return {};
                }).has_value());

    const std::string refusal = "target-unconfirmed: \"db\" now connects to me@127.0.0.1:" + std::to_string(listener.port());
    const std::vector<std::pair<std::string, Json>> commands = {
        {"ssh_probe", {{"hostId", id}}},
        {"ssh_test", {{"hostId", id}}},
        {"sftp_list", {{"hostId", id}, {"path", "."}}},
        {"sftp_mkdir", {{"hostId", id}, {"path", "."}, {"name", "n"}}},
        {"sftp_delete", {{"hostId", id}, {"path", "x"}, {"recursive", false}}},
        {"sftp_rename", {{"hostId", id}, {"path", "x"}, {"newName", "y"}}},
        {"sftp_upload", {{"hostId", id}, {"localPath", home.path().string()}, {"remotePath", "."}}},
        {"sftp_download", {{"hostId", id}, {"remotePath", "x"}}},
        {"host_resolve_argv", {{"id", id}}},
    };
    for (const auto& [command, args] : commands) {
        const auto reply = h.call(command, args);
        // Only as much of the error as the expected text is long gets compared, so what follows
        // the address may vary. A command that succeeds shows up as "answered".
        EXPECT_EQ(reply.ok ? std::string("answered") : reply.error().substr(0, refusal.size()), refusal) << command;
        EXPECT_FALSE(listener.knocked()) << command;
    }
}

TEST(TerminalCommandLine, OnlyAKeySignInTakesANewHostKeyWithoutAsking) {
    testing::TempHome home;
    testing::Harness h;
    struct Case {
        const char* auth;
        const char* checking;
    } cases[] = {
        {"key", "StrictHostKeyChecking=accept-new"},
        {"agent", "StrictHostKeyChecking=accept-new"},
        // ssh shows the key's fingerprint and waits for a yes before any password is typed or sent.
        {"password", "StrictHostKeyChecking=ask"},
    };
    for (const auto& c : cases) {
        auto created = h.call("host_create", {{"input", {{"label", c.auth}, {"hostname", "db"}, {"authMethod", c.auth}}}});
        ASSERT_TRUE(created.ok) << created.value.dump();
        auto argv = h.call("host_resolve_argv", {{"id", created.value["id"]}, {"remoteCommand", nullptr}});
        ASSERT_TRUE(argv.ok) << argv.value.dump();
        EXPECT_EQ(argv.value[0], "/usr/bin/ssh") << c.auth;
        // ssh keeps the first value it is given for an option, so the place of this one matters as
        // well as its presence.
        EXPECT_EQ(argv.value[3], c.checking) << c.auth;
        EXPECT_EQ(std::count(argv.value.begin(), argv.value.end(), Json(c.checking)), 1) << argv.value.dump();
    }
}

}  // namespace
}  // namespace caldrow
