/*
 * Answers three usage commands as JSON: two add up all usage folders, one reports on a single
 * workspace. Each handler settles its input first (a clamped window or a checked id), then gives
 * offload a closure that owns what it needs, scans the transcripts through the report functions
 * and turns the result into JSON. No totals are kept here between calls.
 */
#include "usage/commands.h"

#include <algorithm>
#include <chrono>

#include "claude_shared/config_dirs.h"
#include "claude_shared/saved_accounts.h"
#include "core/command.h"
#include "support/ids.h"
#include "usage/reports.h"
#include "workspace/store.h"

namespace fs = std::filesystem;

namespace caldrow {
namespace {

std::int64_t now_micros() {
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Every workspace's own folder, then every extra account's.
std::vector<fs::path> usage_folders(WorkspaceStore& workspaces) {
    // The list should not repeat a folder: each is walked with its own seen set, so the replies of
    // a repeated one would be added twice.
    std::vector<fs::path> folders;
    for (const auto& w : list_workspaces_sorted(workspaces)) folders.push_back(workspace_claude_dir(w.id));
    for (auto& dir : account_config_dirs()) folders.push_back(std::move(dir));
    return folders;
}

// Keys are snake case here, unlike costUsd in the daily rows, and cache tokens stay apart from
// input and output.
Json totals_json(const UsageTotals& t) {
    return Json{{"input_tokens", t.tokens.input},
                {"output_tokens", t.tokens.output},
                {"cache_creation_tokens", t.tokens.cache_creation},
                {"cache_read_tokens", t.tokens.cache_read},
                {"cost_usd", t.cost_usd}};
}

Result<Json> usage_daily(WorkspaceStore& workspaces, std::optional<std::int64_t> days) {
    // No value means 370 days; others are forced into 1 to 400, so 0 becomes 1 and 1000 becomes
    // 400.
    const std::int64_t window = std::clamp<std::int64_t>(days.value_or(370), 1, 400);
    // The capture builds the folder list before offload is called, so the closure doesn't use the
    // workspace store. The present time is read when the closure runs.
    return offload([folders = usage_folders(workspaces), window]() -> Result<Json> {
        // Starts as an array so that no rows gives an empty array, not null.
        Json out = Json::array();
        for (const auto& row : usage_by_day(folders, window, now_micros())) {
            out.push_back(Json{{"date", row.date}, {"tokens", row.tokens}, {"costUsd", row.cost_usd}, {"requests", row.requests}});
        }
        return out;
    });
}

Result<Json> usage_hourly(WorkspaceStore& workspaces, std::optional<std::int64_t> hours) {
    const std::int64_t window = std::clamp<std::int64_t>(hours.value_or(24), 1, 72);
    return offload([folders = usage_folders(workspaces), window]() -> Result<Json> {
        Json out = Json::array();
        for (const auto& row : usage_by_hour(folders, window, now_micros())) {
            out.push_back(Json{{"hour", row.hour}, {"tokens", row.tokens}, {"requests", row.requests}});
        }
        return out;
    });
}

Result<Json> claude_usage(std::string workspace_id) {
    // The id must pass this check before it is used to find a folder.
    if (!is_valid_id(workspace_id)) return fail(invalid_id_sentence("workspace", workspace_id));
    return offload([workspace_id]() -> Result<Json> {
        // An assigned account's folder replaces the workspace's own; the two are not added
        // together.
        const fs::path folder = assigned_account_dir(workspace_id).value_or(workspace_claude_dir(workspace_id));
        const UsageReport report = usage_report(folder, now_micros());
        Json by_model = Json::object();
        for (const auto& [model, totals] : report.by_model) by_model[model] = totals_json(totals);
        return Json{{"today", totals_json(report.today)},
                    {"week", totals_json(report.week)},
                    {"month", totals_json(report.month)},
                    {"all_time", totals_json(report.all_time)},
                    {"by_model", std::move(by_model)},
                    {"sessions_scanned", report.sessions_scanned}};
    });
}

}  // namespace

void register_usage_commands(Dispatcher& dispatcher) {
    async_command(dispatcher, "usage_daily", {"days"}, usage_daily);
    async_command(dispatcher, "usage_hourly", {"hours"}, usage_hourly);
    async_command(dispatcher, "claude_usage", {"workspaceId"}, claude_usage);
}

}  // namespace caldrow
