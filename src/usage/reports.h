#pragma once
// Token use and cost added up from the agent's transcripts: per local day, per local hour, and
// per period (UTC days) and model of one folder.

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "usage/records.h"

namespace caldrow {

struct DayUsage {
    std::string date;  // local "%Y-%m-%d"
    std::uint64_t tokens = 0;
    double cost_usd = 0;
    std::uint32_t requests = 0;
};

struct HourUsage {
    std::string hour;  // local "%Y-%m-%d %H"
    std::uint64_t tokens = 0;
    std::uint32_t requests = 0;
};

struct UsageTotals {
    TokenUsage tokens;
    double cost_usd = 0;
    void add(const TokenUsage& usage, double cost);
};

struct UsageReport {
    UsageTotals today, week, month, all_time;
    std::map<std::string, UsageTotals> by_model;
    std::uint32_t sessions_scanned = 0;
};

// `now_micros`: the present instant (microseconds since the epoch). Each folder has its own seen
// set, so a reply copied into two folders counts twice.
std::vector<DayUsage> usage_by_day(const std::vector<std::filesystem::path>& folders, std::int64_t days,
                                   std::int64_t now_micros);
std::vector<HourUsage> usage_by_hour(const std::vector<std::filesystem::path>& folders, std::int64_t hours,
                                     std::int64_t now_micros);
UsageReport usage_report(const std::filesystem::path& folder, std::int64_t now_micros);

}  // namespace caldrow
