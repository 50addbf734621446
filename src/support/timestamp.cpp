/*
 * Converts between epoch counts and calendar text, and picks stamps for changed records.
 * Formatting splits microseconds into days and time of day and turns the days into a date; parsing
 * scans fixed-width fields, checks their ranges and goes back through the day count. Both work in
 * UTC, and floor division keeps times before 1970 correct. Record stamps are in milliseconds,
 * while the sync text is read and written in microseconds.
 */
#include "support/timestamp.h"

#include <algorithm>
#include <chrono>

#include <fmt/core.h>

namespace caldrow {
namespace {

constexpr std::int64_t kMicrosPerSecond = 1'000'000;
constexpr std::int64_t kSecondsPerDay = 86'400;

bool leap(std::int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// m must be 1 to 12, as it indexes the table.
unsigned days_in_month(std::int64_t y, unsigned m) {
    static constexpr unsigned days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && leap(y) ? 29 : days[m - 1];
}

// Rounds toward minus infinity where C++ division truncates: -1 over 1000000 gives -1, not 0.
std::int64_t floor_div(std::int64_t a, std::int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

// A cursor over the text being read.
struct Scanner {
    std::string_view text;
    std::size_t at = 0;

    bool done() const { return at == text.size(); }
    bool take(char c) {
        if (at < text.size() && text[at] == c) {
            ++at;
            return true;
        }
        return false;
    }
    // Reads exactly count digits. On failure neither the cursor nor out changes.
    bool digits(std::size_t count, unsigned& out) {
        if (text.size() - at < count) return false;
        unsigned value = 0;
        for (std::size_t i = 0; i < count; ++i) {
            const char c = text[at + i];
            if (c < '0' || c > '9') return false;
            value = value * 10 + static_cast<unsigned>(c - '0');
        }
        at += count;
        out = value;
        return true;
    }
};

}  // namespace

// Days since 1970-01-01 of a proleptic Gregorian date, and back (H. Hinnant's algorithms).
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
    // Years are counted from March, which puts the leap day at the end; January and February
    // belong to the year before.
    y -= m <= 2;
    // An era is 400 years, or 146097 days. The shift by 399 makes the division round down for
    // negative years.
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // 719468 moves day 0 from 0000-03-01 to 1970-01-01. For that date era is 4 and doe 135080, and
    // 584388 + 135080 - 719468 is 0.
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

Civil civil_from_days(std::int64_t z) {
    z += 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    // Takes out the leap days before dividing by 365, so that the last day of a leap year does not
    // spill into the next year.
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    const unsigned d = doy - (153 * mp + 2) / 5 + 1;
    const unsigned m = mp < 10 ? mp + 3 : mp - 9;
    // Months 1 and 2 go back to the following calendar year, undoing the March start.
    return {static_cast<std::int64_t>(yoe) + era * 400 + (m <= 2), m, d};
}

std::int64_t now_millis() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

std::int64_t stamp_after(std::optional<std::int64_t> previous, std::int64_t now) {
    // No later than the last millisecond of 9999, the last the sync time format can write.
    constexpr std::int64_t kLatest = 253402300799999;
    // Past kLatest there is no later stamp to give, so the clock is used as is. Otherwise previous
    // 5000 with now 4000 gives 5001, and with now 9000 gives 9000.
    if (!previous || *previous >= kLatest) return now;
    return std::max(now, *previous + 1);
}

std::int64_t stamp_after(std::optional<std::int64_t> previous) { return stamp_after(previous, now_millis()); }

std::string format_sync_time(std::int64_t micros) {
    // Flooring keeps the fraction and time of day from going negative: -1 gives second -1 and
    // fraction 999999, written 1969-12-31T23:59:59.999999.
    const std::int64_t seconds = floor_div(micros, kMicrosPerSecond);
    const std::int64_t fraction = micros - seconds * kMicrosPerSecond;
    const std::int64_t days = floor_div(seconds, kSecondsPerDay);
    const std::int64_t of_day = seconds - days * kSecondsPerDay;
    const Civil date = civil_from_days(days);
    // Years outside 0 to 9999 carry their sign, as the usual date formatters write them.
    const std::string year = date.year >= 0 && date.year <= 9999 ? fmt::format("{:04}", date.year)
                                                                 : fmt::format("{:+05}", date.year);
    return fmt::format("{}-{:02}-{:02}T{:02}:{:02}:{:02}.{:06}", year, date.month, date.day, of_day / 3600,
                       of_day / 60 % 60, of_day % 60, fraction);
}

std::optional<std::int64_t> parse_sync_time(std::string_view text) {
    Scanner s{text};
    unsigned year, month, day, hour, minute, second;
    if (!s.digits(4, year) || !s.take('-') || !s.digits(2, month) || !s.take('-') || !s.digits(2, day)) {
        return std::nullopt;
    }
    // RFC 3339 also allows a lower-case "t" or a blank between date and time.
    if (!s.take('T') && !s.take('t') && !s.take(' ')) return std::nullopt;
    if (!s.digits(2, hour) || !s.take(':') || !s.digits(2, minute) || !s.take(':') || !s.digits(2, second)) {
        return std::nullopt;
    }
    // The month is tested first because days_in_month relies on it. A leap second, written as 60,
    // is refused.
    if (month < 1 || month > 12 || day < 1 || day > days_in_month(year, month) || hour > 23 || minute > 59 ||
        second > 59) {
        return std::nullopt;
    }

    std::int64_t micros = 0;
    if (s.take('.')) {
        // Any number of digits, at least one; those past the sixth are dropped.
        std::size_t count = 0;
        while (!s.done() && s.text[s.at] >= '0' && s.text[s.at] <= '9') {
            if (count < 6) micros = micros * 10 + (s.text[s.at] - '0');
            ++count;
            ++s.at;
        }
        if (count == 0) return std::nullopt;
        // Scales short fractions up to microseconds: ".5" becomes 500000, while ".1234567" was
        // already cut to 123456.
        for (std::size_t i = count; i < 6; ++i) micros *= 10;
    }

    std::int64_t offset_seconds = 0;
    // Text that ends without a zone is read as UTC.
    if (!s.done()) {
        if (s.take('Z') || s.take('z')) {
        } else {
            const bool minus = s.take('-');
            if (!minus && !s.take('+')) return std::nullopt;
            unsigned offset_hours, offset_minutes;
            if (!s.digits(2, offset_hours) || !s.take(':') || !s.digits(2, offset_minutes) || offset_hours > 23 ||
                offset_minutes > 59) {
                return std::nullopt;
            }
            // Cast to signed before the sign is applied, since the fields are unsigned and would
            // wrap.
            offset_seconds = static_cast<std::int64_t>(offset_hours * 3600 + offset_minutes * 60) * (minus ? -1 : 1);
        }
        if (!s.done()) return std::nullopt;
    }

    // The offset is subtracted to reach UTC: 01:00 at +02:00 is 23:00 of the day before.
    const std::int64_t seconds = days_from_civil(year, month, day) * kSecondsPerDay + hour * 3600 + minute * 60 +
                                 second - offset_seconds;
    return seconds * kMicrosPerSecond + micros;
}

}  // namespace caldrow
