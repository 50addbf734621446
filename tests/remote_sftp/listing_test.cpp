/*
 * Checks, without a connection, how the text of an sftp session is read and how its commands are
 * written. One group turns "ls" lines into entries, joins and sorts them, and reads the working
 * folder. The other quotes arguments or refuses them, and turns error output first into a status
 * and then into a sentence for the user. The inputs are fixed strings and the current time is
 * passed in, so the results don't depend on the clock or on a host.
 */
#include <gtest/gtest.h>

#include "remote_sftp/listing.h"
#include "remote_sftp/session.h"
#include "support/timestamp.h"

namespace caldrow {
namespace {

// Gives seconds since 1970 with no time zone applied, so the expected times are the listed ones
// read as UTC.
std::int64_t at(std::int64_t y, unsigned m, unsigned d, unsigned hh = 0, unsigned mm = 0) {
    return days_from_civil(y, m, d) * 86400 + hh * 3600 + mm * 60;
}

TEST(SftpListing, LinesAreReadOrRefusedAsATable) {
    const std::int64_t now = at(2026, 1, 10, 12, 0);
    // A date without a year gets the latest year that doesn't put it in the future, give or take a
    // minute: with now at 12:00, "Jan 10 12:01" stays in 2026 and 12:02 falls back to 2025. Feb 29
    // doesn't exist in 2026, so that entry has no time but is still listed. A size of 2^64 - 1
    // fits, while one more refuses the whole line.
    struct Case {
        std::string line;
        bool listing;
        std::string name, kind;
        std::uint64_t size;
        std::optional<std::int64_t> modified;
    } cases[] = {
        {"drwxr-xr-x    2 0 0 4096 Mar  5  2021 logs", true, "logs", "dir", 4096, at(2021, 3, 5)},
        {"-rw-r--r--    1 1000 1000 12 Dec 31 23:59 old.txt", true, "old.txt", "file", 12, at(2025, 12, 31, 23, 59)},
        {"-rw-r--r--    1 1000 1000 12 Jan 10 12:01 soon", true, "soon", "file", 12, at(2026, 1, 10, 12, 1)},
        {"-rw-r--r--    1 1000 1000 12 Jan 10 12:02 later", true, "later", "file", 12, at(2025, 1, 10, 12, 2)},
        {"-rw-r--r--    1 1000 1000 12 Feb 29 10:00 leap", true, "leap", "file", 12, std::nullopt},
        {"lrwxrwxrwx    1 0 0 7 Jan  1 00:00 link -> target", true, "link -> target", "symlink", 7, at(2026, 1, 1)},
        {"-rw-r--r--@   1 0 0 1 Jan  1  2020   two spaces", true, "  two spaces", "file", 1, at(2020, 1, 1)},
        {"-rw-r--r--+   1 0 0 18446744073709551615 Jan  1  2020 max", true, "max", "file", 18446744073709551615u, at(2020, 1, 1)},
        {"-rw-r--r--    1 0 0 18446744073709551616 Jan  1  2020 over", false, "", "", 0, std::nullopt},
        {"prw-r--r--    1 0 0 0  nodate", true, "nodate", "other", 0, std::nullopt},
        {"Xrw-r--r--    1 0 0 0 Jan  1  2020 x", false, "", "", 0, std::nullopt},
        {"-rw-r--r--    1 0 0 0 Foo  1  2020 x", false, "", "", 0, std::nullopt},
        {"Can't ls: \"/x\" not found", false, "", "", 0, std::nullopt},
    };
    for (const auto& c : cases) {
        auto entry = parse_ls_line(c.line, now);
        ASSERT_EQ(entry.has_value(), c.listing) << c.line;
        // A refused line has no entry to compare; its other columns are just fillers.
        if (!entry) continue;
        EXPECT_EQ(entry->name, c.name) << c.line;
        EXPECT_EQ(entry->kind, c.kind) << c.line;
        EXPECT_EQ(entry->size, c.size) << c.line;
        EXPECT_EQ(entry->modified, c.modified) << c.line;
    }
}

TEST(SftpListing, ListingsJoinBrokenNamesDropDotsAndSortFoldersFirst) {
    // "line" can't be read as an entry, so it is joined to the name before it with a line break.
    // The blank line and the "." entry are dropped. The 0 for the current time has no effect, as
    // every date here has its year.
    auto parsed = parse_listing({"", "-rw-r--r-- 1 0 0 1 Jan  1  2020 b", "-rw-r--r-- 1 0 0 1 Jan  1  2020 A",
                                 "-rw-r--r-- 1 0 0 1 Jan  1  2020 a", "drwxr-xr-x 1 0 0 1 Jan  1  2020 z",
                                 "drwxr-xr-x 1 0 0 1 Jan  1  2020 .", "-rw-r--r-- 1 0 0 1 Jan  1  2020 new", "line"},
                                0);
    auto entries = std::get<std::vector<RemoteEntry>>(parsed);
    listing_order(entries);
    std::vector<std::string> names;
    for (const auto& e : entries) names.push_back(e.name);
    // The folder comes first although its name sorts last, and upper and lower case are sorted
    // together, so "A" and "a" both stand before "b".
    EXPECT_EQ(names, (std::vector<std::string>{"z", "A", "a", "b", "new\nline"}));
    // Blank output is an empty folder, not an error.
    EXPECT_TRUE(std::get<std::vector<RemoteEntry>>(parse_listing({"", " "}, 0)).empty());
    // The first line has no entry before it to be joined to, so the whole output is read as an
    // error, even though a valid entry follows.
    auto error = parse_listing({"Can't ls: \"/x\"", "drwxr-xr-x 1 0 0 1 Jan  1  2020 z", "remote: No such file or directory"}, 0);
    EXPECT_EQ(std::get<SftpStatus>(error).kind, SftpStatus::Kind::NoSuchFile);
    EXPECT_EQ(parse_pwd({"Remote working directory: /home/a", "b"}), "/home/a\nb");
    // The prefix must be on the first line; later lines can only continue the path, as "b" does
    // above.
    EXPECT_EQ(parse_pwd({"x", "Remote working directory: /"}), std::nullopt);
}

TEST(SftpCommands, ArgumentsAreQuotedOrRefused) {
    // Double quotes and backslashes inside an argument get a backslash, so the command splits back
    // into the same two paths.
    EXPECT_EQ(*sftp_command("rename", "./a \"b\"", "./c\\d"), R"(rename "./a \"b\"" "./c\\d")");
    // Quoting wouldn't help here, since a quoted "-rf" is still read as an option, so it is
    // refused.
    EXPECT_EQ(sftp_command("rm", "-rf").error().text, "Refusing an argument that reads as an option: -rf");
    EXPECT_EQ(sftp_command("rm", "./x\ny").error().text, "Names with line breaks or NUL characters can't be changed over SFTP.");
    // The whole command may have 1900 characters. "rm", the space and two quotes take 5, which
    // leaves 1895 for the path; one more is refused.
    std::string fits(1900 - 5, 'a');  // rm "…"
    EXPECT_TRUE(sftp_command("rm", fits).has_value());
    EXPECT_EQ(sftp_command("rm", fits + "a").error().text, "That path is too long to handle over SFTP.");
}

TEST(SftpCommands, OutputsAndMessagesReadAsStatusAndSentences) {
    // The last line that isn't blank decides, so "Something else" wins over the "Permission
    // denied" before it. What stands in front of a known message, such as "remote rename:", is
    // dropped, and blank output counts as a closed connection.
    struct Case {
        std::vector<std::string> lines;
        SftpStatus::Kind kind;
        std::string text;
    } cases[] = {
        {{"Permission denied", "Can't change directory: \"/x\" is not a directory", ""}, SftpStatus::Kind::NotADirectory, "Not a directory"},
        {{"remote rename: No such file or directory"}, SftpStatus::Kind::NoSuchFile, "No such file or directory"},
        {{"Couldn't rename: Failure"}, SftpStatus::Kind::Failure, "Failure"},
        {{"Permission denied", "Something else"}, SftpStatus::Kind::Other, "Something else"},
        {{"", "  "}, SftpStatus::Kind::Other, "the connection closed"},
    };
    for (const auto& c : cases) {
        auto status = classify_sftp_output(c.lines);
        EXPECT_EQ(status.kind, c.kind);
        EXPECT_EQ(sftp_status_text(status), c.text);
    }
    // Known reasons are found anywhere in the message and in any case, and a full quota reads as a
    // full disk. For an unknown message the host's last line that isn't blank is quoted, without
    // its carriage return.
    struct Sentence {
        std::string message, reason;
    } sentences[] = {
        {"mkdir: Operation not permitted", "your login isn't allowed to change it"},
        {"READ-ONLY FILE SYSTEM", "the disk is read-only"},
        {"Disk quota exceeded", "the disk is full"},
        {"rmdir: Directory not empty", "it isn't empty"},
        {"Device or resource busy", "it's in use"},
        {"mkdir: cannot create directory: No such file or directory", "the folder it's in isn't there any more"},
        {"first\r\nsecond line\r\n", "the host said: second line"},
        {"", "the host gave no reason"},
    };
    for (const auto& s : sentences) EXPECT_EQ(host_error_sentence("x", s.message), "Couldn't x — " + s.reason + ".");
}

}  // namespace
}  // namespace caldrow
