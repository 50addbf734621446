/*
 * Runs one sync pass: push what changed here, then pull what changed elsewhere. The state's cursor
 * marks how far the feed has been read, and its records remember the hash last exchanged per key,
 * which is how a change is noticed. With neither, the pass first pulls the whole feed before it
 * pushes. Setting the cursor to 0 is how a step asks the next pull to read everything again.
 * Workspaces are handled here, while tasks and hosts go to their sides, either of which may be
 * absent. Most failures are noted as a problem and the pass carries on.
 */
#include "sync/pass.h"

#include <algorithm>

#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include "support/timestamp.h"
#include "sync/hold.h"
#include "sync/host_side.h"
#include "sync/pulled_workspace.h"
#include "sync/task_side.h"
#include "workspace/store.h"
#include "workspace/sync_payload.h"

namespace caldrow {
namespace {

// What a push would send, with the bookkeeping that follows from it. `metas` and `removals` go
// into the state's records once the service has accepted the push without a conflict.
struct WorkspacePush {
    std::vector<PushChange> changes;
    std::map<std::string, RecordMeta> metas;
    std::set<std::string> removals;
};

std::string workspace_time(const std::optional<std::int64_t>& updated_at) {
    return updated_at ? format_millis(*updated_at) : now_sync_time();
}

Result<WorkspacePush> collect_workspace_changes(SyncPass& pass, const Bookkeeping& book) {
    WorkspacePush out;
    auto& records = pass.state.records;
    std::set<std::string> present;
    for (const auto& w : list_workspaces_sorted(pass.workspaces)) {
        const std::string key = record_key(kWorkspaces, w.id);
        // Entered before the filters below, so a workspace that exists but isn't shared is not
        // mistaken for a vanished one.
        present.insert(key);
        const auto meta = records.find(key);
        const bool was_shared = meta != records.end() && meta->second.shared;
        // A workspace that was shared at its last push is still looked at after sharing is
        // switched off. Once its record says `shared` is false, later passes skip it here.
        if (!w.syncShared && !was_shared) continue;
        auto payload = workspace_sync_payload(w);
        if (!payload) return std::unexpected(payload.error());
        if (meta != records.end() && meta->second.hash == payload->hash) continue;
        const std::string time = workspace_time(w.updatedAt);
        out.changes.push_back({kWorkspaces, w.id, false, payload->text, time});
        out.metas[key] = {payload->hash, time, w.syncShared};
    }

    const std::string prefix = std::string(kWorkspaces) + "/";
    std::vector<std::string> vanished;
    for (const auto& [key, meta] : records) {
        // The keys are gathered first because the loop below erases from `records`, which must not
        // happen while walking it.
        if (key.starts_with(prefix) && !present.contains(key)) vanished.push_back(key);
    }
    std::sort(vanished.begin(), vanished.end());
    for (const auto& key : vanished) {
        const std::string id = key.substr(prefix.size());
        const bool shared = records[key].shared;
        // A known deletion goes out under the time it was made, not the time of this pass, so it
        // competes fairly with edits from elsewhere.
        if (auto deleted = book.deleted.find(id); deleted != book.deleted.end()) {
            out.changes.push_back({kWorkspaces, id, true, std::nullopt, format_millis(deleted->second)});
            out.removals.insert(key);
        } else if (shared && !pass.excluded.contains(id)) {
            // The kept copy is sent one last time with `deleted` false, and its record is dropped
            // after the push: this computer stops following the workspace without deleting it for
            // the others.
            if (auto copy = book.unshared.find(id); copy != book.unshared.end()) {
                auto payload = workspace_sync_payload(copy->second);
                if (!payload) return std::unexpected(payload.error());
                out.changes.push_back({kWorkspaces, id, false, payload->text, workspace_time(copy->second.updatedAt)});
                out.removals.insert(key);
            } else {
                // Gone without a trace: forget it and let this pass's pull bring it back.
                records.erase(key);
                pass.state.cursor = 0;
            }
        } else {
            // Not shared, or excluded here: the record is forgotten and the service is told
            // nothing.
            records.erase(key);
        }
    }
    return out;
}

// A record stamped well ahead of this computer's clock: this clock or the other machine's is off,
// and the newer-wins rule may keep the wrong change.
void note_clock(const RemoteRecord& record, const SyncPass& pass, SyncSummary& summary) {
    // This machine's own records were stamped by this clock: they say nothing of another's.
    if (!record.clientUpdatedAt || record.updatedByDevice == pass.device) return;
    const auto stamp = parse_timestamp(*record.clientUpdatedAt);
    if (!stamp) return;
    // The stamp is in microseconds and the clock in milliseconds. The summary keeps the largest
    // lead seen in the pass.
    const std::int64_t ahead = *stamp / 1000 - now_millis();
    if (ahead > kClockSkewNotice) summary.clockAheadMillis = std::max(summary.clockAheadMillis.value_or(0), ahead);
}

// "12 minutes", "5 hours", "3 days", "2 months", "a year": the size of a clock's error in words,
// to the nearest unit.
std::string rough_span(std::int64_t millis) {
    constexpr std::int64_t kMinute = 60'000, kHour = 60 * kMinute, kDay = 24 * kHour;
    auto say = [millis](std::int64_t unit, const char* one, const char* many) {
        // Adding half a unit rounds to the nearest: 12 min 40 s is 760,000 ms, and (760,000 +
        // 30,000) / 60,000 gives 13. Anything that rounds to 0 is raised to 1.
        const std::int64_t n = std::max<std::int64_t>(1, (millis + unit / 2) / unit);
        return n == 1 ? std::string(one) : fmt::format("{} {}", n, many);
    };
    if (millis < kHour) return say(kMinute, "a minute", "minutes");
    if (millis < 2 * kDay) return say(kHour, "an hour", "hours");
    if (millis < 60 * kDay) return say(kDay, "a day", "days");
    // From 345 days on, rounding would give (345 + 15) / 30 = 12 months, so "a year" takes over
    // there.
    if (millis < 345 * kDay) return say(30 * kDay, "a month", "months");
    return say(365 * kDay, "a year", "years");
}

// A record of an unknown collection, or of a side that is absent, is dropped, yet the cursor still
// moves past it. That is why a side switched on later needs a full pull.
void route(const RemoteRecord& record, SyncPass& pass) {
    note_clock(record, pass, pass.summary);
    const std::string& c = record.collection;
    if (c == kWorkspaces) {
        apply_pulled_workspace(record, pass);
    } else if (c == "tasks" || c == "boards" || c == "boardTasks") {
        if (pass.tasks) pass.tasks->collect(record, pass);
    } else if (c == "hosts" || c == "hostGroups" || c == "portForwards") {
        if (pass.hosts) pass.hosts->collect(record);
    }
}

// Pulls every page from the cursor; answers whether the last page was reached, or the failure.
ApiResult<bool> pull_all(SyncPass& pass) {
    while (true) {
        auto page = pull_changes(pass.auth, pass.state.cursor);
        if (!page) return std::unexpected(page.error());
        pass.summary.pulled += page->changes.size();
        for (const auto& record : page->changes) route(record, pass);
        const bool moved = page->cursor > pass.state.cursor;
        // The cursor can't go backwards here, even if a page answers with a lower one.
        pass.state.cursor = std::max(pass.state.cursor, page->cursor);
        if (!page->hasMore) return true;
        // More is promised but the cursor stood still: asking again would fetch the same page
        // without end. False tells the caller that the feed was not read to its end.
        if (!moved) return false;
    }
}

void apply_host_records(SyncPass& pass) {
    if (pass.hosts) pass.hosts->apply(pass.state);
}

// A conflicted push: what the service kept differs from what was sent. Nothing of it is
// recorded as pushed, and the whole feed is read again so this machine takes up the service's
// copy (or pushes its own again next time).
void forget_conflicted(SyncPass& pass, const std::vector<std::string>& keys) {
    for (const auto& key : keys) pass.state.records.erase(key);
    pass.state.cursor = 0;
}

}  // namespace

std::optional<std::string> SyncSummary::clock_notice() const {
    if (!clockAheadMillis) return std::nullopt;
    return fmt::format("This computer's clock or another's is off by about {}; sync may keep the wrong change. "
                       "Check the date and time on each computer.",
                       rough_span(*clockAheadMillis));
}

Json SyncSummary::to_json() const {
    Json out = {{"ran", ran},          {"pushed", pushed},     {"conflicted", conflicted},
                {"pulled", pulled},    {"applied", applied},   {"cursor", cursor}};
    if (message) out["message"] = *message;
    out["tasksPushed"] = tasksPushed;
    out["tasksApplied"] = tasksApplied;
    out["hostsPushed"] = hostsPushed;
    out["hostsApplied"] = hostsApplied;
    if (auto notice = clock_notice()) out["clockNotice"] = *notice;
    return out;
}

Result<SyncSummary> sync_pass(SyncPass& pass) {
    pass.summary.ran = true;
    SyncState& state = pass.state;

    if (pass.hosts) {
        // The host side has not yet seen the whole feed, so the next pull starts from the
        // beginning.
        if (!state.hosts_ready) {
            pass.hosts->full_pull = true;
            state.cursor = 0;
        }
    } else {
        // While host sync is off its records go by unkept, so switching it on again has to begin
        // with a full pull.
        state.hosts_ready = false;
    }

    Bookkeeping book;
    {
        std::lock_guard lock(pass.workspaces.bookkeeping_lock);
        // The pass works from a copy, so the lock isn't held across network calls. Later steps
        // change single entries of the live bookkeeping and leave alone what was added meanwhile.
        book = pass.workspaces.bookkeeping;
    }
    for (const auto& [id, entry] : book.excluded) pass.excluded.insert(id);
    const bool repull = book.repull;
    if (repull) state.cursor = 0;

    if (state.records.empty() && state.cursor == 0) {
        pass.initial_pull = true;
        if (pass.tasks) pass.tasks->full_pull = true;
        auto pulled = pull_all(pass);
        pass.initial_pull = false;
        if (!pulled) {
            // Clearing both makes the next pass begin with an initial pull again. Returning here
            // also means that nothing is pushed on the strength of a half-read feed.
            state.records.clear();
            state.cursor = 0;
            if (pass.tasks) {
                pass.tasks->full_pull = false;
                pass.tasks->initial_pull_failed();
            }
            pass.summary.message = pulled.error().text();
            pass.summary.cursor = 0;
            return pass.summary;
        }
        if (pass.tasks) {
            pass.tasks->full_pull = false;
            pass.tasks->apply(pass);
        }
        apply_host_records(pass);
        if (pass.hosts && pass.hosts->full_pull && *pulled) state.hosts_ready = true;
    }

    auto collected = collect_workspace_changes(pass, book);
    if (!collected) return std::unexpected(collected.error());
    // The keys stay pending when the push fails or is held, so they are still marked during the
    // pull further down.
    for (const auto& [key, meta] : collected->metas) pass.pending_keys.insert(key);
    for (const auto& key : collected->removals) pass.pending_keys.insert(key);
    if (!collected->changes.empty() && !pass.hold_pushes) {
        auto answer = push_changes(pass.auth, PushBody{pass.device, collected->changes});
        if (answer) {
            pass.summary.pushed = answer->applied;
            pass.summary.conflicted = answer->conflicted;
            if (answer->conflicted > 0) {
                // The reply counts conflicts without naming the records, so every pending key has
                // to be forgotten.
                forget_conflicted(pass, {pass.pending_keys.begin(), pass.pending_keys.end()});
            } else {
                // Recorded only after success: a failed push leaves the old hashes, and the next
                // pass finds the same differences and sends them again.
                for (auto& [key, meta] : collected->metas) state.records[key] = meta;
                for (const auto& key : collected->removals) state.records.erase(key);
            }
            pass.pending_keys.clear();
        } else {
            pass.note_problem(answer.error().text());
        }
    }

    if (!pass.hold_pushes) {
        if (pass.hosts) pass.hosts->push(pass.auth, state);
        if (pass.tasks) pass.tasks->push(pass);
    }

    // Deletions and unshared copies that no record follows any more are done with.
    {
        auto done = [&](const std::string& id, bool tasks_too) {
            if (state.records.contains(record_key(kWorkspaces, id))) return false;
            if (!tasks_too) return true;
            // For id "w1" the prefix is "tasks/w1:"; the colon keeps the tasks of "w10" from
            // matching. A deletion waits until these task records are gone too, an unshared copy
            // just for the workspace's own record.
            const std::string prefix = "tasks/" + id + ":";
            for (const auto& [key, meta] : state.records) {
                if (key.starts_with(prefix)) return false;
            }
            return true;
        };
        std::vector<std::string> deleted_done, unshared_done;
        for (const auto& [id, at] : book.deleted) {
            if (done(id, true)) deleted_done.push_back(id);
        }
        for (const auto& [id, copy] : book.unshared) {
            if (done(id, false)) unshared_done.push_back(id);
        }
        if (!deleted_done.empty() || !unshared_done.empty()) {
            (void)change_workspaces_and_bookkeeping(pass.workspaces, [&](WorkspaceMap&, Bookkeeping& live) -> Result<void> {
                for (const auto& id : deleted_done) live.deleted.erase(id);
                for (const auto& id : unshared_done) live.unshared.erase(id);
                return {};
            });
        }
    }

    // Read before the pull, so the flag is cleared below only if this pull was run for it.
    const bool tasks_repull = state.tasks_repull;
    if (pass.tasks) pass.tasks->full_pull = tasks_repull;
    auto pulled = pull_all(pass);
    if (pass.tasks) pass.tasks->full_pull = false;
    // Complete means no failure and the last page reached. Otherwise the repull flags stay set and
    // the next pass tries again.
    const bool complete = pulled && *pulled;
    if (!pulled) pass.note_problem(pulled.error().text());

    if (repull && complete) {
        (void)change_workspaces_and_bookkeeping(pass.workspaces, [](WorkspaceMap&, Bookkeeping& live) -> Result<void> {
            live.repull = false;
            return {};
        });
    }
    if (tasks_repull && complete) state.tasks_repull = false;

    if (pass.tasks) {
        // Runs even after a failed pull: the cursor has already moved past the pages that did
        // arrive, so their records would not come again.
        pass.tasks->apply(pass);
        pass.summary.tasksApplied = pass.tasks->applied;
        pass.summary.tasksPushed = pass.tasks->pushed;
    }

    apply_host_records(pass);
    if (pass.hosts) {
        if (pass.hosts->full_pull && complete) state.hosts_ready = true;
        // After a full pull the host side pushes once more, now that the records from the whole
        // feed have been applied to the host store.
        if (pass.hosts->full_pull && state.hosts_ready && !pass.hold_pushes) pass.hosts->push(pass.auth, state);
        pass.summary.hostsPushed = pass.hosts->pushed;
        pass.summary.hostsApplied = pass.hosts->applied;
        if (pass.hosts->error) pass.note_problem(*pass.hosts->error);
    }

    pass.summary.cursor = state.cursor;
    if (pass.hold_pushes) pass.note_problem(kHeldSentence);
    pass.summary.message = pass.problem;
    return pass.summary;
}

}  // namespace caldrow
