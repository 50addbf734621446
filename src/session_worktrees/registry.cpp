/*
 * Keeps the records of session worktrees in memory and in a JSON file, and registers the commands
 * that work on them. Inserting and removing build a new list under the registry's mutex, save it,
 * and only then replace the list in memory, so a failed save leaves memory as it was. Lookups hand
 * out copies taken under the same mutex. When a workspace is deleted, a callback installed here
 * removes its worktrees and their records.
 */
#include "session_worktrees/registry.h"

#include <system_error>

#include <nlohmann/json.hpp>

#include "core/command.h"
#include "core/data_dir.h"
#include "core/data_file.h"
#include "core/state.h"
#include "git/worktree.h"
#include "session_worktrees/branch.h"
#include "session_worktrees/create.h"
#include "session_worktrees/merge.h"
#include "session_worktrees/review.h"
#include "support/json_read.h"
#include "support/pretty_json.h"
#include "support/strict_json.h"
#include "workspace/teardown.h"

namespace caldrow::session_worktrees {
namespace fs = std::filesystem;
namespace {

Result<std::vector<SessionWorktree>> parse_registry_file(std::string_view text) {
    auto parsed = parse_strict(text);
    if (!parsed) return std::unexpected(parsed.error());
    std::vector<SessionWorktree> worktrees;
    // The list itself is optional, so a file without it loads as an empty registry.
    auto reason = FieldReader(*parsed, "struct RegistryFile").optional("worktrees", worktrees).reason();
    if (reason) return fail(std::move(*reason));
    return worktrees;
}

// Saves `list`, first moving a damaged file out of the way if the load could not.
// Called with the registry's mutex held.
Result<void> save_locked(Registry& registry, const std::vector<SessionWorktree>& list) {
    // If the file can't be moved, nothing is written and the flag stays set, so the next save
    // tries the move again. Once it has been moved, later saves skip this step.
    if (registry.damaged_in_place) {
        if (auto moved = move_damaged_file_aside(registry.path); !moved) return moved;
        registry.damaged_in_place = false;
    }
    return serialize_registry_file(registry.path, list);
}

}  // namespace

// Serves both the saved file and the replies to commands, so a key renamed here changes both and
// has to be renamed in SessionWorktree::read as well. The title is left out when unset, which the
// reader accepts; the other keys are required there.
Json session_worktree_json(const SessionWorktree& worktree) {
    Json json = Json::object();
    json["id"] = worktree.id;
    json["workspaceId"] = worktree.workspaceId;
    json["repo"] = worktree.repo;
    json["path"] = worktree.path;
    json["branch"] = worktree.branch;
    json["base"] = worktree.base;
    if (worktree.title) json["title"] = *worktree.title;
    json["createdAt"] = worktree.createdAt;
    return json;
}

// Gives nothing when the record could be read, otherwise the reason it couldn't.
std::optional<std::string> SessionWorktree::read(const Json& value, SessionWorktree& out) {
    return FieldReader(value, "struct SessionWorktree")
        .required("id", out.id)
        .required("workspaceId", out.workspaceId)
        .required("repo", out.repo)
        .required("path", out.path)
        .required("branch", out.branch)
        .required("base", out.base)
        .optional("title", out.title)
        .required("createdAt", out.createdAt)
        .reason();
}

Result<SessionWorktree> read_session_worktree(const Json& value) { return read_record<SessionWorktree>(value); }

std::unique_ptr<Registry> load_registry() { return load_registry(app_data_dir() / "session-worktrees.json"); }

std::unique_ptr<Registry> load_registry(const fs::path& file) {
    auto registry = std::make_unique<Registry>(file);
    auto loaded = load_data_file<std::vector<SessionWorktree>>(file, parse_registry_file);
    if (loaded.value) registry->worktrees = std::move(*loaded.value);
    // Unreadable or damaged: start empty, but keep the file from being replaced by the next save.
    registry->damaged_in_place = loaded.damaged && !loaded.damaged->backup;
    // Also false when the damaged file was backed up: the flag is about whether the list in memory
    // is complete, not about where the file is.
    registry->loaded_whole = !loaded.damaged;
    return registry;
}

// Writes the complete list each time, so callers must pass every record that should survive.
Result<void> serialize_registry_file(const fs::path& path, const std::vector<SessionWorktree>& list) {
    Json file = Json::object();
    file["worktrees"] = Json::array();
    for (const auto& worktree : list) file["worktrees"].push_back(session_worktree_json(worktree));
    return write_data_file(path, write_pretty(file));
}

// A record with the same id is replaced and moves to the end, so inserting one twice leaves a
// single entry.
Result<void> registry_insert(Registry& registry, const SessionWorktree& worktree) {
    std::lock_guard lock(registry.mutex);
    std::vector<SessionWorktree> next;
    for (const auto& item : registry.worktrees) {
        if (item.id != worktree.id) next.push_back(item);
    }
    next.push_back(worktree);
    if (auto saved = save_locked(registry, next); !saved) return saved;
    registry.worktrees = std::move(next);
    return {};
}

Result<void> registry_remove(Registry& registry, const std::string& id) {
    std::lock_guard lock(registry.mutex);
    std::vector<SessionWorktree> next;
    for (const auto& item : registry.worktrees) {
        if (item.id != id) next.push_back(item);
    }
    // Nothing was left out, so the id wasn't there: that counts as success, and the file isn't
    // written.
    if (next.size() == registry.worktrees.size()) return {};
    if (auto saved = save_locked(registry, next); !saved) return saved;
    registry.worktrees = std::move(next);
    return {};
}

// The result is a copy, so it can be used after the mutex is released, but it doesn't follow later
// changes to the registry.
std::optional<SessionWorktree> registry_get(Registry& registry, const std::string& id) {
    std::lock_guard lock(registry.mutex);
    for (const auto& item : registry.worktrees) {
        if (item.id == id) return item;
    }
    return std::nullopt;
}

std::vector<SessionWorktree> registry_worktrees_of_workspace(Registry& registry, const std::string& workspace_id) {
    std::lock_guard lock(registry.mutex);
    std::vector<SessionWorktree> out;
    for (const auto& item : registry.worktrees) {
        if (item.workspaceId == workspace_id) out.push_back(item);
    }
    return out;
}

WorktreeInfo worktree_info_of(const SessionWorktree& worktree) {
    return WorktreeInfo{worktree.repo, worktree.path, worktree.branch};
}

namespace {

// A deleted workspace's session worktrees go with it; a folder with uncommitted work stays
// unless the user chose to discard it, and its branch is deleted only when merged.
std::vector<std::string> remove_workspace_worktrees(StateRegistry& state, const std::string& workspace_id,
                                                    bool discard) {
    auto& registry = state.get<Registry>();
    std::vector<std::string> kept;
    // Loops over a copy, which lets registry_remove take the mutex and change the registry's own
    // list during the loop.
    for (const auto& worktree : registry_worktrees_of_workspace(registry, workspace_id)) {
        if (remove_git_worktree(worktree_info_of(worktree), discard)) {
            (void)delete_session_branch(worktree, false);
        } else {
            // Collects the folders left on disk for the caller. Their records are dropped below
            // all the same, since the workspace they belong to is going away.
            kept.push_back(worktree.path);
        }
        (void)registry_remove(registry, worktree.id);
    }
    return kept;
}

Result<Json> session_worktree_list(Registry& registry) {
    std::vector<SessionWorktree> copy;
    {
        // The mutex covers only the copying; the JSON is built after it is released, so other
        // calls don't wait for that.
        std::lock_guard lock(registry.mutex);
        copy = registry.worktrees;
    }
    Json list = Json::array();
    for (const auto& item : copy) list.push_back(session_worktree_json(item));
    return list;
}

}  // namespace

void register_session_worktree_commands(Dispatcher& dispatcher) {
    sync_command(dispatcher, "session_worktree_list", {}, session_worktree_list);
    register_create_commands(dispatcher);
    register_review_commands(dispatcher);
    register_merge_commands(dispatcher);
    // Handed over as a callback and not registered as a command, since it runs as part of deleting
    // a workspace.
    install_session_worktree_remover(remove_workspace_worktrees);
}

}  // namespace caldrow::session_worktrees
