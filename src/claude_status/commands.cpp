/*
 * Registers three status commands and runs the agent's sign-in check behind one of them.
 * claude_auth_status hands its work to offload, turns workspace and account into a cache key, and
 * lets auth_status_probe answer from the cache or start the program. A probe takes its locks in
 * one order: the key's lock, then a slot of the gate, with entries_mutex held just for lookups and
 * the final store. The two read commands go straight to the status file functions and touch no
 * cache.
 */
#include "claude_status/commands.h"

#include "claude_chat/agent_programs.h"
#include "claude_shared/config_dirs.h"
#include "claude_shared/saved_accounts.h"
#include "claude_shared/workspace_env.h"
#include "claude_status/auth_status.h"
#include "claude_status/probe_gate.h"
#include "claude_status/status_read.h"
#include "core/command.h"
#include "proc/deadline.h"
#include "support/ids.h"
#include "workspace/store.h"

namespace fs = std::filesystem;

namespace caldrow {
namespace {

constexpr unsigned kAuthStatusDeadlineSeconds = 10;
constexpr int kMostRuns = 3;

// At most three agents answer sign-in questions at once, across all keys.
ProbeGate& probe_gate() {
    static ProbeGate gate(kMostRuns);
    return gate;
}

std::optional<AuthStatus> fresh(AuthCache& cache, const std::string& key, bool force) {
    std::lock_guard lock(cache.entries_mutex);
    auto it = cache.entries.find(key);
    std::optional<AuthCache::Entry> entry;
    if (it != cache.entries.end()) entry = it->second;
    return cached_auth_status(entry, force, std::chrono::steady_clock::now());
}

// Of the failures here only a missing binary is marked, through cli_missing; a run with no output
// or no status gives a default AuthStatus.
AuthStatus run_auth_status(const Workspace& workspace, const fs::path& config_dir) {
    const std::string shell = user_shell();
    const PreparedEnv prepared = prepare_workspace_env(workspace, std::nullopt, shell);
    auto found = find_claude_binary(workspace.id, shell, prepared);
    if (!found) {
        AuthStatus missing;
        missing.cli_missing = true;
        return missing;
    }
    ChildCommand command{found->program, {"auth", "status", "--json"}, std::nullopt, std::nullopt, {}, {}};
    for (const auto& [name, value] : prepared.env) command.env_extra[name] = value;
    // Set after the prepared variables are copied, so these two values replace a PATH or
    // CLAUDE_CONFIG_DIR that came with them.
    command.env_extra["PATH"] = found->path;
    command.env_extra["CLAUDE_CONFIG_DIR"] = config_dir.string();
    std::error_code ec;
    if (prepared.cwd && fs::is_directory(*prepared.cwd, ec)) command.cwd = *prepared.cwd;
    auto output = run_with_deadline(command, kAuthStatusDeadlineSeconds);
    if (!output || !output->status) return {};
    return parse_auth_status_output(output->stdout_bytes);
}

AuthStatus auth_status_probe(AuthCache& cache, const std::string& key, bool force, const Workspace& workspace,
                             const std::optional<fs::path>& config_dir) {
    if (auto status = fresh(cache, key, force)) return *status;
    // The shared pointer is copied out so that key_locks_mutex is released before the wait;
    // callers with other keys are not held up by a slow run.
    std::shared_ptr<std::mutex> key_lock;
    {
        std::lock_guard lock(cache.key_locks_mutex);
        auto& slot = cache.key_locks[key];
        if (!slot) slot = std::make_shared<std::mutex>();
        key_lock = slot;
    }
    std::lock_guard one_run(*key_lock);
    // A second look, because whoever held this key's lock before may have stored an entry during
    // the wait.
    if (auto status = fresh(cache, key, force)) return *status;
    AuthStatus status;
    {
        // Taken after the key's lock, so callers queued on one key occupy one slot at most: five
        // calls for the same key use up just one of the three.
        ProbeGate::Slot slot(probe_gate());
        status = run_auth_status(workspace, config_dir.value_or(workspace_config_dir(workspace.id)));
    }
    std::lock_guard lock(cache.entries_mutex);
    // The time is taken after the run, and failed results are stored like the others.
    cache.entries[key] = AuthCache::Entry{status, std::chrono::steady_clock::now()};
    return status;
}

Result<Json> claude_auth_status(AuthCache& cache, WorkspaceStore& workspaces, std::string workspace_id,
                                std::optional<bool> force, std::optional<std::string> account) {
    auto answer = offload([&cache, &workspaces, workspace_id, force, account]() -> Result<Json> {
        if (!is_valid_id(workspace_id)) return auth_status_json({});
        auto workspace = find_workspace(workspaces, workspace_id);
        if (!workspace) return auth_status_json({});
        std::string key = workspace_id;
        std::optional<fs::path> config_dir;
        if (account) {
            config_dir = account_key_dir(*account);
            if (!config_dir) return auth_status_json({});
            // Gives each account its own entry and its own lock: workspace w1 with account a is
            // kept under w1, a newline and a.
            key += "\n" + *account;
        }
        return auth_status_json(auth_status_probe(cache, key, force.value_or(false), *workspace, config_dir));
    });
    // Work that died answers the signed-out status rather than an error.
    if (!answer) return auth_status_json({});
    return answer;
}

Result<Json> claude_status_read_command(std::string workspace_id) { return claude_status_read(std::move(workspace_id)); }

Result<Json> claude_status_read_all_command(std::vector<std::string> workspace_ids) {
    return claude_status_read_all(workspace_ids);
}

}  // namespace

void register_claude_status_commands(Dispatcher& dispatcher) {
    async_command(dispatcher, "claude_auth_status", {"workspaceId", "force", "account"}, claude_auth_status);
    sync_command(dispatcher, "claude_status_read", {"workspaceId"}, claude_status_read_command);
    sync_command(dispatcher, "claude_status_read_all", {"workspaceIds"}, claude_status_read_all_command);
}

}  // namespace caldrow
