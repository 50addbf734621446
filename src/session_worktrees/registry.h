#pragma once
// The registry of per-session git worktrees and its file "session-worktrees.json". Memory always
// equals what was last written: a change is installed only after the file was saved.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "git/worktree_info.h"
#include "support/json.h"
#include "support/result.h"

namespace caldrow {
class Dispatcher;
}

namespace caldrow::session_worktrees {

struct SessionWorktree {
    std::string id;
    std::string workspaceId;
    std::string repo;
    std::string path;
    std::string branch;
    std::string base;
    std::optional<std::string> title;
    std::int64_t createdAt = 0;

    static std::optional<std::string> read(const Json& value, SessionWorktree& out);
};

class Registry {
public:
    explicit Registry(std::filesystem::path file) : path(std::move(file)) {}

    const std::filesystem::path path;
    // Held by a session worktree creation from start to end, so creations run one at a time.
    // Lock order: create_lock, then mutex.
    std::mutex create_lock;

    std::mutex mutex;
    std::vector<SessionWorktree> worktrees;  // guarded by mutex
    // A damaged file that could not be moved aside at load: saving first tries again, and
    // refuses while the file is still in the way.
    bool damaged_in_place = false;  // guarded by mutex
    // False when the file was damaged at load: the worktrees it lost would look unnamed to a sweep.
    bool loaded_whole = true;
};

// Loads "session-worktrees.json" from the data folder (or `file`); never fails. A damaged file
// is moved aside so that the next save cannot destroy it; the registry then starts empty.
std::unique_ptr<Registry> load_registry();
std::unique_ptr<Registry> load_registry(const std::filesystem::path& file);

Json session_worktree_json(const SessionWorktree& worktree);
Result<SessionWorktree> read_session_worktree(const Json& value);
Result<void> serialize_registry_file(const std::filesystem::path& path, const std::vector<SessionWorktree>& list);

Result<void> registry_insert(Registry& registry, const SessionWorktree& worktree);
Result<void> registry_remove(Registry& registry, const std::string& id);
std::optional<SessionWorktree> registry_get(Registry& registry, const std::string& id);
std::vector<SessionWorktree> registry_worktrees_of_workspace(Registry& registry, const std::string& workspace_id);

WorktreeInfo worktree_info_of(const SessionWorktree& worktree);

void register_session_worktree_commands(Dispatcher& dispatcher);

}  // namespace caldrow::session_worktrees
