/*
 * Pins down the text work around ssh: what is read out of the words of ssh, sftp, the probe
 * script, ssh -G and a config file, and the arguments and sentences built for the way back. Tables
 * of input and expected output go through the functions directly, without a server being started.
 * Some results also depend on the process's environment, such as HOME or the numeric locale, so
 * the tests that change these set them before the call and put them back afterwards.
 */
#include <gtest/gtest.h>

#include <clocale>
#include <fstream>

#include <nlohmann/json.hpp>

#include "core/data_dir.h"

#include "hosts/records.h"
#include "hosts/ssh_args.h"
#include "hosts/ssh_resolve.h"
#include "proc/deadline.h"
#include "remote_fs/auth_failure.h"
#include "ssh/failure_text.h"
#include "ssh/known_hosts.h"
#include "ssh/probe.h"
#include "support/env_guard.h"
#include "support/harness.h"
#include "support/temp_home.h"

namespace caldrow {
namespace {

TEST(SshTexts, SftpOnlyAndAuthFailuresAreRecognised) {
    // The match ignores case, and a bare password prompt counts as a sign-in failure too. A
    // refused connection doesn't: nobody got as far as signing in.
    EXPECT_TRUE(looks_like_auth_failure("user@h: PERMISSION DENIED (publickey)."));
    EXPECT_TRUE(looks_like_auth_failure("password:"));
    EXPECT_FALSE(looks_like_auth_failure("connect to host h port 22: Connection refused"));
    EXPECT_FALSE(looks_like_auth_failure(""));
    // Exit code 1 speaks for SFTP only when stderr holds nothing beyond ssh's own notices; a word
    // on stdout or a shell's error message speaks against it. 255 is the code ssh uses for its own
    // failures, so there the server has to say outright that it only allows SFTP. The last case
    // has its output marked incomplete, and no verdict is drawn from it.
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
    // The label is only what the user sees, so a host with another label is still the same target
    // and keeps the mark.
    Host relabelled = host;
    relabelled.label = "other";
    EXPECT_TRUE(sftp_only_cached(relabelled));
    Host moved = host;
    moved.port = 2222;
    EXPECT_FALSE(sftp_only_cached(moved));
    // The mark hangs on the identity file as well as on the address: setting one, with hostname
    // and port as they were, already loses it.
    Host keyed = host;
    keyed.identityFile = "";
    EXPECT_FALSE(sftp_only_cached(keyed));
    forget_sftp_only(host);
    EXPECT_FALSE(sftp_only_cached(host));
}

// What ssh says when it refuses a host key it doesn't know under strict checking (and sftp
// passes on), after which it closes.
constexpr const char* kStrictRefusal =
    "No ED25519 host key is known for [127.0.0.1]:2222 and you have requested strict checking.\r\n"
    "Host key verification failed.\r\nConnection closed\n";
// What it says for a key that differs from the one known: the same words at the end, after a
// warning that may speak of passwords.
constexpr const char* kChangedKey =
    "@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@\r\n"
    "@    WARNING: REMOTE HOST IDENTIFICATION HAS CHANGED!     @\r\n"
    "@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@\r\n"
    "IT IS POSSIBLE THAT SOMEONE IS DOING SOMETHING NASTY!\r\n"
    "Offending ED25519 key in /home/u/.ssh/known_hosts:3\r\n"
    "Password authentication is disabled to avoid man-in-the-middle attacks.\r\n"
    "Host key for [127.0.0.1]:2222 has changed and you have requested strict checking.\r\n"
    "Host key verification failed.\r\nConnection closed\n";

TEST(SshTexts, AHostKeyRefusedAsUnknownIsToldApartFromAChangedOne) {
    // "Host key verification failed." ends the unknown, changed, spoofed and revoked texts alike,
    // so that line can't tell them apart; the verdict has to come from the lines before it.
    struct Case {
        const char* said;
        HostKeyRefusal refusal;
    } cases[] = {
        {kStrictRefusal, HostKeyRefusal::unknown},
        {kChangedKey, HostKeyRefusal::changed},
        // Known under the host's address instead of its name.
        {"@       WARNING: POSSIBLE DNS SPOOFING DETECTED!          @\nHost key verification failed.\n", HostKeyRefusal::changed},
        {"@       WARNING: REVOKED HOST KEY DETECTED!               @\nHost key verification failed.\n", HostKeyRefusal::changed},
        {"u@h: Permission denied (publickey,password).\n", HostKeyRefusal::none},
        {"ssh: connect to host h port 22: Connection refused\n", HostKeyRefusal::none},
        {"", HostKeyRefusal::none},
    };
    for (const auto& c : cases) EXPECT_EQ(host_key_refusal(c.said), c.refusal) << c.said;
    // Nothing was signed in to, whatever the warning says about passwords.
    EXPECT_FALSE(looks_like_auth_failure(kChangedKey));
    EXPECT_FALSE(looks_like_auth_failure(kStrictRefusal));
}

TEST(SshTexts, RemoteFailuresReadAsOneSentence) {
    using K = RemoteError::Kind;
    // A Failed error is searched for a sign-in failure or an unknown host key; otherwise a line of
    // ssh's own is shown, passing over blank ones at the end. The changed key's text ends in
    // "Connection closed", yet the more telling line before it is the one expected. Outcome
    // carries a short code that is turned into a sentence, Server carries the server's words, and
    // Message is shown untouched. "Failure" with a capital is SFTP's generic answer and gets the
    // explanation; "failure" is quoted as the host's own words.
    struct Case {
        RemoteError error;
        std::string sentence;
    } cases[] = {
        {{K::Failed, "x\nPermission denied (publickey)."}, "needs interactive auth: open an interactive session to this host first"},
        {{K::Failed, ""}, "The host closed the connection without starting SFTP."},
        {{K::Failed, "Connection refused\n \n"}, "Connection refused"},
        {{K::Failed, kStrictRefusal}, std::string(kUnknownHostKeyText)},
        {{K::Failed, kChangedKey}, "Host key verification failed."},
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
    // "act" fills the place of the action, as in "Couldn't act", and "p" that of the name between
    // the quotes.
    for (const auto& c : cases) EXPECT_EQ(remote_failure_text(c.error, "act", "p"), c.sentence);
    // The same errors read differently as a host's status than as the failure of an action: a
    // timeout here has no advice to refresh, and a sign-in failure becomes a short hint.
    EXPECT_EQ(sftp_reach_status_text({K::Failed, ""}), "Unreachable");
    EXPECT_EQ(sftp_reach_status_text({K::Failed, "password"}), "Needs a password — open a shell to sign in");
    EXPECT_EQ(sftp_reach_status_text({K::TimedOut, ""}), "Connection timed out");
    EXPECT_EQ(sftp_reach_status_text({K::Failed, kStrictRefusal}), kUnknownHostKeyText);
    // ssh_failure_status takes the bare text where sftp_reach_status_text takes a RemoteError; for
    // the same words from ssh both must show the same status.
    EXPECT_EQ(ssh_failure_status(kStrictRefusal), kUnknownHostKeyText);
    EXPECT_EQ(ssh_failure_status(kChangedKey), "Host key verification failed.");
    EXPECT_EQ(sftp_reach_status_text({K::Failed, kChangedKey}), "Host key verification failed.");
    EXPECT_EQ(ssh_failure_status("u@h: Permission denied (password)."), "Needs a password — open a shell to sign in");
    EXPECT_EQ(ssh_failure_status(""), "Unreachable");
}

TEST(SshTexts, ProbeOutputOfLinuxAndMacHosts) {
    // PRETTY_NAME is preferred to the kernel's name, the uptime 12345.67 loses its fraction, and
    // two of the three load figures are kept. The latency stays null because the output holds no
    // timing.
    auto linux_host = probe_result_json(parse_probe_output(
        "__U\nLinux 6.1.0\n__O\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n__T\n12345.67 54321.00\n__L\n0.52 0.58 0.59 1/123 4567\n__D\n1700000000\n"));
    EXPECT_EQ(linux_host, Json::parse(R"j({"latencyMs":null,"system":"Debian GNU/Linux 12 (bookworm)","uptimeSecs":12345,"load":[0.52,0.58],"error":null})j"));
    // With nothing under __O the line under __U names the system. The uptime is worked out from
    // the boot time and the host's own clock: 4600 - 1000 = 3600 seconds. Lines ending in \r\n and
    // load figures in braces read like the plain ones.
    auto mac = probe_result_json(parse_probe_output(
        "__U\r\nDarwin 23.1.0\r\n__O\r\n__T\r\n{ sec = 1000, usec = 0 } Mon Jan  1 00:00:00 2024\r\n__L\r\n{ 1.50 1.25 1.00 }\r\n__D\r\n4600\r\n"));
    EXPECT_EQ(mac, Json::parse(R"j({"latencyMs":null,"system":"Darwin 23.1.0","uptimeSecs":3600,"load":[1.5,1.25],"error":null})j"));
    // A boot time later than the clock, 5000 against 4600, gives 0 instead of wrapping round in an
    // unsigned number. A single load figure makes no pair, so the load is left unset.
    auto odd = parse_probe_output("__T\n{ sec = 5000, usec = 0 }\n__D\n4600\n__L\n1.0\n");
    EXPECT_EQ(odd.uptimeSecs, 0u);
    EXPECT_EQ(odd.load, std::nullopt);
    // Without the __D section there is no clock to subtract the boot time from, so the uptime is
    // unknown rather than 0.
    EXPECT_EQ(parse_probe_output("__T\n{ sec = 5000 }\n").uptimeSecs, std::nullopt);
    // Spaces around the name are dropped before it is matched, and a system that isn't recognised
    // is still answered, as "other".
    EXPECT_EQ(os_family(" Linux "), "linux");
    EXPECT_EQ(os_family("Darwin"), "macos");
    EXPECT_EQ(os_family("MINGW64_NT"), "windows");
    EXPECT_EQ(os_family("FreeBSD"), "other");
    EXPECT_EQ(os_family(""), std::nullopt);
}

TEST(SshTexts, ProbeFiguresReadTheSameInADecimalCommaLocale) {
    // The window runs in the user's locale; a German one writes 0,52 and would stop strtod at
    // the point of "0.52".
    testing::TempDir locales;
    // The machine may not have a German locale installed, so one is built in a temporary folder.
    ChildCommand localedef{"/usr/bin/localedef", {"-i", "de_DE", "-f", "UTF-8", (locales.path() / "de_DE.UTF-8").string()}};
    auto made = run_with_deadline(localedef, 60);
    ASSERT_TRUE(made && made->exit_code() == 0) << (made ? made->stderr_bytes : made.error().message);
    testing::EnvGuard env({"LOCPATH"});
    // The C library looks in LOCPATH when setlocale runs, so it has to be set before that call.
    setenv("LOCPATH", locales.path().c_str(), 1);
    ASSERT_NE(std::setlocale(LC_NUMERIC, "de_DE.UTF-8"), nullptr);
    auto probe = parse_probe_output("__T\n12345.67 54321.00\n__L\n0.52 0.58 0.59 1/123 4567\n");
    // setlocale acts on the whole process, so the numeric locale goes back to "C" before the
    // expectations and any later test.
    std::setlocale(LC_NUMERIC, "C");
    EXPECT_EQ(probe.uptimeSecs, 12345u);
    EXPECT_EQ(probe.load, std::make_pair(0.52, 0.58));
}

TEST(SshTexts, HostFieldsRefuseOnlyWhatWouldReachAShellUnsafely) {
    // A username may hold a backslash or a space between its parts, but no quote, no semicolon, no
    // backslash at the end and no space before a dash. A hostname may hold the % of an IPv6 zone.
    // Jump hosts are a comma list without spaces, and a later hop is checked like the first:
    // "bastion,-oProxyCommand=x" is refused for its second one. Messages quote the value with its
    // backslashes doubled, so the name ending in one backslash is shown with two.
    struct Case {
        const char* hostname;
        const char* username;
        const char* jump;
        const char* refusal;  // empty: accepted
    } cases[] = {
        {"db.example", "DOMAIN\\alice", "", ""},
        {"db.example", "Alice Smith", "", ""},
        {"db.example", "o'brien", "", "username holds a character ssh can't be given safely: \"o'brien\""},
        {"db.example", "a;b", "", "username holds a character ssh can't be given safely: \"a;b\""},
        {"db.example", "x -oProxyCommand=y", "", "username holds a character ssh can't be given safely: \"x -oProxyCommand=y\""},
        {"db.example", "ends\\", "", "username holds a character ssh can't be given safely: \"ends\\\\\""},
        {"db.example", "-l", "", "username may not begin with '-' (it would be parsed as an ssh option): \"-l\""},
        {"db example", "", "", "hostname holds a character ssh can't be given safely: \"db example\""},
        {"db$(x)", "", "", "hostname holds a character ssh can't be given safely: \"db$(x)\""},
        {"db\\x", "", "", "hostname holds a character ssh can't be given safely: \"db\\\\x\""},
        {"fe80::1%eth0", "", "", ""},
        {"db.example", "", "ops@bastion:2222, [fe80::1]:22", "jump host holds a character ssh can't be given safely: \"ops@bastion:2222, [fe80::1]:22\""},
        {"db.example", "", "ops@bastion:2222,[fe80::1]:22", ""},
        {"db.example", "", "bastion,-oProxyCommand=x", "jump host holds a character ssh can't be given safely: \"bastion,-oProxyCommand=x\""},
        {"db.example", "", "DOMAIN\\ops@bastion", "jump host holds a character ssh can't be given safely: \"DOMAIN\\\\ops@bastion\""},
    };
    for (const auto& c : cases) {
        Host host;
        host.hostname = c.hostname;
        host.username = c.username;
        // The jump host stays unset for rows that don't name one, instead of being set to an empty
        // text.
        if (*c.jump) host.jumpHost = c.jump;
        auto checked = check_ssh_target(host);
        EXPECT_EQ(checked ? std::string() : checked.error().message, c.refusal) << c.hostname << " " << c.username << " " << c.jump;
    }
}

TEST(SshTexts, SshNamesFilesUnderHomeOnlyWhenHomeIsNotTheAccountsHome) {
    testing::EnvGuard env({"HOME"});
    Host host;
    host.hostname = "db";
    // ssh finds its files under the home in the account database and doesn't look at HOME, so
    // while the two agree there is nothing to pass.
    setenv("HOME", account_home_dir().c_str(), 1);
    EXPECT_EQ(home_ssh_options(), std::vector<std::string>{});
    EXPECT_EQ(ssh_host_args(host), (std::vector<std::string>{"--", "db"}));

    testing::TempDir dir;
    const auto home = dir.path() / "50%off";
    std::filesystem::create_directories(home / ".ssh");
    setenv("HOME", home.c_str(), 1);
    const std::string known = (home / ".ssh").string();
    // ssh expands % tokens in UserKnownHostsFile, so a percent sign in the path has to be doubled:
    // "50%off" is passed as "50%%off".
    const std::string escaped = known.substr(0, known.find('%')) + "%%" + known.substr(known.find('%') + 1);
    // The option's value is a list of files split at spaces, so each of the two paths needs quotes
    // of its own.
    const std::vector<std::string> known_option = {
        "-o", "UserKnownHostsFile=\"" + escaped + "/known_hosts\" \"" + escaped + "/known_hosts2\""};
    EXPECT_EQ(home_ssh_options(), known_option);
    std::ofstream(home / ".ssh" / "config") << "Host db\n  User me\n";
    auto with_config = known_option;
    // -F is expected only once the config exists. Its path keeps the single percent sign, as ssh
    // expands no tokens in that argument.
    with_config.insert(with_config.begin(), {"-F", (home / ".ssh" / "config").string()});
    EXPECT_EQ(home_ssh_options(), with_config);
    // ssh itself reads that config, and so does its resolution of a host.
    auto resolved = resolve_ssh_target(host);
    // The host record names no user, so "me" can only come from the config under the changed HOME.
    EXPECT_EQ(resolved.user, "me");
    EXPECT_EQ(resolved.hostname, "db");

    // ssh expands ${...} in that option as well, and doubling doesn't help there as it does for a
    // percent sign. For such a folder no options at all are expected, rather than ones that would
    // name another place.
    const auto odd = dir.path() / "${HOME}";
    std::filesystem::create_directories(odd);
    setenv("HOME", odd.c_str(), 1);
    EXPECT_EQ(home_ssh_options(), std::vector<std::string>{});
}

TEST(SshTexts, ForgettingAHostKeyNamesTheHostnameAsItStands) {
    testing::TempHome home;
    testing::Harness h;
    // Creating a host doesn't hold its name to ssh's rules, so names that could not be connected
    // to still reach the forget command.
    auto host_with = [&](const std::string& hostname) {
        auto made = h.call("host_create", {{"input", {{"label", "x"}, {"hostname", hostname}}}});
        EXPECT_TRUE(made.ok) << made.value.dump();
        return made.value["id"].get<std::string>();
    };
    // known_hosts separates names with commas, so a hostname holding one would stand for several
    // patterns.
    EXPECT_EQ(h.call("ssh_forget_host_key", {{"hostId", host_with("a,b")}}).error(), "not a hostname: a,b");
    // Only known_hosts is read: a name ssh couldn't be given is still looked up there.
    EXPECT_EQ(h.call("ssh_forget_host_key", {{"hostId", host_with("db$x")}}).error(),
              "Nothing to forget: ~/.ssh/known_hosts has no key for db$x.");
}

TEST(SshTexts, SshGOutputGivesTheResolvedTarget) {
    // The later of two user lines wins, a port may carry a plus sign, and "none" is how ssh says
    // an option is off, so it reads as unset and not as a host called none.
    auto resolved = parse_ssh_g_output("user root\nhostname 10.0.0.5\nport +2222\nhostkeyalias none\nproxyjump none\nuser deploy\n");
    EXPECT_EQ(resolved.user, "deploy");
    EXPECT_EQ(resolved.hostname, "10.0.0.5");
    EXPECT_EQ(resolved.port, 2222);
    EXPECT_EQ(resolved.hostKeyAlias, std::nullopt);
    EXPECT_EQ(resolved.proxyJump, std::nullopt);
    // 70000 is above 65535, the highest port there is, so the port is left unset instead of being
    // cut down to fit.
    resolved = parse_ssh_g_output("hostkeyalias web\nproxyjump ops@bastion\nport 70000\n");
    EXPECT_EQ(resolved.hostKeyAlias, "web");
    EXPECT_EQ(resolved.proxyJump, "ops@bastion");
    EXPECT_EQ(resolved.port, std::nullopt);
}

TEST(SshTexts, ConfigImportReadsNamedHostsOnly) {
    // An entry takes the first name of its Host line: "web web-2" gives web alone, and "Host *"
    // names no machine and gives none. A setting before the first Host line belongs to no entry
    // and is dropped. Keywords match in any case.
    auto hosts = parse_ssh_config(
        "User ignored\nHost *\n  User everyone\nHost web web-2\n  HostName 10.0.0.5\n  User deploy\n  Port 2222\n"
        "Host db\n  Port abc\n  port=2200\n  HOSTNAME db.internal\n  IdentityFile ~/.ssh/id \"x\"\n"
        "Match host x\n  User y\nInclude other\n  ProxyJump = bastion\nHost db\n  Port = 2200\n  # Port 1\n"
        "Host -oProxyCommand=x ?x\n");
    // The second "Host db" makes an entry of its own and isn't merged into the first. It has no
    // HostName, so its label stands in as the hostname. An entry without a port of its own gets
    // 22.
    EXPECT_EQ(hosts, Json::parse(R"j([
      {"label":"web","hostname":"10.0.0.5","port":2222,"username":"deploy","identityFile":null,"jumpHost":null},
      {"label":"db","hostname":"db.internal","port":22,"username":"y","identityFile":"~/.ssh/id \"x\"","jumpHost":"bastion"},
      {"label":"db","hostname":"db","port":2200,"username":"","identityFile":null,"jumpHost":null},
      {"label":"-oProxyCommand=x","hostname":"-oProxyCommand=x","port":22,"username":"","identityFile":null,"jumpHost":null}
    ])j"));
    // known_hosts lists a host on port 22 by its bare name and one on another port as [name]:port,
    // so a lookup has to be spelled the same way. A name starting with a dash is refused, since a
    // command given it could take it for an option.
    EXPECT_EQ(known_hosts_pattern(" web1 ", 22), "web1");
    EXPECT_EQ(known_hosts_pattern("web1", 2222), "[web1]:2222");
    EXPECT_EQ(known_hosts_pattern("-x", 22).error().message, "not a hostname: -x");
    EXPECT_EQ(known_hosts_pattern("a,b", 22).error().message, "not a hostname: a,b");
}

TEST(SshTexts, ScpAndSftpCommandLinesEndOptionsAndBracketIpv6) {
    testing::TempHome home;
    Host host;
    host.hostname = "::1";
    // The spaces around the username are trimmed, and an identity file of nothing but spaces
    // counts as none, so scp_host_args below yields the port alone.
    host.username = " me ";
    host.port = 2222;
    host.identityFile = "  ";
    // Without brackets scp would take the first colon of ::1 as the end of the hostname and the
    // rest as a path.
    EXPECT_EQ(scp_target(host), "me@[::1]");
    EXPECT_EQ(scp_host_args(host), (std::vector<std::string>{"-P", "2222"}));
    auto sftp = sftp_batch_argv(host);
    EXPECT_EQ(sftp.args.back(), "me@[::1]");
    // "--" stands right before the target, so that whatever the target begins with, it is not read
    // as an option.
    EXPECT_EQ(sftp.args[sftp.args.size() - 2], "--");
    auto known = "UserKnownHostsFile=\"" + (home.path() / ".ssh/known_hosts").string() + "\" \"" +
                 (home.path() / ".ssh/known_hosts2").string() + "\"";
    // Both command lines must name the known hosts under the test's HOME, or sftp and scp would
    // read and write those of the account running the tests.
    EXPECT_NE(std::find(sftp.args.begin(), sftp.args.end(), known), sftp.args.end());
    auto scp = scp_common_options();
    EXPECT_NE(std::find(scp.begin(), scp.end(), known), scp.end());
    // Brackets already there aren't doubled, and a username starting with a dash is left out of
    // the target.
    host.hostname = "[::1]";
    host.username = "-x";
    EXPECT_EQ(scp_target(host), "[::1]");
}

}  // namespace
}  // namespace caldrow
