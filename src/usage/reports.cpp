/*
 * Adds up the replies that walk_transcripts hands over, in three shapes. The daily and hourly
 * reports group by local clock time over a sliding window across many folders, while usage_report
 * splits one folder by UTC day and by model. Replies are added in whatever order the files come,
 * and maps keyed by zero-padded text put the rows in time order. The callbacks read entry.usage
 * unchecked because the line rules pass on only entries that have it.
 */
#include "usage/reports.h"

#include <ctime>
#include <unordered_map>

#include <fmt/core.h>

#include "support/timestamp.h"
#include "usage/walk.h"

namespace fs = std::filesystem;

namespace caldrow {
namespace {

constexpr std::int64_t kMicros = 1'000'000;

// Rounds down where plain division rounds toward zero, so times before 1970 land in the right
// slot: floor_div(-1, 900) is -1, not 0.
std::int64_t floor_div(std::int64_t a, std::int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

// Local clock readings of instants. Every time-zone change falls on a quarter hour, so the offset
// is looked up once per quarter hour seen.
class LocalClock {
public:
    // Seconds since the epoch of the local wall-clock reading.
    std::int64_t local_seconds(std::int64_t micros) {
        const std::int64_t seconds = floor_div(micros, kMicros);
        const std::int64_t slot = floor_div(seconds, 900);
        auto it = offsets_.find(slot);
        if (it == offsets_.end()) {
            // The start of the quarter hour stands for the whole slot, so later replies in it need
            // no further localtime_r call.
            const std::time_t at = static_cast<std::time_t>(slot * 900);
            std::tm tm{};
            localtime_r(&at, &tm);
            it = offsets_.emplace(slot, tm.tm_gmtoff).first;
        }
        return seconds + it->second;
    }

private:
    std::unordered_map<std::int64_t, long> offsets_;
};

std::string day_text(std::int64_t seconds) {
    const Civil c = civil_from_days(floor_div(seconds, 86400));
    return fmt::format("{:04}-{:02}-{:02}", c.year, c.month, c.day);
}

// Takes local seconds. 90000 is hour 25 of the epoch and lies in day 1, so the hour is 25 - 24 =
// 1, written "01". When clocks go back, both passes of the repeated hour get the same text and
// share a row.
std::string hour_text(std::int64_t seconds) {
    return fmt::format("{} {:02}", day_text(seconds), floor_div(seconds, 3600) - floor_div(seconds, 86400) * 24);
}

}  // namespace

void UsageTotals::add(const TokenUsage& usage, double cost) {
    tokens.input += usage.input;
    tokens.output += usage.output;
    tokens.cache_creation += usage.cache_creation;
    tokens.cache_read += usage.cache_read;
    cost_usd += cost;
}

std::vector<DayUsage> usage_by_day(const std::vector<fs::path>& folders, std::int64_t days, std::int64_t now_micros) {
    // The window slides with the present instant and doesn't start at midnight, so its first date
    // is usually partial and one day asked for at noon can give two rows.
    const std::int64_t start = now_micros - days * 86400 * kMicros;
    std::map<std::string, DayUsage> rows;
    LocalClock clock;
    for (const auto& folder : folders) {
        // The walk skips files last modified before the window; older lines in newer files are
        // dropped below by their own time.
        walk_transcripts(folder, {start, nullptr}, [&](const JsonlEntry& entry) {
            if (!entry.model || !entry.timestamp) return;
            const auto time = parse_transcript_time(*entry.timestamp);
            if (!time || *time < start) return;
            const std::string date = day_text(clock.local_seconds(*time));
            DayUsage& row = rows[date];
            // Cache tokens are left out of this count, though model_cost does charge for them.
            row.tokens += entry.usage->input + entry.usage->output;
            row.cost_usd += model_cost(*entry.usage, *entry.model);
            row.requests += 1;
        });
    }
    std::vector<DayUsage> out;
    // The rows were made by rows[date] with an empty date, so it is filled in from the key here.
    for (auto& [date, row] : rows) {
        row.date = date;
        out.push_back(std::move(row));
    }
    return out;
}

std::vector<HourUsage> usage_by_hour(const std::vector<fs::path>& folders, std::int64_t hours, std::int64_t now_micros) {
    const std::int64_t start = now_micros - hours * 3600 * kMicros;
    std::map<std::string, HourUsage> rows;
    LocalClock clock;
    for (const auto& folder : folders) {
        walk_transcripts(folder, {start, nullptr}, [&](const JsonlEntry& entry) {
            // No model is needed here because hourly rows carry no cost; the daily report drops
            // such replies, so the two can differ.
            if (!entry.timestamp) return;
            const auto time = parse_transcript_time(*entry.timestamp);
            if (!time || *time < start) return;
            HourUsage& row = rows[hour_text(clock.local_seconds(*time))];
            row.tokens += entry.usage->input + entry.usage->output;
            row.requests += 1;
        });
    }
    std::vector<HourUsage> out;
    for (auto& [hour, row] : rows) {
        row.hour = hour;
        out.push_back(std::move(row));
    }
    return out;
}

UsageReport usage_report(const fs::path& folder, std::int64_t now_micros) {
    UsageReport report;
    // Days are UTC days counted from the epoch, unlike the local dates of the other two reports.
    const std::int64_t today = floor_div(now_micros, 86400 * kMicros);
    walk_transcripts(folder, {std::nullopt, &report.sessions_scanned}, [&](const JsonlEntry& entry) {
        if (!entry.model) return;
        const double cost = model_cost(*entry.usage, *entry.model);
        report.all_time.add(*entry.usage, cost);
        report.by_model[*entry.model].add(*entry.usage, cost);
        // A reply without a readable time is already in all_time and by_model, but joins none of
        // the periods.
        if (!entry.timestamp) return;
        const auto time = parse_transcript_time(*entry.timestamp);
        if (!time) return;
        const std::int64_t day = floor_div(*time, 86400 * kMicros);
        // The periods overlap: a reply of today is also in week (today and the six days before)
        // and month (today and 29 before). A time later than today counts in all three.
        if (day >= today) report.today.add(*entry.usage, cost);
        if (day >= today - 6) report.week.add(*entry.usage, cost);
        if (day >= today - 29) report.month.add(*entry.usage, cost);
    });
    return report;
}

}  // namespace caldrow
