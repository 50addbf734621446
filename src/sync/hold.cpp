/*
 * Keeps a small marker file that names the account whose pushes must wait, and offers two commands
 * over it. One tells whether the signed-in account is held; the other carries out the user's
 * choice and then removes the marker. The file's place follows from the sync state file, so the
 * functions taking that path agree on it.
 */
#include "sync/hold.h"

#include <system_error>

#include <nlohmann/json.hpp>

#include "auth/session.h"
#include "core/atomic_write.h"
#include "core/command.h"
#include "core/data_file.h"
#include "hosts/store.h"
#include "sync/state.h"
#include "sync/stream_wake.h"
#include "workspace/store.h"

namespace caldrow {
namespace {

Result<Json> sync_hold_status(AuthState& auth) {
    const auto account = account_key(auth);
    // With nobody signed in there is no account to compare, and the answer is "not held".
    return Json{{"held", account && pushes_held(sync_state_path(), *account)}};
}

// `share`: what this computer shares goes to the new account too. Otherwise it stays here:
// workspaces stop being shared and host sync is switched off on this computer.
Result<Json> sync_hold_resolve(WorkspaceStore& workspaces, StateRegistry& state, Emitter& events, bool share) {
    // Unsharing comes before the release. If either change fails, the command returns with the
    // hold still in place, so nothing the user kept back can go out.
    if (!share) {
        auto unshared = change_workspaces(workspaces, [](WorkspaceMap& records) -> Result<void> {
            for (auto& [id, w] : records) w.syncShared = false;
            return {};
        });
        if (!unshared) return std::unexpected(unshared.error());
        if (auto* hosts = state.try_get<HostStore>()) {
            auto off = host_store_update(*hosts, [](HostData& data) -> Result<void> {
                data.sync.off = true;
                return {};
            });
            if (!off) return std::unexpected(off.error());
        }
        events.emit("workspaces-changed", nullptr);
    }
    release_pushes(sync_state_path());
    wake_stream(state);
    return Json{{"held", false}};
}

}  // namespace

std::filesystem::path sync_hold_path(const std::filesystem::path& state_file) {
    return state_file.parent_path() / "sync-hold.json";
}

void hold_pushes(const std::filesystem::path& state_file, const std::string& account) {
    if (!create_parent_folders(state_file)) return;
    (void)write_file_atomic(sync_hold_path(state_file), Json{{"account", account}}.dump(), 0600);
}

bool pushes_held(const std::filesystem::path& state_file, const std::string& account) {
    auto text = read_remade_data_file(sync_hold_path(state_file));
    if (!text) return false;
    // Parsing without exceptions turns damaged text into a discarded value, which is not an object
    // and so reads as no hold.
    const Json value = Json::parse(*text, nullptr, false);
    return value.is_object() && value.value("account", std::string()) == account;
}

void release_pushes(const std::filesystem::path& state_file) {
    std::error_code ignored;
    // Removing a marker that isn't there is no error, so releasing twice does no harm.
    std::filesystem::remove(sync_hold_path(state_file), ignored);
}

void register_sync_hold_commands(Dispatcher& dispatcher) {
    sync_command(dispatcher, "sync_hold_status", {}, sync_hold_status);
    sync_command(dispatcher, "sync_hold_resolve", {"share"}, sync_hold_resolve);
}

}  // namespace caldrow
