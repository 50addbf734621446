// Creating and duplicating workspaces (asynchronous: the home folder and git run on the pool).

#include <algorithm>
#include <charconv>
#include <system_error>

#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include "git/worktree.h"
#include "core/atomic_write.h"
#include "core/command.h"
#include "core/data_folder_writes.h"
#include "support/ascii_case.h"
#include "support/ids.h"
#include "support/next_position.h"
#include "support/text.h"
#include "support/timestamp.h"
#include "support/uuid.h"
#include "support/write_failure.h"
#include "workspace/commands.h"
#include "workspace/create.h"
#include "workspace/name_check.h"
#include "workspace/record_json.h"

namespace caldrow {
namespace fs = std::filesystem;

namespace {

// The optional `worktree` argument of workspace_create: the repository and the branch from which a
// git worktree is made for the new workspace.
struct WorktreeInput {
    std::string repo;
    std::string branch;

    // Both fields are required; the returned reason tells the caller what was wrong with the JSON.
    static Reason read(const Json& value, WorktreeInput& out) {
        return FieldReader(value, "struct WorktreeInput").required("repo", out.repo).required("branch", out.branch).reason();
    }
};

// A system clock set before 1970 would give a negative time; it is stored as 0 instead.
std::int64_t creation_time() { return std::max<std::int64_t>(0, now_millis()); }

// A counter as the copy names write it: digits, optionally after one "+", fitting 32 bits.
bool is_copy_counter(std::string_view text) {
    if (text.starts_with("+")) text.remove_prefix(1);
    if (text.empty()) return false;
    std::uint32_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole text must be used up: "3" and "+3" pass, while "3b", "-1" and 4294967296, one past
    // the 32-bit limit, don't.
    return error == std::errc() && end == text.data() + text.size();
}

Result<Json> workspace_create(WorkspaceStore& store, std::string name, std::string agent, std::string color,
                              std::optional<std::string> cwd, std::optional<WorktreeInput> worktree) {
    // The work runs on the pool, so the closure owns its arguments by move; the store is only
    // referenced and has to outlive the task.
    return offload([&store, name = std::move(name), agent = std::move(agent), color = std::move(color),
                    cwd = std::move(cwd), worktree = std::move(worktree)]() -> Result<Json> {
        // The name is checked before git runs, so a bad one leaves no worktree to clean up.
        if (auto ok = check_workspace_name(name); !ok) return std::unexpected(ok.error());
        Workspace record;
        record.id = uuid_v4();
        record.created_at = creation_time();
        record.updatedAt = record.created_at;
        record.name = name;
        record.agent = agent;
        record.color = color;
        record.cwd = cwd;
        // Noted as ours from before git makes it until the saved record names it.
        WorktreeNote made_here;
        if (worktree) {
            auto made = add_workspace_worktree(worktree->repo, worktree->branch);
            if (!made) return std::unexpected(made.error());
            // The worktree's path replaces any `cwd` the caller gave. It is read before the next
            // line moves `info` away.
            record.cwd = made->info.path;
            record.worktree = std::move(made->info);
            made_here = std::move(made->note);
        }
        // Passes a copy, so `record.worktree` is still there for the cleanup if the add is
        // refused.
        auto added = add_workspace(store, record);
        if (!added) {
            if (record.worktree) (void)remove_git_worktree(*record.worktree, true);
            return std::unexpected(added.error());
        }
        return workspace_view(*added);
    });
}

// Copies the settings one by one. The id and times are new, the position isn't taken over, and the
// worktree record is left out, so the copy doesn't claim the source's checkout as its own.
Result<Json> workspace_duplicate(WorkspaceStore& store, std::string id) {
    return offload([&store, id = std::move(id)]() -> Result<Json> {
        if (auto ok = check_id("workspace", id); !ok) return std::unexpected(ok.error());
        auto source = find_workspace(store, id);
        if (!source) return fail(fmt::format("unknown workspace: {}", id));
        std::vector<std::string> taken;
        for (const auto& w : list_workspaces_sorted(store)) taken.push_back(w.name);

        Workspace copy;
        copy.id = uuid_v4();
        copy.created_at = creation_time();
        copy.updatedAt = copy.created_at;
        copy.name = copy_name(source->name, taken);
        copy.cwd = local_folder(*source);
        copy.agent = source->agent;
        copy.color = source->color;
        copy.group = source->group;
        copy.autoStartCommand = source->autoStartCommand;
        copy.envVars = source->envVars;
        copy.layout = source->layout;
        copy.mainFraction = source->mainFraction;
        copy.trackFractions = source->trackFractions;
        copy.worktreeCopy = source->worktreeCopy;
        copy.worktreeSetup = source->worktreeSetup;
        auto added = add_workspace(store, std::move(copy));
        if (!added) return std::unexpected(added.error());
        return workspace_view(*added);
    });
}

}  // namespace

// Strips one copy ending, then counts up until the name is free. For "Api copy 3" the base is
// "Api": it tries "Api copy", then "Api copy 2" and so on.
std::string copy_name(std::string_view name, const std::vector<std::string>& taken) {
    std::string_view base = trim_unicode(name);
    // Searches from the end, so only the last " copy" counts: "My copy 3 copy" has the base "My
    // copy 3". In "Api copywriter" the text after it is no counter, so the name stays whole.
    if (const auto at = base.rfind(" copy"); at != std::string_view::npos) {
        const std::string_view after = base.substr(at + 5);
        if (after.empty() || (after.starts_with(" ") && is_copy_counter(after.substr(1)))) base = base.substr(0, at);
    }
    auto is_taken = [&](const std::string& candidate) {
        return std::any_of(taken.begin(), taken.end(), [&](const std::string& other) {
            // The other names are trimmed as the base was, so outer spaces can't hide a clash.
            return ascii_iequals(trim_unicode(other), candidate);
        });
    };
    std::string candidate = fmt::format("{} copy", base);
    // The first copy has no number, so counting starts at 2.
    for (unsigned counter = 2; is_taken(candidate); ++counter) candidate = fmt::format("{} copy {}", base, counter);
    return candidate;
}

// Makes the folders first and saves the record last, so a saved workspace has its home. The
// returned record carries the position set during the save.
Result<Workspace> add_workspace(WorkspaceStore& store, Workspace record) {
    if (auto ok = check_id("workspace", record.id); !ok) return std::unexpected(ok.error());
    const fs::path folder = workspace_dir(record.id);
    const fs::path home = workspace_home_dir(record.id);
    // Checked before anything is made, so this return has nothing to undo.
    if (auto writable = data_folder_writable(folder); !writable) {
        return std::unexpected(Error("The workspace wasn't created: " + writable.error().message));
    }
    // The new id's folder is this workspace's alone: a create that is refused takes it away again.
    std::error_code exists_ec;
    // Looks at the entry itself without following links, so a dangling link counts as existing. A
    // folder that was there before is left alone on refusal.
    const bool made_here = !fs::exists(fs::symlink_status(folder, exists_ec));
    auto refused = [&](Error error) -> Result<Workspace> {
        if (made_here) {
            std::error_code ec;
            fs::remove_all(folder, ec);
        }
        return std::unexpected(std::move(error));
    };
    for (const char* sub : kHomeSubfolders) {
        if (auto made = create_data_folders(home / sub); !made) {
            return refused(Error("The workspace wasn't created: " + made.error().message, made.error().os_error));
        }
    }
    ensure_private_dir(home);
    ensure_private_dir(home.parent_path());

    auto changed = change_workspaces(store, [&](WorkspaceMap& records) -> Result<void> {
        // Position 0 means none is set. The next one is worked out from the records inside the
        // change, so two adds at once can't both take the same place.
        if (record.position == 0) record.position = next_position(records);
        records.insert_or_assign(record.id, record);
        return {};
    });
    // The save failed, so the folders made above go away too and no home is left without a record.
    if (!changed) return refused(changed.error());
    return record;
}

void register_workspace_create_commands(Dispatcher& dispatcher) {
    // The argument names stand in the order of the handler's parameters after the store; keep the
    // two in step.
    async_command(dispatcher, "workspace_create", {"name", "agent", "color", "cwd", "worktree"}, workspace_create);
    async_command(dispatcher, "workspace_duplicate", {"id"}, workspace_duplicate);
}

}  // namespace caldrow
