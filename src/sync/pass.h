#pragma once
// One exchange of every synced collection with the change feed: push what changed here, pull
// what changed elsewhere since the cursor, and apply it.

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>

#include "support/json.h"
#include "support/result.h"
#include "sync/feed.h"
#include "sync/state.h"

namespace caldrow {

struct AuthState;
class WorkspaceStore;
class SyncHostSide;
class SyncTaskSide;

// How far ahead of this computer's clock a pulled record may be stamped before the user hears of
// it: more than NTP ever leaves between two machines.
inline constexpr std::int64_t kClockSkewNotice = 10 * 60'000;

struct SyncSummary {
    bool ran = false;
    std::int32_t pushed = 0;
    std::int32_t conflicted = 0;
    std::uint64_t pulled = 0;
    std::uint64_t applied = 0;
    std::int64_t cursor = 0;
    std::optional<std::string> message;
    std::int32_t tasksPushed = 0;
    std::uint64_t tasksApplied = 0;
    std::int32_t hostsPushed = 0;
    std::uint64_t hostsApplied = 0;
    // How far the furthest pulled record was stamped ahead of this computer's clock, when that
    // is more than clocks drift apart: one of the two clocks is off.
    std::optional<std::int64_t> clockAheadMillis;

    // The sentence that tells the user about it; none when the clocks agree.
    std::optional<std::string> clock_notice() const;
    Json to_json() const;
};

// What one pass works with and on. Everything but the stores belongs to the pass.
struct SyncPass {
    AuthState& auth;
    std::string device;
    SyncState& state;
    WorkspaceStore& workspaces;
    SyncHostSide* hosts = nullptr;     // none while host sync is off
    SyncTaskSide* tasks = nullptr;     // none while the task side takes no part

    bool hold_pushes = false;          // after an account switch, until the user chooses
    bool initial_pull = false;
    std::set<std::string> excluded;       // workspace ids removed from this machine only
    std::set<std::string> pending_keys;   // unpushed workspace changes: pulls leave them alone
    SyncSummary summary;
    std::optional<std::string> problem;  // the first one

    void note_problem(const std::string& text) {
        if (!problem) problem = text;
    }
};

// Runs one pass; fails only when a workspace's sync payload can't be produced.
Result<SyncSummary> sync_pass(SyncPass& pass);

}  // namespace caldrow
