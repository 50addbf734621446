#pragma once
// Time stamps: the sync time stamps "%Y-%m-%dT%H:%M:%S%.6f" (UTC, six fraction digits) and
// milliseconds since the Unix epoch.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace caldrow {

// A proleptic Gregorian date.
struct Civil {
    std::int64_t year;
    unsigned month, day;
};

// Days since 1970-01-01 of a date, and back.
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d);
Civil civil_from_days(std::int64_t days);

std::int64_t now_millis();
// The stamp of a change made now to a record stamped `previous` (ms since the epoch): the clock,
// but always after `previous`, so that a change made here sorts after the copy it changed even
// when that copy was stamped by a clock running ahead of this one.
std::int64_t stamp_after(std::optional<std::int64_t> previous, std::int64_t now);
std::int64_t stamp_after(std::optional<std::int64_t> previous);
// Microseconds since the epoch written "2026-12-17T07:15:26.123456".
std::string format_sync_time(std::int64_t micros);
// Reads "%Y-%m-%dT%H:%M:%S" with any number of fraction digits (or none), optionally ending in
// "Z" or "+00:00"; answers microseconds since the epoch.
std::optional<std::int64_t> parse_sync_time(std::string_view text);

}  // namespace caldrow
