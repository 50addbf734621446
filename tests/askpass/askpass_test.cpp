/*
 * Follows a saved password on its way to ssh. When ssh asks, a small script sends the host's id,
 * the prompt and a token to a Unix socket, and the service answers from the secret store if the
 * prompt is the target's own and the request comes from an ssh that a terminal registered. The
 * first tests check the matching of prompts and the choice of password directly, the next ones the
 * script and socket files, and the terminal tests run real ssh against a test server. Those need
 * the service started, the password saved and the host key known before a session begins.
 */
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
#include <fstream>

#include "askpass/service.h"
#include "core/data_dir.h"
#include "fakes/fake_secret_store.h"
#include "hosts/ssh_resolve.h"
#include "hosts/store.h"
#include "proc/deadline.h"
#include "pty/askpass_registry.h"
#include "pty/pty_fixture.h"
#include "remote_fs/auth_failure.h"
#include "support/env_guard.h"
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
    // Two hops, one in mixed case and one a bracketed IPv6 address. The rows below with their
    // accounts must stay unanswered, or a hop would be given the target's password.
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
    // With nothing resolved, the host's own fields decide. The account has to match in full from
    // the start of the prompt, which rules out "xalice@" and "mallory alice@", and letter case in
    // the host name doesn't matter. A bare "Password: " names no account, so it goes unanswered.
    for (const auto& c : cases) EXPECT_EQ(askpass_prompt_matches(host, {}, c.prompt), c.answered) << c.prompt;
}

TEST(AskpassPrompt, AnAliasOrAUserFromTheSshConfigIsMatchedAsSshResolvedIt) {
    Host host;
    host.hostname = "db";  // an alias in the user's ssh config
    ResolvedTarget resolved;
    resolved.user = "deploy";
    resolved.hostname = "10.0.0.5";
    resolved.proxyJump = "ops@10.0.0.1";
    struct Case {
        const char* prompt;
        bool answered;
    } cases[] = {
        {"deploy@10.0.0.5's password: ", true},
        {"(deploy@10.0.0.5) Password: ", true},
        {"root@db's password: ", false},
        {"deploy@db's password: ", false},
        {"ops@10.0.0.1's password: ", false},
        {"(ops@10.0.0.1) deploy@10.0.0.5's password: ", false},
    };
    for (const auto& c : cases) EXPECT_EQ(askpass_prompt_matches(host, resolved, c.prompt), c.answered) << c.prompt;
    // With a host key alias ssh names the alias.
    resolved.proxyJump.reset();
    resolved.hostKeyAlias = "db-key";
    EXPECT_TRUE(askpass_prompt_matches(host, resolved, "deploy@db-key's password: "));
    EXPECT_FALSE(askpass_prompt_matches(host, resolved, "deploy@10.0.0.5's password: "));
}

// Gives each test a fresh home and a started harness. `home` has to stay declared before `h`:
// members are built in that order and destroyed in reverse, and the harness loads its stores from
// the home's data folder.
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
    // The former id is listed on the host and has a secret of its own. A request for "old-id" thus
    // finds this host through the list, but is answered with the password kept under the id that
    // was asked for, "merged" and not "own".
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
    // Now two hosts can claim `id`, one as its own and one as a merged id. If the second won, the
    // prompt for u@db would be held against u@other and get no answer.
    ASSERT_TRUE(host_store_update(h.state.get<HostStore>(), [&](HostData& d) -> Result<void> {
                    d.hosts.at(other).mergedIds = {id};
                    return {};
                }).has_value());
    EXPECT_EQ(answer_askpass(store, id, "u@db's password: "), "own");
    // Id and prompt are the same as in the request just answered, so the change to key
    // authentication is what ends the answers.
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
    // Linux asks for write permission on the socket file to connect, so mode 0600 limits
    // connecting to the owner.
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    testing::EnvGuard env({"XDG_RUNTIME_DIR", "TMPDIR"});
    testing::TempDir runtime, tmp;
    setenv("TMPDIR", tmp.path().c_str(), 1);
    fs::permissions(runtime.path(), fs::perms::owner_all);
    setenv("XDG_RUNTIME_DIR", runtime.path().c_str(), 1);
    // A Unix socket's address holds 108 bytes on Linux, with the closing zero. A folder name of
    // 100 characters plus "/askpass.sock" is already 113, so the data folder can't hold the socket
    // and another place has to be chosen.
    const std::string deep = (home.path() / std::string(100, 'd')).string();
    setenv("HOME", deep.c_str(), 1);
    const std::string name = "caldrow-askpass-" + std::to_string(getuid()) + ".sock";
    EXPECT_EQ(askpass_socket_path(), runtime.path() / "caldrow-askpass" / name);
    // A runtime folder others can enter isn't used, and neither is a name in the shared
    // temporary folder that anyone could have taken first: a fresh private folder is made.
    fs::permissions(runtime.path(), fs::perms::others_exec, fs::perm_options::add);
    // Takes the predictable folder name in advance. The checks below want a folder directly under
    // the temporary one that isn't this one and that its owner alone can enter.
    fs::create_directory(tmp.path() / "caldrow-askpass");
    const auto socket = askpass_socket_path();
    EXPECT_EQ(socket.filename(), name);
    EXPECT_EQ(socket.parent_path().parent_path(), tmp.path());
    EXPECT_NE(socket.parent_path(), tmp.path() / "caldrow-askpass");
    EXPECT_EQ(fs::status(socket.parent_path()).permissions() & fs::perms::all, fs::perms::owner_all);
    EXPECT_EQ(askpass_socket_path(), socket);  // the same folder for the rest of the run
    // HOME isn't among the variables handed to the guard above, so it is put back by hand.
    setenv("HOME", home.path().c_str(), 1);
}

// Sends one request to the service the way the script does; answers what came back.
std::string ask_socket(const std::string& request) {
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, askpass_socket_path().c_str());
    // The separate text keeps a missing listener from passing for a refusal: an empty answer means
    // that the connection was made and nothing came back.
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return "connect failed";
    (void)!write(fd, request.data(), request.size());
    std::string answer;
    char buffer[256];
    ssize_t n;
    while ((n = read(fd, buffer, sizeof buffer)) > 0) answer.append(buffer, static_cast<std::size_t>(n));
    close(fd);
    return answer;
}

// The login shell of the account prints this after ssh has signed in, so finding it in the output
// proves that the password was accepted.
constexpr const char* kSignedIn = "This account is currently not available.";

// ssh started in real terminal sessions (pty_create), the way the page starts a saved host.
class AskpassTerminals : public testing::PtyTest {
protected:
    TestSshd sshd;
    std::string id;

    void SetUp() override {
        // The keyring is switched first, because create_host below already saves a password.
        testing::use_private_keyring();
        start_askpass_service(h.state);
        id = create_host({{"label", "test"}, {"hostname", "127.0.0.1"}, {"port", sshd.port()},
                          {"username", TestSshd::user()}, {"authMethod", "password"}});
        // Its key confirmed once already (the test below starts without).
        fs::create_directories(home.path() / ".ssh");
        // Has to be written before a terminal starts, or ssh would stop at its question about the
        // host key before it came to the password.
        std::ofstream(known_hosts()) << sshd.known_hosts_line();
    }
    fs::path known_hosts() const { return home.path() / ".ssh" / "known_hosts"; }
    // Clears the password of `id` alone. A test that creates another host has to clear that one's
    // itself.
    void TearDown() override { (void)h.call("host_clear_password", {{"hostId", id}}); }

    // Also saves the server's password for the new host, so a prompt left unanswered in these
    // tests isn't due to a missing secret.
    std::string create_host(Json input) {
        auto reply = h.call("host_create", {{"input", std::move(input)}});
        EXPECT_TRUE(reply.ok) << reply.value.dump();
        auto host = reply.value["id"].get<std::string>();
        EXPECT_TRUE(h.call("host_set_password", {{"hostId", host}, {"password", sshd.password()}}).ok);
        return host;
    }
    // Asks the program for the command line instead of building one here, so the environment it
    // puts in front for askpass is tested along with it.
    std::vector<std::string> argv_of(const std::string& host_id) {
        auto reply = h.call("host_resolve_argv", {{"id", host_id}, {"remoteCommand", nullptr}});
        EXPECT_TRUE(reply.ok) << reply.value.dump();
        return reply.value.get<std::vector<std::string>>();
    }
    std::string output_of(const std::string& session) { return snapshot().output[session]; }
    // Starts the command line in a new terminal and waits until ssh signed in (the account has
    // no shell and says so) or asked in the terminal.
    std::string start(const std::string& session, const std::vector<std::string>& argv) {
        EXPECT_TRUE(create(session, {{"argv", argv}}).ok);
        // Either text ends the wait, so a prompt that nobody answered shows up in the caller's
        // checks at once and not as a timeout.
        wait_until([&](const testing::Collected& c) {
            auto it = c.output.find(session);
            return it != c.output.end() &&
                   (it->second.find(kSignedIn) != std::string::npos || it->second.find("password:") != std::string::npos);
        });
        return output_of(session);
    }
    std::string prompt() const { return TestSshd::user() + "@127.0.0.1's password: "; }
};

TEST_F(AskpassTerminals, EveryStartOfTheCommandLineSignsInWithTheSavedPassword) {
    const auto argv = argv_of(id);
    ASSERT_EQ(argv[0], "/usr/bin/env");
    // First run, then the same command line again as "Reconnect" and "Try again" run it.
    for (const std::string session : {"first", "reconnect", "retry"}) {
        const std::string out = start(session, argv);
        EXPECT_NE(out.find(kSignedIn), std::string::npos) << session << ": " << out;
        // No prompt in the terminal means that ssh got its answer through askpass. The next check
        // makes sure that the password itself didn't show up there either.
        EXPECT_EQ(out.find("password:"), std::string::npos) << session << ": " << out;
        EXPECT_EQ(out.find(sshd.password()), std::string::npos) << session << ": " << out;
        EXPECT_TRUE(wait_exit(session).has_value());
    }
    // A session restored after a restart keeps the command line an earlier run saved, with the
    // token that run handed out.
    auto saved = argv;
    // Goes right behind /usr/bin/env, which reads NAME=value words as variables for the command
    // that follows. The session has to sign in even with this old token on its command line.
    saved.insert(saved.begin() + 1, "CALDROW_ASKPASS_TOKEN=0123456789abcdef0123456789abcdef");
    const std::string out = start("restored", saved);
    EXPECT_NE(out.find(kSignedIn), std::string::npos) << out;
}

TEST_F(AskpassTerminals, AHostKeyNotKnownYetIsShownInTheTerminalAndTheSavedPasswordWaitsForTheUsersYes) {
    // Undoes what SetUp wrote, so that ssh has to ask about the key.
    fs::remove(known_hosts());
    const auto argv = argv_of(id);
    const std::string question = "Are you sure you want to continue connecting (yes/no/[fingerprint])? ";
    // Said no: ssh ends before it signs in.
    ASSERT_TRUE(create("no", {{"argv", argv}}).ok);
    ASSERT_TRUE(wait_output_contains("no", question)) << output_of("no");
    // The user can judge the key only by this fingerprint, so it has to be the server's real one.
    EXPECT_NE(output_of("no").find("ED25519 key fingerprint is " + TestSshd::fingerprint()), std::string::npos) << output_of("no");
    // The answer is typed in sight: it is no password.
    write("no", "no\r");
    ASSERT_TRUE(wait_output_contains("no", "Host key verification failed."));
    EXPECT_NE(output_of("no").find(question + "no"), std::string::npos) << output_of("no");
    EXPECT_TRUE(wait_exit("no").has_value());
    // A refused key leaves no entry behind. A file that exists but is empty is as good as none.
    EXPECT_FALSE(fs::exists(known_hosts()) && !testing::read_text(known_hosts()).empty());
    // Meanwhile the runs without a terminal refuse the key rather than send the password.
    EXPECT_EQ(h.call("sftp_list", {{"hostId", id}, {"path", ""}}).error(), kUnknownHostKeyText);
    // The server logs an accepted or a failed attempt with the words "password for", so their
    // absence shows that no password was tried in either run.
    EXPECT_EQ(sshd.log().find("password for"), std::string::npos) << sshd.log();

    // Said yes: the key is pinned, then the saved password goes.
    ASSERT_TRUE(create("yes", {{"argv", argv}}).ok);
    ASSERT_TRUE(wait_output_contains("yes", question)) << output_of("yes");
    // While the question is open, nobody may be signed in yet.
    EXPECT_EQ(output_of("yes").find(kSignedIn), std::string::npos);
    write("yes", "yes\r");
    ASSERT_TRUE(wait_output_contains("yes", kSignedIn)) << output_of("yes");
    EXPECT_EQ(output_of("yes").find("password:"), std::string::npos) << output_of("yes");
    EXPECT_NE(sshd.log().find("Accepted password for " + TestSshd::user()), std::string::npos) << sshd.log();
    // From now on the files view signs in with it too.
    auto listing = h.call("sftp_list", {{"hostId", id}, {"path", ""}});
    // The entry that ssh wrote to known_hosts after the yes also serves this run without a
    // terminal, which refused the same key above.
    EXPECT_TRUE(listing.ok) << listing.value.dump();
    // And the next terminal asks nothing.
    const std::string again = start("again", argv);
    EXPECT_NE(again.find(kSignedIn), std::string::npos) << again;
    EXPECT_EQ(again.find(question), std::string::npos) << again;
}

TEST_F(AskpassTerminals, AHostWhoseAddressAndUserComeFromTheSshConfigGetsItsPassword) {
    std::filesystem::create_directories(home.path() / ".ssh");
    std::ofstream(home.path() / ".ssh" / "config") << "Host caldrow-test-alias\n  HostName 127.0.0.1\n  Port "
                                                   << sshd.port() << "\n  User " << TestSshd::user() << "\n";
    // The saved host has neither user nor port, and its hostname is just the alias. The prompt
    // will name the user and address from the config file, so the service has to resolve the alias
    // before it can recognise it.
    const std::string alias = create_host({{"label", "alias"}, {"hostname", "caldrow-test-alias"}, {"authMethod", "password"}});
    const std::string out = start("alias", argv_of(alias));
    EXPECT_NE(out.find(kSignedIn), std::string::npos) << out;
    EXPECT_EQ(out.find("password:"), std::string::npos) << out;
    (void)h.call("host_clear_password", {{"hostId", alias}});
}

TEST_F(AskpassTerminals, AJumpHostsPromptIsNotAnswered) {
    // The target is reached through a jump host with the same account: the jump host's prompt
    // must not get the target's password.
    ASSERT_TRUE(h.call("host_update", {{"id", id},
                                       {"patch", {{"hostname", "localhost"},
                                                  {"jumpHost", TestSshd::user() + "@127.0.0.1:" + std::to_string(sshd.port())}}}})
                    .ok);
    // The jump host's own ssh checks its key in this test's known_hosts, not the machine's.
    std::filesystem::create_directories(home.path() / ".ssh");
    // With accept-new, ssh records an unknown key without asking, so the session gets as far as
    // the password prompt.
    std::ofstream(home.path() / ".ssh" / "config") << "Host *\n  UserKnownHostsFile " << (home.path() / ".ssh" / "known_hosts").string()
                                                   << "\n  StrictHostKeyChecking accept-new\n";
    const std::string out = start("jump", argv_of(id));
    EXPECT_NE(out.find(prompt()), std::string::npos) << out;
    EXPECT_EQ(out.find(kSignedIn), std::string::npos) << out;
}

TEST_F(AskpassTerminals, ForgedRequestsFromOutsideGetNothing) {
    const std::string token = "0123456789abcdef0123456789abcdef";
    // A request is three lines: the host's id, the prompt and the token. Id and prompt are right
    // here, so a refusal must rest on who is asking.
    const std::string request = id + "\n" + prompt() + "\n" + token + "\n";
    // This test process is no ssh a terminal registered.
    EXPECT_EQ(ask_socket(request), "");
    // Registered with that very token, but not ssh.
    askpass_register(static_cast<std::uint32_t>(getpid()), id, token);
    EXPECT_EQ(ask_socket(request), "");
    askpass_unregister(static_cast<std::uint32_t>(getpid()));

    // Another user can't get through either.
    fs::permissions(askpass_socket_path(), fs::perms::all);
    // Each folder above the socket, up to but not including the root, is opened for passing
    // through. One closed folder would keep the other user out by itself, and the service's own
    // refusal wouldn't be tested.
    for (fs::path p = askpass_socket_path().parent_path(); p != "/"; p = p.parent_path())
        fs::permissions(p, fs::perms::others_exec, fs::perm_options::add);
    testing::TempDir dir;
    testing::write_text(dir.path() / "request", request);
    fs::permissions(dir.path(), fs::perms::others_exec, fs::perm_options::add);
    fs::permissions(dir.path() / "request", fs::perms::others_read, fs::perm_options::add);
    // The command runs nc as "nobody", so the service sees a peer with another user id than its
    // own.
    const std::string command = "runuser -u nobody -- /usr/bin/nc -U '" + askpass_socket_path().string() + "' < '" +
                                (dir.path() / "request").string() + "' 2>/dev/null";
    FILE* pipe = popen(command.c_str(), "r");
    char buffer[128] = {};
    // One byte is held back so that the zeroed buffer stays terminated for the failure message.
    size_t n = fread(buffer, 1, sizeof buffer - 1, pipe);
    pclose(pipe);
    EXPECT_EQ(n, 0u) << buffer;
}

TEST(AskpassAcceptLoop, AcceptsAgainAtOnceOnlyAfterAnInterruptionOrAnAbandonedConnection) {
    using std::chrono::milliseconds;
    // These two concern a single attempt, so the next one can follow without a wait.
    for (int error : {EINTR, ECONNABORTED}) EXPECT_EQ(askpass_accept_pause(error), milliseconds(0)) << error;
    // These would most likely come back on the very next call, for example while the process is
    // out of file descriptors, and a loop without a pause would keep the processor busy.
    for (int error : {EMFILE, ENFILE, ENOBUFS, ENOMEM, EINVAL}) EXPECT_GT(askpass_accept_pause(error), milliseconds(0)) << error;
}

TEST(AskpassScript, WithoutATerminalItEndsWithStatusOne) {
    testing::TempHome home;
    // setsid starts the shell in a new session, which has no controlling terminal to ask in, and
    // -w waits for it and passes on its exit status. The words after the script's text become $0
    // and $1, so "Password: " arrives as the prompt, the way ssh hands it over.
    ChildCommand script{"/usr/bin/setsid", {"-w", "/bin/sh", "-c", askpass_script_text(), "caldrow-askpass", "Password: "}};
    // Nothing listens at this socket path, so no saved password can come from the service either.
    script.env_extra = {{"CALDROW_ASKPASS_ACCOUNT", "a"}, {"CALDROW_ASKPASS_SOCKET", (home.path() / "none.sock").string()}};
    auto run = run_with_deadline(script, 20);
    // A script that hung waiting for input would run into the deadline and fail here instead of
    // blocking the tests.
    ASSERT_TRUE(run.has_value()) << run.error().message;
    // A status other than 0 tells ssh that there is no answer. With 0 it would take the empty
    // output for the password.
    EXPECT_EQ(run->exit_code(), 1) << run->stderr_bytes;
}

}  // namespace
}  // namespace caldrow
