/*
 * Answers claude_live_usage by running a usage probe for one workspace, unless its cache entry
 * already decides the reply. The command locks the cache twice, first to decide and mark the entry
 * as in flight, then to record the outcome, and runs the probe between the two with the lock free.
 * A usable answer clears earlier trouble; failures and unusable answers mostly set a time before
 * which to wait, and an older usable answer outlives both.
 */
#include <cstdio>

#include "core/command.h"
#include "support/ids.h"
#include "support/text.h"
#include "usage_probe/probe.h"
#include "workspace/store.h"

namespace caldrow {
namespace {

using Clock = ProbeEntry::Clock;

// Clears the workspace's in-flight mark when the command ends without recording an outcome.
class InFlightGuard {
public:
    // Keeps a reference to the cache, which must outlive the guard, but its own copy of the id.
    InFlightGuard(ProbeCache& cache, std::string id) : cache_(cache), id_(std::move(id)) {}
    ~InFlightGuard() {
        if (!armed_) return;
        std::lock_guard lock(cache_.mutex);
        cache_.entries[id_].in_flight = false;
    }
    void disarm() { armed_ = false; }

private:
    ProbeCache& cache_;
    std::string id_;
    bool armed_ = true;
};

// Wall-clock seconds for the fetchedAt sent to the caller; waiting times are reckoned with Clock
// instead.
std::uint64_t unix_now() {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count());
}

void log_failure(const ProbeFailure& failure) {
    using Kind = ProbeFailure::Kind;
    // Stays empty for the other kinds, which therefore print nothing. An exit code of 1 is written
    // as "code Some(1)", a missing one as "code None".
    std::string line;
    if (failure.kind == Kind::CouldNotStart) line = "caldrow: usage probe didn't start: " + failure.text;
    else if (failure.kind == Kind::Refused) line = "caldrow: usage probe refused: " + failure.text;
    else if (failure.kind == Kind::Stopped) {
        line = "caldrow: usage probe exited (code " +
               (failure.exit_code ? "Some(" + std::to_string(*failure.exit_code) + ")" : std::string("None")) +
               "): " + std::string(trim_unicode(failure.text));
    }
    if (!line.empty()) std::fprintf(stderr, "%s\n", line.c_str());
}

Result<Json> claude_live_usage(ProbeCache& cache, WorkspaceStore& workspaces, std::string workspace_id) {
    if (!is_valid_id(workspace_id)) return fail("invalid workspace id: " + workspace_id);
    auto workspace = find_workspace(workspaces, workspace_id);
    if (!workspace) return fail("This workspace no longer exists.");
    {
        // Deciding and marking share one lock, so no second call can slip in between and find the
        // entry unmarked. The block ends before the probe so that other calls can use the cache
        // meanwhile.
        std::lock_guard lock(cache.mutex);
        ProbeEntry& entry = cache.entries[workspace_id];
        if (auto decided = decide_from_cache(entry, Clock::now())) {
            if (auto* reply = std::get_if<Json>(&*decided)) return std::move(*reply);
            return fail(usage_failure_message(std::get<ProbeFailure>(*decided)));
        }
        entry.in_flight = true;
    }
    // Covers the time the probe runs: if offload throws, the mark is still cleared and later calls
    // don't find a probe that has ended.
    InFlightGuard guard(cache, workspace_id);
    // The record and the deadline are copied into the closure, so the probe works without the
    // store or the cache.
    auto ran = offload([record = *workspace, deadline = cache.deadline]() -> Result<ProbeOutcome> {
        return run_usage_probe(record, deadline);
    });
    guard.disarm();
    // An error from offload itself is treated as a probe that could not start, so it is logged and
    // delays a retry like one.
    ProbeOutcome outcome = ran ? std::move(*ran)
                               : ProbeOutcome(ProbeFailure{ProbeFailure::Kind::CouldNotStart, ran.error().message, {}, 0});
    const auto now = Clock::now();
    const std::uint64_t fetched_at = unix_now();
    if (auto* failure = std::get_if<ProbeFailure>(&outcome)) log_failure(*failure);

    std::lock_guard lock(cache.mutex);
    // Looked up again because the lock was released while the probe ran; the earlier reference
    // ended with its block.
    ProbeEntry& entry = cache.entries[workspace_id];
    entry.in_flight = false;
    if (auto* failure = std::get_if<ProbeFailure>(&outcome)) {
        const bool no_agent = failure->kind == ProbeFailure::Kind::NotInstalled ||
                              failure->kind == ProbeFailure::Kind::ShellTooSlow;
        // Other failures wait two minutes. With no agent found or a slow shell this call sets no
        // wait.
        if (!no_agent) entry.retry_after = now + std::chrono::seconds(120);
        return fail(usage_failure_message(*failure));
    }
    const std::string& text = std::get<std::string>(outcome);
    Json answer = Json::parse(text);
    if (usable_answer(answer)) {
        // Stored as text and parsed again for later replies, with both clocks: fetched_at to show
        // and now to reckon age.
        entry.usable = ProbeEntry::Usable{text, fetched_at, now};
        entry.unusable.reset();
        entry.retry_after.reset();
        return Json{{"answer", std::move(answer)}, {"fetchedAt", fetched_at}};
    }
    // An answer that came but can't be used waits ten minutes, longer than a failure.
    entry.retry_after = now + std::chrono::seconds(600);
    entry.unusable = ProbeEntry::Unusable{text, fetched_at};
    // The last usable answer is preferred and keeps its own fetched_at, so the caller can see its
    // age. With none, the unusable answer itself is returned as a success.
    if (entry.usable) return Json{{"answer", Json::parse(entry.usable->answer)}, {"fetchedAt", entry.usable->fetched_at}};
    return Json{{"answer", std::move(answer)}, {"fetchedAt", fetched_at}};
}

}  // namespace

void register_usage_probe_commands(Dispatcher& dispatcher) {
    async_command(dispatcher, "claude_live_usage", {"workspaceId"}, claude_live_usage);
}

}  // namespace caldrow
