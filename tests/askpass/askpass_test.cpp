#include <gtest/gtest.h>

#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>

#include "askpass/service.h"
#include "fakes/fake_secret_store.h"
#include "hosts/store.h"
#include "core/data_dir.h"
#include "pty/askpass_registry.h"
#include "support/harness.h"
#include "support/private_keyring.h"
#include "support/temp_home.h"
#include "support/test_files.h"
#include "support/test_sshd.h"

namespace caldrow {
namespace {

namespace fs = std::filesystem;
using testing::Harness;
using testing::TempHome;
using testing::TestSshd;

TEST(AskpassPrompt, AnswersOnlyTheTargetsOwnPromptShapes) {
    Host host;
    host.hostname = "db.example";
    host.username = "alice";
    host.jumpHost = "bob@Bastion:2222, [fe80::1]:22";
    struct Case {
        const char* prompt;
        bool answered;
    } cases[] = {
        {"alice@db.example's password: ", true},
        {"alice@DB.example's password: ", true},
        {"(alice@db.example) Password: ", true},
        {"(alice@db.example) Verification code: ", false},
        {"bob@bastion's password: ", false},
        {"(bob@bastion) alice@db.example's password: ", false},
        {"alice@fe80::1's password: ", false},
        {"Password: ", false},
        {"Enter passphrase for key '/k': ", false},
        {"alice@db.example.evil's password: ", false},
        {"mallory alice@db.example's password: ", false},
        {"xalice@db.example's password: ", false},
    };
    for (const auto& c : cases) EXPECT_EQ(askpass_prompt_matches(host, c.prompt), c.answered) << c.prompt;
}

class AskpassService : public ::testing::Test {
protected:
    TempHome home;
    Harness h;

    std::string create_host(Json input) {
        auto reply = h.call("host_create", {{"input", std::move(input)}});
        EXPECT_TRUE(reply.ok) << reply.value.dump();
        return reply.value["id"];
    }
};

TEST_F(AskpassService, AnswerFollowsTheHostsSettingsAndTheRequestedAccount) {
    testing::FakeSecretStore secrets;
    const std::string id = create_host({{"label", "a"}, {"hostname", "db"}, {"username", "u"}, {"authMethod", "password"}});
    ASSERT_TRUE(host_store_update(h.state.get<HostStore>(), [&](HostData& d) -> Result<void> {
                    d.hosts.at(id).mergedIds = {"old-id"};
                    return {};
                }).has_value());
    ASSERT_TRUE(secrets.store("caldrow-ssh", id, "own").has_value());
    ASSERT_TRUE(secrets.store("caldrow-ssh", "old-id", "merged").has_value());
    const auto& store = h.state.get<HostStore>();
    EXPECT_EQ(answer_askpass(store, id, "u@db's password: "), "own");
    EXPECT_EQ(answer_askpass(store, "old-id", "u@db's password: "), "merged");
    EXPECT_EQ(answer_askpass(store, id, "x@db's password: "), std::nullopt);
    EXPECT_EQ(answer_askpass(store, "nobody", "u@db's password: "), std::nullopt);
    // A host that lists this id among its merged ids doesn't shadow the host that owns it.
    const std::string other = create_host({{"label", "b"}, {"hostname", "other"}, {"username", "u"}, {"authMethod", "password"}});
    ASSERT_TRUE(host_store_update(h.state.get<HostStore>(), [&](HostData& d) -> Result<void> {
                    d.hosts.at(other).mergedIds = {id};
                    return {};
                }).has_value());
    EXPECT_EQ(answer_askpass(store, id, "u@db's password: "), "own");
    ASSERT_TRUE(h.call("host_update", {{"id", id}, {"patch", {{"authMethod", "key"}}}}).ok);
    EXPECT_EQ(answer_askpass(store, id, "u@db's password: "), std::nullopt);
}

TEST_F(AskpassService, WritesAPrivateScriptAndMovesALongSocketPathToAPrivateFolder) {
    start_askpass_service(h.state);
    const fs::path script = askpass_script_path();
    EXPECT_EQ(testing::read_text(script), askpass_script_text());
    EXPECT_EQ(fs::status(script).permissions() & fs::perms::all, fs::perms::owner_all);
    EXPECT_EQ(askpass_socket_path(), home.data_dir() / "askpass.sock");
    struct stat info{};
    ASSERT_EQ(stat(askpass_socket_path().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    testing::TempDir runtime;
    fs::permissions(runtime.path(), fs::perms::owner_all);
    setenv("XDG_RUNTIME_DIR", runtime.path().c_str(), 1);
    const std::string deep = (home.path() / std::string(100, 'd')).string();
    setenv("HOME", deep.c_str(), 1);
    EXPECT_EQ(askpass_socket_path(), runtime.path() / ("caldrow-askpass-" + std::to_string(getuid()) + ".sock"));
    fs::permissions(runtime.path(), fs::perms::others_exec, fs::perm_options::add);
    EXPECT_NE(askpass_socket_path().parent_path(), runtime.path());  // not private: not used
    setenv("HOME", home.path().c_str(), 1);
    unsetenv("XDG_RUNTIME_DIR");
}

// Sends one request to the service the way the script does; answers what came back.
std::string ask_socket(const std::string& request) {
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, askpass_socket_path().c_str());
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return "connect failed";
    (void)!write(fd, request.data(), request.size());
    std::string answer;
    char buffer[256];
    ssize_t n;
    while ((n = read(fd, buffer, sizeof buffer)) > 0) answer.append(buffer, static_cast<std::size_t>(n));
    close(fd);
    return answer;
}

// An argument vector running in a pseudo-terminal, as a terminal session runs it.
class PtyChild {
public:
    explicit PtyChild(const std::vector<std::string>& argv) {
        pid_ = forkpty(&master_, nullptr, nullptr, nullptr);
        if (pid_ == 0) {
            std::vector<char*> args;
            for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
            args.push_back(nullptr);
            execv(args[0], args.data());
            _exit(127);
        }
    }
    ~PtyChild() {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        close(master_);
    }
    pid_t pid() const { return pid_; }
    void type(const std::string& text) { (void)!::write(master_, text.data(), text.size()); }
    // Reads until `text` shows or 20 s pass; answers everything read.
    std::string read_until(const std::string& text) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (output_.find(text) == std::string::npos && std::chrono::steady_clock::now() < deadline) {
            pollfd p{master_, POLLIN, 0};
            if (poll(&p, 1, 100) <= 0) continue;
            char buffer[1024];
            ssize_t n = read(master_, buffer, sizeof buffer);
            if (n <= 0) break;
            output_.append(buffer, static_cast<std::size_t>(n));
        }
        return output_;
    }

private:
    int master_ = -1;
    pid_t pid_ = -1;
    std::string output_;
};

constexpr const char* kSignedIn = "This account is currently not available.";

class AskpassEndToEnd : public AskpassService {
protected:
    TestSshd sshd;
    std::string id;

    void SetUp() override {
        testing::use_private_keyring();
        start_askpass_service(h.state);
        id = create_host({{"label", "test"}, {"hostname", "127.0.0.1"}, {"port", sshd.port()},
                          {"username", TestSshd::user()}, {"authMethod", "password"}});
        ASSERT_TRUE(h.call("host_set_password", {{"hostId", id}, {"password", sshd.password()}}).ok);
    }
    void TearDown() override { (void)h.call("host_clear_password", {{"hostId", id}}); }

    std::vector<std::string> argv_of(const std::string& host_id) {
        auto reply = h.call("host_resolve_argv", {{"id", host_id}, {"remoteCommand", nullptr}});
        EXPECT_TRUE(reply.ok) << reply.value.dump();
        return reply.value.get<std::vector<std::string>>();
    }
    std::string prompt() const { return TestSshd::user() + "@127.0.0.1's password: "; }
};

TEST_F(AskpassEndToEnd, ARegisteredSshSignsInWithTheSavedPassword) {
    auto argv = argv_of(id);
    ASSERT_EQ(argv[0], "/usr/bin/env");
    PtyChild ssh(argv);
    askpass_register(static_cast<std::uint32_t>(ssh.pid()), id);
    std::string out = ssh.read_until(kSignedIn);
    askpass_unregister(static_cast<std::uint32_t>(ssh.pid()));
    EXPECT_NE(out.find(kSignedIn), std::string::npos) << out;
    EXPECT_EQ(out.find("password:"), std::string::npos) << out;
    EXPECT_EQ(out.find(sshd.password()), std::string::npos) << out;
}

TEST_F(AskpassEndToEnd, UnregisteredOrOtherAccountsAreAskedInTheTerminal) {
    {
        PtyChild ssh(argv_of(id));  // never registered
        EXPECT_NE(ssh.read_until(prompt()).find(prompt()), std::string::npos);
    }
    PtyChild ssh(argv_of(id));
    askpass_register(static_cast<std::uint32_t>(ssh.pid()), "some-other-account");
    std::string out = ssh.read_until(prompt());
    askpass_unregister(static_cast<std::uint32_t>(ssh.pid()));
    EXPECT_NE(out.find(prompt()), std::string::npos) << out;
}

TEST_F(AskpassEndToEnd, AJumpHostsPromptIsNotAnswered) {
    // The target is reached through a jump host with the same account: the jump host's prompt
    // must not get the target's password.
    ASSERT_TRUE(h.call("host_update", {{"id", id},
                                       {"patch", {{"hostname", "localhost"},
                                                  {"jumpHost", TestSshd::user() + "@127.0.0.1:" + std::to_string(sshd.port())}}}})
                    .ok);
    PtyChild ssh(argv_of(id));
    askpass_register(static_cast<std::uint32_t>(ssh.pid()), id);
    // The jump host's own ssh may first ask about its host key; the user answers that.
    std::string out = ssh.read_until("(yes/no/[fingerprint])? ");
    if (out.find("(yes/no/[fingerprint])? ") != std::string::npos) ssh.type("yes\n");
    out = ssh.read_until(prompt());
    askpass_unregister(static_cast<std::uint32_t>(ssh.pid()));
    EXPECT_NE(out.find(prompt()), std::string::npos) << out;
    EXPECT_EQ(out.find(kSignedIn), std::string::npos) << out;
}

TEST_F(AskpassEndToEnd, ForgedRequestsFromOutsideGetNothing) {
    auto argv = argv_of(id);
    std::string token;
    for (const auto& a : argv)
        if (a.starts_with("CALDROW_ASKPASS_TOKEN=")) token = a.substr(std::strlen("CALDROW_ASKPASS_TOKEN="));
    ASSERT_FALSE(token.empty());
    const std::string request = id + "\n" + prompt() + "\n" + token + "\n";
    // This test process is no ssh a terminal registered.
    EXPECT_EQ(ask_socket(request), "");
    // Registered, but not ssh.
    askpass_register(static_cast<std::uint32_t>(getpid()), id);
    EXPECT_EQ(ask_socket(request), "");
    askpass_unregister(static_cast<std::uint32_t>(getpid()));

    // Another user can't get through either.
    fs::permissions(askpass_socket_path(), fs::perms::all);
    for (fs::path p = askpass_socket_path().parent_path(); p != "/"; p = p.parent_path())
        fs::permissions(p, fs::perms::others_exec, fs::perm_options::add);
    testing::TempDir dir;
    testing::write_text(dir.path() / "request", request);
    fs::permissions(dir.path(), fs::perms::others_exec, fs::perm_options::add);
    fs::permissions(dir.path() / "request", fs::perms::others_read, fs::perm_options::add);
    const std::string command = "runuser -u nobody -- /usr/bin/nc -U '" + askpass_socket_path().string() + "' < '" +
                                (dir.path() / "request").string() + "' 2>/dev/null";
    FILE* pipe = popen(command.c_str(), "r");
    char buffer[128] = {};
    size_t n = fread(buffer, 1, sizeof buffer - 1, pipe);
    pclose(pipe);
    EXPECT_EQ(n, 0u) << buffer;
}

}  // namespace
}  // namespace caldrow
