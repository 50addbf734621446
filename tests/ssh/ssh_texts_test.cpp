#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "hosts/records.h"
#include "ssh/failure_text.h"
#include "ssh/host_args.h"
#include "ssh/known_hosts.h"
#include "ssh/probe.h"
#include "support/temp_home.h"

namespace caldrow {
namespace {

TEST(SshTexts, SftpOnlyAndAuthFailuresAreRecognised) {
    EXPECT_TRUE(looks_like_auth_failure("user@h: PERMISSION DENIED (publickey)."));
    EXPECT_TRUE(looks_like_auth_failure("password:"));
    EXPECT_FALSE(looks_like_auth_failure("connect to host h port 22: Connection refused"));
    EXPECT_FALSE(looks_like_auth_failure(""));
    struct Case {
        std::string out, err;
        std::optional<int> code;
        bool incomplete, sftp_only;
    } cases[] = {
        {"", "", 1, false, true},
        {"", "Warning: Permanently added '[h]:22' (ED25519) to the list of known hosts.\r\n** note\n", 1, false, true},
        {"", "", 255, false, false},
        {"", "", std::nullopt, false, false},
        {"", "bash: line 1: x: command not found", 1, false, false},
        {"hello", "", 1, false, false},
        {"", "This service allows SFTP connections only.", 255, false, true},
        {"This account is currently not available.", "", 1, true, false},
    };
    for (const auto& c : cases) EXPECT_EQ(looks_sftp_only(c.out, c.err, c.code, c.incomplete), c.sftp_only) << c.err;
}

TEST(SshTexts, TheSftpOnlyMarkLapsesWhenTheTargetChanges) {
    Host host;
    host.id = "h1";
    host.hostname = "files.example";
    remember_sftp_only(host);
    EXPECT_TRUE(sftp_only_cached(host));
    Host relabelled = host;
    relabelled.label = "other";
    EXPECT_TRUE(sftp_only_cached(relabelled));
    Host moved = host;
    moved.port = 2222;
    EXPECT_FALSE(sftp_only_cached(moved));
    Host keyed = host;
    keyed.identityFile = "";
    EXPECT_FALSE(sftp_only_cached(keyed));
    forget_sftp_only(host);
    EXPECT_FALSE(sftp_only_cached(host));
}

TEST(SshTexts, RemoteFailuresReadAsOneSentence) {
    using K = RemoteError::Kind;
    struct Case {
        RemoteError error;
        std::string sentence;
    } cases[] = {
        {{K::Failed, "x\nPermission denied (publickey)."}, "needs interactive auth: open an interactive session to this host first"},
        {{K::Failed, ""}, "The host closed the connection without starting SFTP."},
        {{K::Failed, "Connection refused\n \n"}, "Connection refused"},
        {{K::Outcome, "missing"}, "“p” isn't there any more — refresh to see the folder as it is now."},
        {{K::Outcome, "exists"}, "There's already something called “p” here."},
        {{K::Outcome, "notempty"}, "The folder “p” isn't empty."},
        {{K::Outcome, "denied"}, "Couldn't act — your login isn't allowed to change it."},
        {{K::Outcome, "fail"}, "Couldn't act — the server refused without saying why (SFTP servers don't; the disk may be full or read-only)."},
        {{K::Server, "Failure"}, "Couldn't act — the server refused without saying why (SFTP servers don't; the disk may be full or read-only)."},
        {{K::Server, "failure"}, "Couldn't act — the host said: failure."},
        {{K::Message, "As is."}, "As is."},
        {{K::TimedOut, ""}, "The host didn't finish in time — refresh to see what changed."},
        {{K::CutOff, ""}, "The host's answer was cut off — refresh to see what changed."},
    };
    for (const auto& c : cases) EXPECT_EQ(remote_failure_text(c.error, "act", "p"), c.sentence);
    EXPECT_EQ(sftp_reach_status_text({K::Failed, ""}), "Unreachable");
    EXPECT_EQ(sftp_reach_status_text({K::Failed, "password"}), "Needs a password — open a shell to sign in");
    EXPECT_EQ(sftp_reach_status_text({K::TimedOut, ""}), "Connection timed out");
}

TEST(SshTexts, ProbeOutputOfLinuxAndMacHosts) {
    auto linux_host = probe_result_json(parse_probe_output(
        "__U\nLinux 6.1.0\n__O\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n__T\n12345.67 54321.00\n__L\n0.52 0.58 0.59 1/123 4567\n__D\n1700000000\n"));
    EXPECT_EQ(linux_host, Json::parse(R"j({"latencyMs":null,"system":"Debian GNU/Linux 12 (bookworm)","uptimeSecs":12345,"load":[0.52,0.58],"error":null})j"));
    auto mac = probe_result_json(parse_probe_output(
        "__U\r\nDarwin 23.1.0\r\n__O\r\n__T\r\n{ sec = 1000, usec = 0 } Mon Jan  1 00:00:00 2024\r\n__L\r\n{ 1.50 1.25 1.00 }\r\n__D\r\n4600\r\n"));
    EXPECT_EQ(mac, Json::parse(R"j({"latencyMs":null,"system":"Darwin 23.1.0","uptimeSecs":3600,"load":[1.5,1.25],"error":null})j"));
    auto odd = parse_probe_output("__T\n{ sec = 5000, usec = 0 }\n__D\n4600\n__L\n1.0\n");
    EXPECT_EQ(odd.uptimeSecs, 0u);
    EXPECT_EQ(odd.load, std::nullopt);
    EXPECT_EQ(parse_probe_output("__T\n{ sec = 5000 }\n").uptimeSecs, std::nullopt);
    EXPECT_EQ(os_family(" Linux "), "linux");
    EXPECT_EQ(os_family("Darwin"), "macos");
    EXPECT_EQ(os_family("MINGW64_NT"), "windows");
    EXPECT_EQ(os_family("FreeBSD"), "other");
    EXPECT_EQ(os_family(""), std::nullopt);
}

TEST(SshTexts, ConfigImportReadsNamedHostsOnly) {
    auto hosts = parse_ssh_config(
        "User ignored\nHost *\n  User everyone\nHost web web-2\n  HostName 10.0.0.5\n  User deploy\n  Port 2222\n"
        "Host db\n  Port abc\n  port=2200\n  HOSTNAME db.internal\n  IdentityFile ~/.ssh/id \"x\"\n"
        "Match host x\n  User y\nInclude other\n  ProxyJump = bastion\nHost db\n  Port = 2200\n  # Port 1\n"
        "Host -oProxyCommand=x ?x\n");
    EXPECT_EQ(hosts, Json::parse(R"j([
      {"label":"web","hostname":"10.0.0.5","port":2222,"username":"deploy","identityFile":null,"jumpHost":null},
      {"label":"db","hostname":"db.internal","port":22,"username":"y","identityFile":"~/.ssh/id \"x\"","jumpHost":"bastion"},
      {"label":"db","hostname":"db","port":2200,"username":"","identityFile":null,"jumpHost":null},
      {"label":"-oProxyCommand=x","hostname":"-oProxyCommand=x","port":22,"username":"","identityFile":null,"jumpHost":null}
    ])j"));
    EXPECT_EQ(known_hosts_pattern(" web1 ", 22), "web1");
    EXPECT_EQ(known_hosts_pattern("web1", 2222), "[web1]:2222");
    EXPECT_EQ(known_hosts_pattern("-x", 22).error().message, "not a hostname: -x");
    EXPECT_EQ(known_hosts_pattern("a,b", 22).error().message, "not a hostname: a,b");
}

TEST(SshTexts, ScpAndSftpCommandLinesEndOptionsAndBracketIpv6) {
    testing::TempHome home;
    Host host;
    host.hostname = "::1";
    host.username = " me ";
    host.port = 2222;
    host.identityFile = "  ";
    EXPECT_EQ(scp_target(host), "me@[::1]");
    EXPECT_EQ(scp_host_args(host), (std::vector<std::string>{"-P", "2222"}));
    auto sftp = sftp_batch_argv(host);
    EXPECT_EQ(sftp.args.back(), "me@[::1]");
    EXPECT_EQ(sftp.args[sftp.args.size() - 2], "--");
    auto known = "UserKnownHostsFile=\"" + (home.path() / ".ssh/known_hosts").string() + "\" \"" +
                 (home.path() / ".ssh/known_hosts2").string() + "\"";
    EXPECT_NE(std::find(sftp.args.begin(), sftp.args.end(), known), sftp.args.end());
    auto scp = scp_common_options();
    EXPECT_NE(std::find(scp.begin(), scp.end(), known), scp.end());
    host.hostname = "[::1]";
    host.username = "-x";
    EXPECT_EQ(scp_target(host), "[::1]");
}

}  // namespace
}  // namespace caldrow
