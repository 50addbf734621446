/*
 * Tests how token usage is read from JSONL transcripts, priced by model and summed up into
 * reports. The lower steps come first and alone: decoding a line, reading its time, pricing its
 * tokens. The fixture then writes transcript folders whose totals the day, hour and period reports
 * must reproduce for a fixed "now". Last, the same reports run as commands on the real clock. The
 * fixture changes the process's time zone, since the day and hour rows are in local time, and puts
 * it back afterwards.
 */
#include <sys/stat.h>
#include <sys/time.h>

#include <ctime>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "fakes/accounts_agent.h"
#include "support/test_files.h"
#include "usage/records.h"
#include "usage/reports.h"

namespace fs = std::filesystem;

namespace caldrow {
namespace {

using testing::write_text;

// Gives microseconds since 1970. The result is dereferenced unchecked, so pass valid times only.
std::int64_t at(const char* text) { return *parse_transcript_time(text); }

// Builds one assistant line. The usage is passed as JSON text so that a test can put null, a
// fraction or a negative number where a count belongs; it must parse as JSON itself.
std::string reply(const std::string& id, const std::string& request, const std::string& model, const std::string& usage,
                  const std::string& time) {
    Json line = {{"type", "assistant"}, {"timestamp", time}, {"requestId", request}, {"uuid", "u"},
                 {"message", {{"id", id}, {"model", model}, {"usage", Json::parse(usage)}, {"content", {{{"type", "text"}}}}}}};
    return line.dump();
}

// Folder A: one session with repeats, bad lines and several models; one session across the
// spring-forward change of Europe/Berlin (2025-03-30 01:00 UTC); names that are not transcripts.
// Folder B: a copy of A's first reply.
class UsageFixture : public ::testing::Test {
protected:
    testing::TempDir root;
    // Initialised from root, so both paths must stay declared after it.
    fs::path a = root.path() / "a";
    fs::path b = root.path() / "b";
    // Empty when TZ was not set, which lets the destructor tell "unset" from "set to something".
    std::optional<std::string> saved_tz;

    UsageFixture() {
        if (const char* tz = std::getenv("TZ")) saved_tz = tz;
        // Makes the expected days and hours independent of the machine; tzset has the C library
        // take up the change.
        setenv("TZ", "Europe/Berlin", 1);
        tzset();
        // 09:00 at +02:00 is 07:00 UTC, so 08:00 in Berlin on March 1. It is worth 1500 tokens.
        const std::string first = reply("m1", "r1", "claude-opus-4-1", R"({"input_tokens":1000,"output_tokens":500})",
                                        "2025-03-01T09:00:00.123+02:00");
        // A message id and request id pair counts once, the first time: the 99999 of the second
        // m1/r1 is dropped, while m1/r2 counts. The first m4 line has no usage yet still takes its
        // pair, so the 555 after it is lost. Lines without an id are not merged, so both fives
        // count. m3 has no model and m5 and m7 no usable time, which keeps each out of some
        // reports. m6 spells its type with an escape and counts; the capitalised "Assistant"
        // doesn't.
        const std::string lines[] = {
            first,
            reply("m1", "r1", "claude-opus-4-1", R"({"input_tokens":99999})", "2025-03-01T09:00:01Z"),
            reply("m1", "r2", "claude-sonnet-4",
                  R"({"input_tokens":100,"output_tokens":50,"cache_read_input_tokens":10000,"cache_creation_input_tokens":null})",
                  "2025-03-01 23:30:00Z"),
            "{not json",
            R"({"type":"Assistant","message":{"id":"x1","model":"claude-opus-4","usage":{"input_tokens":7}},"timestamp":"2025-03-02T10:00:00Z"})",
            reply("x2", "r", "claude-opus-4", R"({"cache_read_input_tokens":12.5})", "2025-03-02T10:00:00Z"),
            reply("x3", "r", "claude-opus-4", R"({"input_tokens":-3})", "2025-03-02T10:00:00Z"),
            R"({"type":"assistant","message":{"id":"m3","usage":{"input_tokens":7,"output_tokens":3}},"timestamp":"2025-03-02T10:00:00Z"})",
            R"({"type":"assistant","message":{"id":"m4","model":"claude-opus-4"},"requestId":"q","timestamp":"2025-03-02T10:00:00Z"})",
            reply("m4", "q", "claude-opus-4", R"({"input_tokens":555})", "2025-03-02T10:00:00Z"),
            R"({"type":"assistant","message":{"id":"m5","model":"claude-haiku-3","usage":{"input_tokens":1000000}}})",
            R"({"type":"assist\u0061nt","message":{"id":"m6","model":"Claude-Opus-4","usage":{"input_tokens":10}},"timestamp":"2025-03-02T10:30:00Z"})",
            reply("m7", "r", "claude-sonnet-4", R"({"input_tokens":1,"output_tokens":1})", "2025-03-01T09:00:00"),
            reply("x4", "r", "claude-opus-4", R"({"input_tokens":1})", "2025-03-02T10:00:00Z") + " trailing",
            R"({"type":"assistant","message":{"model":"claude-sonnet-4","usage":{"input_tokens":5}},"timestamp":"2025-03-02T11:00:00Z"})",
            R"({"type":"assistant","message":{"model":"claude-sonnet-4","usage":{"input_tokens":5}},"timestamp":"2025-03-02T11:00:00Z"})",
            "",
            "\xff\xfe not UTF-8",
            reply("m8", "r", "claude-opus-4", R"({"input_tokens":999})", "2025-03-02T10:00:00Z"),
            // The placeholder reply after a stopped turn: no model, no request.
            reply("m9", "r", "<synthetic>", R"({"input_tokens":0,"output_tokens":0})", "2025-03-02T10:00:00Z"),
        };
        std::string text;
        // The lines end in CRLF, which the reader has to accept. The line that is not UTF-8 ends
        // the reading of this file: the 999 of m8 after it appears in no expected total.
        for (const auto& line : lines) text += line + "\r\n";
        write_text(a / "projects/p1/s1.jsonl", text);
        // d1 to d4 carry 2, 2, 4 and 8 tokens, so a sum tells which of them are in it. The last
        // line has no newline and must count all the same.
        write_text(a / "projects/p2/dst.jsonl",
                   reply("d1", "r", "claude-sonnet-4", R"({"input_tokens":1,"output_tokens":1})", "2025-03-29T23:30:00Z") + "\n" +
                       reply("d2", "r", "claude-sonnet-4", R"({"input_tokens":2})", "2025-03-30T00:59:00Z") + "\n" +
                       reply("d3", "r", "claude-sonnet-4", R"({"input_tokens":4})", "2025-03-30T01:00:00Z") + "\n" +
                       reply("d4", "r", "claude-sonnet-4", R"({"input_tokens":8})", "2025-03-30T22:30:00Z"));
        // An upper-case extension, a name that is just the extension, and a file outside a project
        // folder; their 777 must not turn up anywhere.
        for (const char* name : {"projects/p1/X.JSONL", "projects/p1/.jsonl", "projects/direct.jsonl"}) {
            write_text(a / name, reply("n", "r", "claude-opus-4", R"({"input_tokens":777})", "2025-03-02T10:00:00Z") + "\n");
        }
        // A FIFO named like a transcript: found, not read, and no one waits on it.
        ::mkfifo((a / "projects/p1/fifo.jsonl").c_str(), 0600);
        write_text(b / "projects/p/s.jsonl", first + "\n");
    }
    ~UsageFixture() override {
        // Restores the zone for later tests in the same process, and tzset makes it take effect.
        if (saved_tz) setenv("TZ", saved_tz->c_str(), 1);
        else unsetenv("TZ");
        tzset();
    }
};

TEST(UsageRecords, DecodesOnlyWellFormedLines) {
    // Blanks around the object and unknown keys are accepted, even a "type" of another kind inside
    // one. A null request id reads as absent.
    auto e = parse_jsonl_entry(R"( {"type":"assistant","requestId":null,"extra":{"type":1},"message":{"id":"m","usage":{}}} )");
    ASSERT_TRUE(e);
    EXPECT_EQ(e->type, "assistant");
    EXPECT_EQ(e->request_id, std::nullopt);
    EXPECT_EQ(e->message_id, "m");
    ASSERT_TRUE(e->usage);
    // An empty usage object is still a usage, with zero counts.
    EXPECT_EQ(e->usage->input, 0u);
    EXPECT_TRUE(parse_jsonl_entry("{}"));
    // One bad field refuses the whole line: a wrong type, a repeated key, no object, a second
    // value after the first, a count written as 12.0, or 2^64, which is one more than 64 bits
    // hold.
    for (const char* bad : {R"({"type":1})", R"({"timestamp":{}})", R"({"type":"a","type":"a"})", "[]", "{} {}",
                            R"({"message":{"usage":{"input_tokens":12.0}}})",
                            R"({"message":{"usage":{"output_tokens":18446744073709551616}}})"}) {
        EXPECT_FALSE(parse_jsonl_entry(bad)) << bad;
    }
    EXPECT_TRUE(parse_jsonl_entry(R"({"message":{"usage":{"output_tokens":18446744073709551615}}})"));
}

TEST(UsageRecords, ReadsTimesAndPricesReplies) {
    EXPECT_EQ(at("2025-03-01T09:00:00.123+02:00"), at("2025-03-01T07:00:00.123Z"));
    EXPECT_EQ(at("2025-03-01 09:00:00z"), at("2025-03-01T09:00:00Z"));
    // The offset uses the Unicode minus sign U+2212. The literal is split because "01" right after
    // \x92 would be read as more hex digits. 09:00 at -01:30 is 10:30 UTC.
    EXPECT_EQ(at("2025-03-01t09:00:00\xE2\x88\x92" "01:30"), at("2025-03-01T10:30:00Z"));
    EXPECT_EQ(at("1970-01-01T00:00:01.5Z"), 1'500'000);
    // Refused for a missing zone, February 29 in a common year, missing seconds, an offset without
    // a colon, a trailing blank, a one-digit month and a point without digits.
    for (const char* bad : {"2025-03-01T09:00:00", "2025-02-29T00:00:00Z", "2025-03-01T09:00Z", "2025-03-01T09:00:00+0200",
                            "2025-03-01T09:00:00Z ", "2025-3-01T09:00:00Z", "2025-03-01T09:00:00.Z", ""}) {
        EXPECT_FALSE(parse_transcript_time(bad)) << bad;
    }
    EXPECT_NEAR(model_cost({1000, 500, 0, 0}, "claude-opus-4"), 0.0525, 1e-12);
    // Per million tokens: 1200 * 3 + 800 * 15 + 10000 * 3.75 + 200000 * 0.30 gives 0.0036 + 0.012
    // + 0.0375 + 0.06. The third count is thus cache writes and the fourth cache reads.
    EXPECT_NEAR(model_cost({1200, 800, 10000, 200000}, "claude-sonnet-4"), 0.1131, 1e-12);
    EXPECT_NEAR(model_cost({1000000, 0, 0, 0}, "haiku"), 0.8, 1e-12);
    EXPECT_NEAR(model_cost({1000, 0, 0, 0}, "Claude-OPUS-4"), 0.015, 1e-12);
    // When a name holds two families, opus and sonnet both win over haiku.
    EXPECT_NEAR(model_cost({1000, 0, 0, 0}, "opus-haiku"), 0.015, 1e-12);
    EXPECT_NEAR(model_cost({1000, 0, 0, 0}, "sonnet-haiku"), 0.003, 1e-12);
    // The Kelvin sign lowers to a plain k, so the match folds case by Unicode and not by ASCII
    // alone.
    EXPECT_NEAR(model_cost({1000, 0, 0, 0}, "HAI\xE2\x84\xAAU"), 0.0008, 1e-12);  // Kelvin sign
    // An unknown model costs nothing; it is not an error.
    EXPECT_EQ(model_cost({1000, 1000, 1000, 1000}, "gpt-5"), 0.0);
}

TEST_F(UsageFixture, DailyRowsInLocalDays) {
    // Copies in two folders count twice, as the pair of ids is merged within a folder: March 1 has
    // 2 * 1500 tokens. March 2 is 150 + 10 + 5 + 5, without m3, which has no model. d1 at 23:30
    // UTC is already March 30 in Berlin.
    const auto rows = usage_by_day({a, b}, 370, at("2025-04-01T00:00:00Z"));
    struct Expected {
        const char* date;
        std::uint64_t tokens;
        double cost;
        std::uint32_t requests;
    };
    // Mar 1: A's first reply and B's copy of it. Mar 2 (local): the 23:30 UTC sonnet reply, the
    // escaped "assistant" line, two replies without an id. Mar 30 and 31 across the change.
    const Expected expected[] = {{"2025-03-01", 3000, 0.105, 2},
                                 {"2025-03-02", 170, 0.00405 + 0.00015 + 0.00003, 4},
                                 {"2025-03-30", 8, 36e-6, 3},
                                 {"2025-03-31", 8, 24e-6, 1}};
    ASSERT_EQ(rows.size(), std::size(expected));
    for (std::size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(rows[i].date, expected[i].date);
        EXPECT_EQ(rows[i].tokens, expected[i].tokens) << rows[i].date;
        EXPECT_NEAR(rows[i].cost_usd, expected[i].cost, 1e-12) << rows[i].date;
        EXPECT_EQ(rows[i].requests, expected[i].requests) << rows[i].date;
    }
    // The window is an instant: one day back from noon of Mar 2 leaves out Mar 1 07:00 UTC.
    const auto one_day = usage_by_day({a}, 1, at("2025-03-02T12:00:00Z"));
    // Mar 2 (local) and the later Mar 30 and 31 replies: there is no upper bound.
    ASSERT_EQ(one_day.size(), 3u);
    EXPECT_EQ(one_day[0].date, "2025-03-02");
    EXPECT_EQ(one_day[0].tokens, 170u);
}

TEST_F(UsageFixture, HourlyRowsAcrossTheClockChange) {
    // There is no hour 02 on March 30: 00:59 UTC is 01:59 local, and one minute later it is 03:00.
    const auto rows = usage_by_hour({a}, 72, at("2025-03-31T00:00:00Z"));
    std::vector<std::pair<std::string, std::uint64_t>> got;
    for (const auto& r : rows) got.emplace_back(r.hour, r.tokens);
    const std::vector<std::pair<std::string, std::uint64_t>> expected = {
        {"2025-03-30 00", 2}, {"2025-03-30 01", 2}, {"2025-03-30 03", 4}, {"2025-03-31 00", 8}};
    EXPECT_EQ(got, expected);
    // A reply without a model counts by the hour.
    const auto march2 = usage_by_hour({a}, 24, at("2025-03-02T12:00:00Z"));
    ASSERT_FALSE(march2.empty());
    EXPECT_EQ(march2[0].hour, "2025-03-02 00");  // 23:30 UTC of Mar 1
    bool no_model_counted = false;
    for (const auto& r : march2) no_model_counted |= r.hour == "2025-03-02 11" && r.tokens == 20;
    EXPECT_TRUE(no_model_counted);  // m3 (10 tokens) and the escaped line (10) at 10:xx UTC
}

TEST_F(UsageFixture, FilesModifiedBeforeTheWindowAreNotOpened) {
    // Sets the file's modification time to 1970 while the replies inside keep their 2025 times.
    // They would fit the window, so their absence shows that the file's age decided.
    const timeval old[2] = {{1000, 0}, {1000, 0}};
    ::utimes((a / "projects/p2/dst.jsonl").c_str(), old);
    const auto rows = usage_by_day({a}, 400, at("2025-04-01T00:00:00Z"));
    for (const auto& r : rows) EXPECT_LT(r.date, std::string("2025-03-30"));
    EXPECT_EQ(usage_report(a, at("2025-03-02T12:00:00Z")).all_time.tokens.input, 1001136u);  // no filter here
}

TEST_F(UsageFixture, ReportPerPeriodAndModel) {
    const UsageReport r = usage_report(a, at("2025-03-02T12:00:00Z"));
    // The two readable transcripts and the FIFO, which counts as found though nothing is read from
    // it.
    EXPECT_EQ(r.sessions_scanned, 3u);
    struct Row {
        const UsageTotals& got;
        std::uint64_t input, output, cache_read;
        double cost;
    };
    // The all-time input is 1000 + 100 + 1000000 + 10 + 1 + 10 + 15; m3 is missing for want of a
    // model. Week and month also drop m5 and m7, which have no usable time. Today is 10 + 10 + 15,
    // the 15 being the later March 30 and 31 replies. The reply of 23:30 UTC on March 1 is not in
    // it, although the daily rows put it on March 2.
    const Row rows[] = {
        {r.all_time, 1001136, 552, 10000, 0.856808},
        {r.today, 35, 1, 0, 0.00024},
        {r.week, 1135, 551, 10000, 0.05679},
        {r.month, 1135, 551, 10000, 0.05679},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(row.got.tokens.input, row.input);
        EXPECT_EQ(row.got.tokens.output, row.output);
        EXPECT_EQ(row.got.tokens.cache_read, row.cache_read);
        EXPECT_NEAR(row.got.cost_usd, row.cost, 1e-12);
    }
    ASSERT_EQ(r.by_model.size(), 4u);
    // Models are listed under the name as written, so a different case makes its own entry even
    // though the price is the same.
    EXPECT_EQ(r.by_model.at("Claude-Opus-4").tokens.input, 10u);
    EXPECT_EQ(r.by_model.at("claude-haiku-3").tokens.input, 1000000u);
    EXPECT_EQ(r.by_model.at("claude-sonnet-4").tokens.input, 100u + 1 + 10 + 15);
    // A folder that doesn't exist gives an empty report and no error.
    const UsageReport empty = usage_report(root.path() / "none", at("2025-03-02T12:00:00Z"));
    EXPECT_EQ(empty.sessions_scanned, 0u);
    EXPECT_TRUE(empty.by_model.empty());
}

class UsageCommands : public testing::AccountsFixture {};

TEST_F(UsageCommands, ReportsOverWorkspacesAndAccounts) {
    seed("w1");
    // The commands measure their windows from the real clock, so the reply must be recent; one
    // minute back keeps it from lying in the future.
    const std::string now = [] {
        std::time_t t = std::time(nullptr) - 60;
        char buf[32];
        std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", std::gmtime(&t));
        return std::string(buf);
    }();
    const std::string line = reply("m", "r", "claude-opus-4", R"({"input_tokens":100,"output_tokens":50,"cache_read_input_tokens":10000})", now);
    // The line stands twice in the same file and must count once.
    write_text(data_dir() / "workspaces/w1/home/.claude/projects/p/s.jsonl", line + "\n" + line + "\n");
    auto key = h.call("claude_account_add").value.get<std::string>();
    // The account's folder is named by its key without the first five characters.
    write_text(data_dir() / "claude-accounts" / key.substr(5) / "projects/p/s.jsonl", line + "\n");

    // A negative number of days is accepted and still finds the reply of a minute ago.
    auto daily = h.call("usage_daily", {{"days", -5}});
    ASSERT_TRUE(daily.ok) << daily.value;
    ASSERT_EQ(daily.value.size(), 1u);
    EXPECT_EQ(daily.value[0]["tokens"], 300);  // once per folder; cache reads not in tokens
    EXPECT_EQ(daily.value[0]["requests"], 2);
    // Per folder 100 * 15, 50 * 75 and 10000 * 1.50 per million: the cache reads are left out of
    // "tokens" but not out of the cost.
    EXPECT_NEAR(daily.value[0]["costUsd"].get<double>(), 2 * (0.0015 + 0.00375 + 0.015), 1e-12);
    EXPECT_EQ(daily.value[0].size(), 4u);
    // A null count of hours is taken like one left to the command, not refused.
    auto hourly = h.call("usage_hourly", {{"hours", nullptr}});
    ASSERT_EQ(hourly.value.size(), 1u);
    EXPECT_EQ(hourly.value[0]["tokens"], 300);

    auto report = h.call("claude_usage", {{"workspaceId", "w1"}});
    ASSERT_TRUE(report.ok) << report.value;
    EXPECT_EQ(report.value["today"]["input_tokens"], 100);
    EXPECT_EQ(report.value["sessions_scanned"], 1);
    EXPECT_EQ(report.value["by_model"]["claude-opus-4"]["cache_read_tokens"], 10000);
    ASSERT_TRUE(h.call("claude_account_set_default", {{"workspaceId", "w1"}, {"key", key}}).ok);
    EXPECT_EQ(h.call("claude_usage", {{"workspaceId", "w1"}}).value["all_time"]["input_tokens"], 100);
    // A workspace id that would lead out of the workspaces folder is refused, and so is a fraction
    // of a day.
    EXPECT_FALSE(h.call("claude_usage", {{"workspaceId", "../w1"}}).ok);
    EXPECT_FALSE(h.call("usage_daily", {{"days", 1.5}}).ok);
}

}  // namespace
}  // namespace caldrow
