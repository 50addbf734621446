/*
 * Checks how git is called and how its answers are read. The first tests compare whole argument
 * lists without running anything: fixed options, then the switches that turn filter drivers off,
 * then the subcommand. The runner tests start real git processes to see that failures, missing
 * folders and time limits come back as messages. The last ones read driver names from a
 * repository's configuration and split status output into entries.
 */
#include <gtest/gtest.h>

#include "git/runner.h"
#include "git/status.h"
#include "support/git_repo.h"
#include "support/temp_home.h"

namespace caldrow {
namespace {

using testing::GitRepo;
using testing::TempDir;
using testing::TempHome;
using Args = std::vector<std::string>;

// These are options of git itself and must stand before the subcommand. Without optional locks a
// status doesn't take the index lock from another git, and with quotePath off, names beyond ASCII
// arrive unescaped.
const Args kLead = {"-C", "/r", "--no-optional-locks", "-c", "core.quotePath=false", "-c", "core.fsmonitor=false",
                   "-c", "log.showSignature=false"};

Args with_lead(const Args& rest) {
    Args all = kLead;
    all.insert(all.end(), rest.begin(), rest.end());
    return all;
}

TEST(GitCommand, PutsTheFixedOptionsFirst) {
    auto command = git_command("/r", {"status"});
    EXPECT_EQ(command.program, "git");
    EXPECT_EQ(command.args, with_lead({"status"}));
    EXPECT_TRUE(command.env_extra.empty());
}

TEST(GitCommand, SwitchesFilterDriversOffInNameOrder) {
    FilterDriverSet none;
    // An empty set and no set at all mean the same: the plain command.
    EXPECT_EQ(git_command_without_filters("/r", &none, {"diff"}).args, with_lead({"diff"}));
    EXPECT_EQ(git_command_without_filters("/r", nullptr, {"diff"}).args, with_lead({"diff"}));

    // Given as b, a and expected as a, b: the names are kept in a sorted set, so the command line
    // is the same whatever order they were found in.
    FilterDriverSet drivers{{"b", "a"}, false};
    auto command = git_command_without_filters("/r", &drivers, {"diff"});
    // "required" has to be off as well, because git fails on a required driver that has no command
    // instead of passing the content through.
    EXPECT_EQ(command.args,
              with_lead({"-c", "filter.a.clean=", "-c", "filter.a.smudge=", "-c", "filter.a.process=", "-c",
                         "filter.a.required=false", "-c", "filter.b.clean=", "-c", "filter.b.smudge=", "-c",
                         "filter.b.process=", "-c", "filter.b.required=false", "diff"}));
    EXPECT_TRUE(command.env_extra.empty());
}

TEST(GitCommand, PassesDriverNamesHoldingEqualsThroughTheEnvironment) {
    FilterDriverSet drivers{{"a=b"}, false};
    auto command = git_command_without_filters("/r", &drivers, {"status"});
    // With -c, git ends the key at the first equals sign and would read "filter.a" here.
    // --config-env splits at the last one, so the name survives, but the value has to come from an
    // environment variable.
    EXPECT_EQ(command.args, with_lead({"--config-env=filter.a=b.clean=CALDROW_GIT_EMPTY",
                                       "--config-env=filter.a=b.smudge=CALDROW_GIT_EMPTY",
                                       "--config-env=filter.a=b.process=CALDROW_GIT_EMPTY",
                                       "--config-env=filter.a=b.required=CALDROW_GIT_FALSE", "status"}));
    // The variables travel with the command; git refuses a --config-env whose variable isn't set.
    EXPECT_EQ(command.env_extra.at("CALDROW_GIT_EMPTY"), "");
    EXPECT_EQ(command.env_extra.at("CALDROW_GIT_FALSE"), "false");
}

TEST(GitOutputResult, ChoosesWhatToShow) {
    struct Case {
        bool ok;
        std::string out, err;
        bool expect_ok;
        std::string expect;
    };
    const Case cases[] = {
        {true, " out \n", "warning\n", true, " out \n"},     // success keeps stdout untrimmed, ignores stderr
        {false, "word\n", "  \n", false, "word"},             // empty stderr falls back to stdout
        {false, "x", " fatal: bad \n", false, "fatal: bad"},  // stderr wins, trimmed
        {false, "", "", false, ""},
        {true, "a\xff", "", true, "a\xEF\xBF\xBD"},           // invalid UTF-8 replaced
    };
    for (const auto& c : cases) {
        // On success the output is data and keeps its blanks, since a path or a status code may
        // start with one. On failure it is a message for the user, so it is trimmed.
        auto result = git_output_result(c.ok, c.out, c.err);
        ASSERT_EQ(result.has_value(), c.expect_ok) << c.out;
        EXPECT_EQ(c.expect_ok ? *result : result.error().message, c.expect);
    }
}

TEST(GitRunners, ReportGitFailuresAndMissingFolders) {
    TempHome home;
    TempDir dir;
    auto checked = run_git_checked((dir.path() / "missing").string(), {"config", "--list"}, {0});
    ASSERT_FALSE(checked);
    // The checked runner names the subcommand that failed, while the plain one below hands on
    // git's own words.
    EXPECT_TRUE(checked.error().message.starts_with("git config failed here: ")) << checked.error().message;

    auto plain = run_git(dir.path().string(), {"rev-parse", "--show-toplevel"});
    ASSERT_FALSE(plain);
    EXPECT_NE(plain.error().message.find("not a git repository"), std::string::npos);
}

TEST(GitRunners, GiveUpOnAGitThatHangs) {
    TempHome home;
    TempDir dir;
    GitRepo repo(dir.path() / "repo");
    // An alias that starts with "!" runs a shell command, so this git really stays busy for 3
    // seconds, longer than the limit of 1.
    auto hung = run_git_timed(repo.path().string(), nullptr, {"-c", "alias.hang=!sleep 3", "hang"}, 1);
    ASSERT_FALSE(hung);
    EXPECT_EQ(hung.error().message, "git took longer than 1 s here — gave up");
}

TEST(ReadFilterDrivers, ReadsNamesFromTheRepositoryConfiguration) {
    TempHome home;
    TempDir dir;
    GitRepo repo(dir.path() / "repo");
    FilterDriverSet empty;
    ASSERT_TRUE(read_filter_drivers(repo.path().string(), empty));  // git exits 1: no keys
    EXPECT_TRUE(empty.names.empty());

    // Three keys of one driver have to give its name once.
    repo.git({"config", "filter.lfs.clean", "git-lfs clean -- %f"});
    repo.git({"config", "filter.lfs.smudge", "git-lfs smudge -- %f"});
    repo.git({"config", "filter.lfs.process", "git-lfs filter-process"});
    // The name is everything between the first and the last dot, so it may hold dots itself
    // ("a.b") or be empty. A driver with only a smudge command counts too.
    repo.git({"config", "filter.a.b.smudge", "cat"});
    repo.git({"config", "filter..clean", "cat"});
    FilterDriverSet drivers;
    ASSERT_TRUE(read_filter_drivers(repo.path().string(), drivers));
    EXPECT_EQ(drivers.names, (std::set<std::string>{"", "a.b", "lfs"}));

}

TEST(ParseStatusEntries, ReadsCodesPathsAndRenameSources) {
    // The length is needed because the text holds NULs: 45 bytes in six fields. A rename takes the
    // field after it as its old path, and "bad" is too short for a code and a path and is skipped,
    // which leaves four entries.
    const std::string text = std::string(" M a.txt\0R  new.txt\0old.txt\0?? dir/\0!! x\0bad\0", 45);
    auto entries = parse_status_entries(text);
    ASSERT_EQ(entries.size(), 4u);
    EXPECT_EQ(entries[0].code, " M");
    EXPECT_EQ(entries[0].path, "a.txt");
    EXPECT_EQ(entries[1].code, "R ");
    EXPECT_EQ(entries[1].path, "new.txt");
    EXPECT_EQ(entries[1].orig, "old.txt");
    EXPECT_EQ(entries[2].path, "dir/");
    EXPECT_EQ(entries[3].code, "!!");
}

}  // namespace
}  // namespace caldrow
