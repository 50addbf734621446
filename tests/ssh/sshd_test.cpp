#include <gtest/gtest.h>

#include <pwd.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "askpass/service.h"
#include "proc/deadline.h"
#include "remote_fs/auth_failure.h"
#include "support/env_guard.h"
#include "support/harness.h"
#include "support/private_keyring.h"
#include "support/temp_home.h"
#include "support/test_sshd.h"
#include "support/uuid.h"

namespace caldrow {
namespace {

using testing::Harness;
using testing::TempHome;
using testing::TestSshd;

std::string read_all(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void chown_to(const std::filesystem::path& path, const std::string& user) {
    const passwd* account = getpwnam(user.c_str());
    ASSERT_NE(account, nullptr);
    ASSERT_EQ(::chown(path.c_str(), account->pw_uid, account->pw_gid), 0);
}

// Whether known_hosts holds a key for `pattern` (names in it may be hashed).
bool has_key(const std::filesystem::path& known, const std::string& pattern) {
    ChildCommand keygen{"/usr/bin/ssh-keygen", {"-f", known.string(), "-F", pattern}};
    auto run = run_with_deadline(keygen, 20);
    return run && run->exit_code() == 0 && !run->stdout_bytes.empty();
}

std::set<std::string> names_of(const Json& listing) {
    std::set<std::string> names;
    for (const auto& entry : listing) names.insert(entry["name"].get<std::string>());
    return names;
}

// The real sshd on loopback, its two accounts as saved hosts, and a fresh folder in each
// account's home. Every ssh, sftp and scp run records host keys in this test's own HOME.
class SshdHosts : public ::testing::Test {
protected:
    TempHome home;
    Harness h;
    TestSshd sshd;
    std::string shell_host, sftp_host, work;

    void SetUp() override {
        shell_host = add_host(TestSshd::shell_user());
        sftp_host = add_host(TestSshd::user());
        work = "t-" + uuid_v4_simple().substr(0, 8);
        for (const auto& user : {TestSshd::shell_user(), TestSshd::user()}) {
            auto folder = std::filesystem::path("/home") / user / work;
            std::filesystem::create_directories(folder);
            chown_to(folder, user);
        }
    }
    void TearDown() override {
        for (const auto& user : {TestSshd::shell_user(), TestSshd::user()})
            std::filesystem::remove_all(std::filesystem::path("/home") / user / work);
    }
    std::string add_host(const std::string& user) {
        auto reply = h.call("host_create", {{"input",
                                             {{"label", user}, {"hostname", "127.0.0.1"}, {"port", sshd.port()},
                                              {"username", user}, {"authMethod", "key"},
                                              {"identityFile", TestSshd::client_key().string()}}}});
        EXPECT_TRUE(reply.ok) << reply.value.dump();
        return reply.value["id"];
    }
    // The password account on 127.0.0.1, its password saved in a keyring of the test's own and
    // handed to ssh by the askpass service.
    std::string add_saved_password_host() {
        testing::use_private_keyring();
        start_askpass_service(h.state);
        auto made = call("host_create", {{"input",
                                          {{"label", "by password"}, {"hostname", "127.0.0.1"}, {"port", sshd.port()},
                                           {"username", TestSshd::user()}, {"authMethod", "password"}}}});
        EXPECT_TRUE(made.ok) << made.value.dump();
        const std::string id = made.value["id"];
        EXPECT_TRUE(call("host_set_password", {{"hostId", id}, {"password", sshd.password()}}).ok);
        return id;
    }
    testing::Reply call(const std::string& command, Json args) { return h.call(command, args); }
};

TEST_F(SshdHosts, ProbeTestAndForgetTheHostKeyInTheTestsOwnKnownHosts) {
    const std::string root_known = read_all("/root/.ssh/known_hosts");
    auto probe = call("ssh_probe", {{"hostId", shell_host}});
    ASSERT_TRUE(probe.ok) << probe.value.dump();
    EXPECT_TRUE(probe.value["error"].is_null()) << probe.value.dump();
    EXPECT_TRUE(probe.value["latencyMs"].is_number());
    EXPECT_TRUE(probe.value["system"].is_string());
    EXPECT_EQ(probe.value["load"].size(), 2u);

    auto test = call("ssh_test", {{"hostId", shell_host}, {"identityFile", nullptr}});
    ASSERT_TRUE(test.ok) << test.value.dump();
    EXPECT_EQ(test.value, Json({{"message", "Connected — reachable and authenticated. Detected linux."}, {"os", "linux"}}));
    EXPECT_EQ(call("ssh_test", {{"hostId", shell_host}, {"identityFile", "/etc/passwd"}}).error(),
              "only keys in Caldrow's keys folder or ~/.ssh can be used");

    auto sftp_probe = call("ssh_probe", {{"hostId", sftp_host}});
    EXPECT_EQ(sftp_probe.value["system"], "SFTP only (no shell)") << sftp_probe.value.dump();
    EXPECT_EQ(call("ssh_test", {{"hostId", sftp_host}, {"identityFile", nullptr}}).value["message"],
              "Connected — this account allows file transfer (SFTP) only, no shell.");
    EXPECT_EQ(call("sftp_only", {{"hostId", sftp_host}}).value, true);
    EXPECT_EQ(call("sftp_only", {{"hostId", "nope"}}).value, false);

    const auto known = home.path() / ".ssh" / "known_hosts";
    const std::string pattern = "[127.0.0.1]:" + std::to_string(sshd.port());
    ASSERT_TRUE(has_key(known, pattern));
    EXPECT_EQ(read_all("/root/.ssh/known_hosts"), root_known);
    // Another service on the same name keeps its key.
    std::ofstream(known, std::ios::app) << "127.0.0.1 ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIOMqqnkVzrm0SdG6UOoqKLsabgH5C9okWi0dh2l9GKJl\n";
    ASSERT_TRUE(call("ssh_forget_host_key", {{"hostId", shell_host}}).ok);
    EXPECT_FALSE(has_key(known, pattern));
    EXPECT_NE(read_all(known).find("127.0.0.1 ssh-ed25519"), std::string::npos);
    EXPECT_EQ(call("ssh_forget_host_key", {{"hostId", shell_host}}).error(),
              "Nothing to forget: ~/.ssh/known_hosts has no key for " + pattern + ".");
    EXPECT_EQ(call("ssh_probe", {{"hostId", "nope"}}).error(), "unknown host: nope");
}

TEST_F(SshdHosts, RemoteFilesOverTheScriptRouteWithHostileNames) {
    const auto base = TestSshd::shell_home() / work;
    const std::vector<std::string> hostile = {"it's", "say \"hi\"", "back\\slash", "*", "$(touch pwned)", "ünï", " sp "};
    for (const auto& name : hostile) ASSERT_TRUE(call("sftp_mkdir", {{"hostId", shell_host}, {"path", work}, {"name", name}}).ok) << name;
    EXPECT_EQ(call("sftp_mkdir", {{"hostId", shell_host}, {"path", work}, {"name", "*"}}).error(), "There's already something called “*” here.");
    EXPECT_EQ(call("sftp_mkdir", {{"hostId", shell_host}, {"path", work}, {"name", "-rf"}}).error(), "A name can't start with “-”.");
    auto listing = call("sftp_list", {{"hostId", shell_host}, {"path", work}});
    ASSERT_TRUE(listing.ok) << listing.value.dump();
    EXPECT_EQ(names_of(listing.value), std::set<std::string>(hostile.begin(), hostile.end()));
    EXPECT_FALSE(std::filesystem::exists(TestSshd::shell_home() / "pwned"));

    EXPECT_EQ(call("sftp_rename", {{"hostId", shell_host}, {"path", work + "/it's"}, {"newName", "*"}}).error(),
              "There's already something called “*” here.");
    ASSERT_TRUE(call("sftp_rename", {{"hostId", shell_host}, {"path", work + "/it's"}, {"newName", "its"}}).ok);
    EXPECT_TRUE(std::filesystem::is_directory(base / "its"));

    TempHome local;
    auto upload = local.path() / "up load.txt";
    std::ofstream(upload) << "payload";
    ASSERT_TRUE(call("sftp_upload", {{"hostId", shell_host}, {"localPath", upload.string()}, {"remotePath", work + "/its/a[1].txt"}}).ok);
    EXPECT_EQ(read_all(base / "its" / "a[1].txt"), "payload");
    {
        // Another user made "caldrow-sftp" in the temporary folder first: downloads go elsewhere.
        testing::EnvGuard env({"TMPDIR", "XDG_RUNTIME_DIR"});
        testing::TempDir tmp;
        std::filesystem::create_directory(tmp.path() / "caldrow-sftp");
        chown_to(tmp.path() / "caldrow-sftp", "nobody");
        setenv("TMPDIR", tmp.path().c_str(), 1);
        unsetenv("XDG_RUNTIME_DIR");
        auto download = call("sftp_download", {{"hostId", shell_host}, {"remotePath", work + "/its/a[1].txt"}});
        ASSERT_TRUE(download.ok) << download.value.dump();
        const std::filesystem::path got = download.value.get<std::string>();
        EXPECT_EQ(read_all(got), "payload");
        EXPECT_EQ(got.filename().string().substr(12), "-a[1].txt");
        EXPECT_EQ(got.parent_path().parent_path(), tmp.path());
        EXPECT_EQ(std::filesystem::status(got.parent_path()).permissions() & std::filesystem::perms::all, std::filesystem::perms::owner_all);
        // With a private runtime folder of the user's, they land in "caldrow-sftp" there.
        testing::TempDir runtime;
        std::filesystem::permissions(runtime.path(), std::filesystem::perms::owner_all);
        setenv("XDG_RUNTIME_DIR", runtime.path().c_str(), 1);
        auto again = call("sftp_download", {{"hostId", shell_host}, {"remotePath", work + "/its/a[1].txt"}});
        ASSERT_TRUE(again.ok) << again.value.dump();
        EXPECT_EQ(std::filesystem::path(again.value.get<std::string>()).parent_path(), runtime.path() / "caldrow-sftp");
    }
    EXPECT_EQ(call("sftp_upload", {{"hostId", shell_host}, {"localPath", "/nope"}, {"remotePath", work}}).error(),
              "local file not found: /nope");

    EXPECT_EQ(call("sftp_delete", {{"hostId", shell_host}, {"path", work + "/its"}, {"recursive", false}}).error(),
              "The folder “its” isn't empty.");
    ASSERT_TRUE(call("sftp_delete", {{"hostId", shell_host}, {"path", work + "/its"}, {"recursive", true}}).ok);
    EXPECT_EQ(call("sftp_delete", {{"hostId", shell_host}, {"path", work + "/its"}, {"recursive", true}}).error(),
              "“its” isn't there any more — refresh to see the folder as it is now.");
    EXPECT_EQ(call("sftp_delete", {{"hostId", shell_host}, {"path", "/"}, {"recursive", true}}).error(), "Refusing to change “/” itself.");
    EXPECT_EQ(call("sftp_list", {{"hostId", shell_host}, {"path", work + "/nope"}}).error(), "There's no folder at ~/" + work + "/nope.");
    EXPECT_EQ(call("sftp_only", {{"hostId", shell_host}}).value, false);
}

TEST_F(SshdHosts, AJumpHostRunAndAPasswordHostRunOfTheNonInteractiveCommands) {
    // The jump hop is a second ssh of its own: it reads its key and known hosts from the config
    // under this test's HOME, which every ssh the program runs is pointed at.
    const auto ssh_dir = home.path() / ".ssh";
    std::filesystem::create_directories(ssh_dir);
    std::ofstream(ssh_dir / "config") << "Host 127.0.0.1\n  IdentityFile " << TestSshd::client_key().string()
                                       << "\n  IdentitiesOnly yes\nHost *\n  UserKnownHostsFile "
                                       << (ssh_dir / "known_hosts").string() << "\n  StrictHostKeyChecking accept-new\n";
    auto made = call("host_create", {{"input",
                                      {{"label", "behind"}, {"hostname", "localhost"}, {"port", sshd.port()},
                                       {"username", TestSshd::shell_user()}, {"authMethod", "key"},
                                       {"identityFile", TestSshd::client_key().string()},
                                       {"jumpHost", TestSshd::shell_user() + "@127.0.0.1:" + std::to_string(sshd.port())}}}});
    ASSERT_TRUE(made.ok) << made.value.dump();
    const std::string jumped = made.value["id"];
    auto test = call("ssh_test", {{"hostId", jumped}, {"identityFile", nullptr}});
    ASSERT_TRUE(test.ok) << test.value.dump();
    EXPECT_EQ(test.value["message"], "Connected — reachable and authenticated. Detected linux.");
    auto probe = call("ssh_probe", {{"hostId", jumped}});
    ASSERT_TRUE(probe.ok) << probe.value.dump();
    EXPECT_TRUE(probe.value["error"].is_null()) << probe.value.dump();
    EXPECT_TRUE(probe.value["latencyMs"].is_null());  // no direct connection to time
    ASSERT_TRUE(call("sftp_mkdir", {{"hostId", jumped}, {"path", work}, {"name", "via jump"}}).ok);
    auto listing = call("sftp_list", {{"hostId", jumped}, {"path", work}});
    ASSERT_TRUE(listing.ok) << listing.value.dump();
    EXPECT_EQ(names_of(listing.value), std::set<std::string>{"via jump"});
    EXPECT_TRUE(std::filesystem::is_directory(TestSshd::shell_home() / work / "via jump"));

    // A host that signs in by password can't be asked for it without a terminal: every command
    // says so instead of hanging or claiming success. Nor is its key taken on trust, with no
    // password saved either: one saved later would go to it.
    made = call("host_create", {{"input",
                                 {{"label", "by password"}, {"hostname", "localhost"}, {"port", sshd.port()},
                                  {"username", TestSshd::user()}, {"authMethod", "password"}}}});
    ASSERT_TRUE(made.ok) << made.value.dump();
    const std::string password_host = made.value["id"];
    const std::string pattern = "[localhost]:" + std::to_string(sshd.port());
    ChildCommand forget{"/usr/bin/ssh-keygen", {"-f", (ssh_dir / "known_hosts").string(), "-R", pattern}};
    ASSERT_TRUE(run_with_deadline(forget, 20).has_value());  // the jump run above pinned it
    ASSERT_FALSE(has_key(ssh_dir / "known_hosts", pattern));
    EXPECT_EQ(call("ssh_probe", {{"hostId", password_host}}).value["error"], kUnknownHostKeyText);
    EXPECT_FALSE(has_key(ssh_dir / "known_hosts", pattern));
    std::ofstream(ssh_dir / "known_hosts", std::ios::app) << sshd.known_hosts_line("localhost");
    EXPECT_EQ(call("ssh_test", {{"hostId", password_host}, {"identityFile", nullptr}}).error(),
              "Reachable, but needs interactive auth — open a session to enter a password or trust the key.");
    EXPECT_EQ(call("ssh_probe", {{"hostId", password_host}}).value["error"], "Needs a password — open a shell to sign in");
    EXPECT_EQ(call("sftp_list", {{"hostId", password_host}, {"path", work}}).error(),
              "needs interactive auth: open an interactive session to this host first");
}

TEST_F(SshdHosts, RemoteFilesFallBackToSftpForAnAccountWithoutAShell) {
    const auto base = std::filesystem::path("/home") / TestSshd::user() / work;
    const std::vector<std::string> hostile = {"it's", "say \"hi\"", "back\\slash", "*", "ünï"};
    for (const auto& name : hostile) {
        auto made = call("sftp_mkdir", {{"hostId", sftp_host}, {"path", work}, {"name", name}});
        ASSERT_TRUE(made.ok) << name << made.value.dump();
    }
    EXPECT_EQ(call("sftp_only", {{"hostId", sftp_host}}).value, true);
    std::ofstream(base / "*" / "inner") << "x";
    std::filesystem::create_directory_symlink(base / "ünï", base / "link");
    auto listing = call("sftp_list", {{"hostId", sftp_host}, {"path", work}});
    ASSERT_TRUE(listing.ok) << listing.value.dump();
    auto names = names_of(listing.value);
    EXPECT_TRUE(names.contains("back\\slash"));
    EXPECT_TRUE(names.contains("link"));
    for (const auto& entry : listing.value) {
        if (entry["name"] == "link") {
            EXPECT_EQ(entry["linkDir"], true);
        }
    }

    EXPECT_EQ(call("sftp_mkdir", {{"hostId", sftp_host}, {"path", work}, {"name", "*"}}).error(), "There's already something called “*” here.");
    EXPECT_EQ(call("sftp_rename", {{"hostId", sftp_host}, {"path", work + "/it's"}, {"newName", "*"}}).error(),
              "There's already something called “*” here.");
    ASSERT_TRUE(call("sftp_rename", {{"hostId", sftp_host}, {"path", work + "/it's"}, {"newName", "its"}}).ok);
    EXPECT_TRUE(std::filesystem::is_directory(base / "its"));
    EXPECT_EQ(call("sftp_delete", {{"hostId", sftp_host}, {"path", work + "/*"}, {"recursive", false}}).error(),
              "The folder “*” isn't empty.");
    ASSERT_TRUE(call("sftp_delete", {{"hostId", sftp_host}, {"path", work + "/link"}, {"recursive", true}}).ok);
    EXPECT_TRUE(std::filesystem::is_directory(base / "ünï"));
    ASSERT_TRUE(call("sftp_delete", {{"hostId", sftp_host}, {"path", work + "/*"}, {"recursive", true}}).ok);
    EXPECT_FALSE(std::filesystem::exists(base / "*"));
    EXPECT_TRUE(std::filesystem::is_directory(base / "back\\slash"));
    EXPECT_EQ(call("sftp_list", {{"hostId", sftp_host}, {"path", work + "/nope"}}).error(), "There's no folder at ~/" + work + "/nope.");
}

TEST_F(SshdHosts, AHostWithASavedPasswordHasItsFilesAndChecksWithoutATerminal) {
    const std::string password_host = add_saved_password_host();
    const auto base = std::filesystem::path("/home") / TestSshd::user() / work;
    std::ofstream(base / "notes.txt") << "x";

    // Its key isn't known yet: every run refuses it before signing in, and the password stays here.
    EXPECT_EQ(call("sftp_list", {{"hostId", password_host}, {"path", work}}).error(), kUnknownHostKeyText);
    EXPECT_EQ(call("sftp_mkdir", {{"hostId", password_host}, {"path", work}, {"name", "made"}}).error(), kUnknownHostKeyText);
    EXPECT_EQ(call("ssh_probe", {{"hostId", password_host}}).value["error"], kUnknownHostKeyText);
    EXPECT_EQ(call("ssh_test", {{"hostId", password_host}, {"identityFile", nullptr}}).error(), kUnknownHostKeyText);
    EXPECT_FALSE(std::filesystem::exists(base / "made"));
    EXPECT_EQ(sshd.log().find("password for"), std::string::npos) << sshd.log();
    // Confirmed, as its terminal writes the key when the user accepts it.
    std::filesystem::create_directories(home.path() / ".ssh");
    std::ofstream(home.path() / ".ssh" / "known_hosts", std::ios::app) << sshd.known_hosts_line();

    // The account has no shell: the script route signs in, finds none and hands over to SFTP,
    // which signs in too. Each run asks the service afresh.
    for (int run = 0; run < 2; ++run) {
        auto listing = call("sftp_list", {{"hostId", password_host}, {"path", work}});
        ASSERT_TRUE(listing.ok) << listing.value.dump();
        EXPECT_EQ(names_of(listing.value), std::set<std::string>{"notes.txt"});
    }
    ASSERT_TRUE(call("sftp_mkdir", {{"hostId", password_host}, {"path", work}, {"name", "made"}}).ok);
    EXPECT_TRUE(std::filesystem::is_directory(base / "made"));
    auto downloaded = call("sftp_download", {{"hostId", password_host}, {"remotePath", work + "/notes.txt"}});
    ASSERT_TRUE(downloaded.ok) << downloaded.value.dump();
    EXPECT_EQ(read_all(downloaded.value.get<std::string>()), "x");
    auto probe = call("ssh_probe", {{"hostId", password_host}});
    ASSERT_TRUE(probe.ok) << probe.value.dump();
    EXPECT_TRUE(probe.value["error"].is_null()) << probe.value.dump();
    EXPECT_EQ(probe.value["system"], "SFTP only (no shell)");

    // A wrong saved password is tried once, then the run ends with the advice rather than waiting.
    ASSERT_TRUE(call("host_set_password", {{"hostId", password_host}, {"password", "not-" + sshd.password()}}).ok);
    EXPECT_EQ(call("sftp_list", {{"hostId", password_host}, {"path", work}}).error(),
              "needs interactive auth: open an interactive session to this host first");
    (void)call("host_clear_password", {{"hostId", password_host}});
}

// The server's key changes after it was trusted: every run without a terminal says the key
// changed (ssh's words, which the page reads as such), for a key host and a password host alike,
// and the password stays here. Once the old key is forgotten, a key never seen is what it is.
TEST_F(SshdHosts, AChangedHostKeyIsToldAsChangedByEveryRunAndGetsNoPassword) {
    const std::string password_host = add_saved_password_host();
    // Trusted once: the key host's run pins it, and so would the password host's terminal.
    ASSERT_TRUE(call("ssh_probe", {{"hostId", shell_host}}).value["error"].is_null());
    ASSERT_TRUE(call("sftp_list", {{"hostId", password_host}, {"path", work}}).ok);
    const std::size_t signed_in = sshd.log().size();

    sshd.swap_host_key();
    const std::string changed(kChangedHostKeyLine);
    for (const auto& id : {shell_host, sftp_host, password_host}) {
        SCOPED_TRACE(id == password_host ? "password host" : id == shell_host ? "shell host" : "sftp host");
        EXPECT_EQ(call("ssh_probe", {{"hostId", id}}).value["error"], changed);
        const std::string test = call("ssh_test", {{"hostId", id}, {"identityFile", nullptr}}).error();
        EXPECT_TRUE(test.starts_with("Failed: @@@")) << test;
        EXPECT_NE(test.find("REMOTE HOST IDENTIFICATION HAS CHANGED"), std::string::npos) << test;
        EXPECT_TRUE(test.ends_with("Host key verification failed.")) << test;
        // The script route and, for the account without a shell, the SFTP one after it.
        EXPECT_EQ(call("sftp_list", {{"hostId", id}, {"path", work}}).error(), changed);
        EXPECT_EQ(call("sftp_mkdir", {{"hostId", id}, {"path", work}, {"name", "made"}}).error(), changed);
        EXPECT_EQ(call("sftp_download", {{"hostId", id}, {"remotePath", work + "/x"}}).error(), changed);
    }
    EXPECT_EQ(sshd.log().find("password for", signed_in), std::string::npos) << sshd.log();
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::path("/home") / TestSshd::user() / work / "made"));

    // The old key forgotten: the password host's key is one never seen, the key host takes it.
    ASSERT_TRUE(call("ssh_forget_host_key", {{"hostId", password_host}}).ok);
    EXPECT_EQ(call("ssh_probe", {{"hostId", password_host}}).value["error"], kUnknownHostKeyText);
    EXPECT_EQ(call("sftp_list", {{"hostId", password_host}, {"path", work}}).error(), kUnknownHostKeyText);
    EXPECT_EQ(sshd.log().find("password for", signed_in), std::string::npos) << sshd.log();
    EXPECT_TRUE(call("ssh_probe", {{"hostId", shell_host}}).value["error"].is_null());
}

// The server once trusted with a key of one type offers only one of another type: no first
// meeting, though no key of that type is known. A key host's runs (which take a host never met)
// don't take it on trust, every run tells it as a changed key, and nothing is signed in to. Once
// the old key is forgotten, the host is one never met.
TEST_F(SshdHosts, AServerOfferingAKeyOfAnotherTypeThanTheTrustedOneIsToldAsChanged) {
    const std::string password_host = add_saved_password_host();
    const auto old_key = home.path() / "old_ecdsa";
    ChildCommand keygen{"/usr/bin/ssh-keygen", {"-q", "-t", "ecdsa", "-N", "", "-f", old_key.string()}};
    auto made = run_with_deadline(keygen, 20);
    ASSERT_TRUE(made && made->exit_code() == 0);
    std::filesystem::create_directories(home.path() / ".ssh");
    const auto known = home.path() / ".ssh" / "known_hosts";
    std::ofstream(known) << "[127.0.0.1]:" << sshd.port() << " " << read_all(old_key.string() + ".pub");
    const std::string trusted = read_all(known);

    const std::string changed(kChangedHostKeyLine);
    for (const auto& id : {shell_host, sftp_host, password_host}) {
        SCOPED_TRACE(id == password_host ? "password host" : id == shell_host ? "shell host" : "sftp host");
        EXPECT_EQ(call("ssh_probe", {{"hostId", id}}).value["error"], changed);
        EXPECT_EQ(call("sftp_list", {{"hostId", id}, {"path", work}}).error(), changed);
    }
    EXPECT_EQ(read_all(known), trusted);
    EXPECT_EQ(sshd.log().find("Accepted "), std::string::npos) << sshd.log();

    ASSERT_TRUE(call("ssh_forget_host_key", {{"hostId", shell_host}}).ok);
    EXPECT_TRUE(call("ssh_probe", {{"hostId", shell_host}}).value["error"].is_null());
}

}  // namespace
}  // namespace caldrow
