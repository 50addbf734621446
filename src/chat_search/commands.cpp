/*
 * Answers the page's search request over past chats: takes a new search number, gathers the
 * transcript folders to look in and hands the scan to offload. Roots carry their workspace's id,
 * or an empty one for account folders, whose hits search_transcripts later assigns by way of the
 * workspace folders.
 */
#include "chat_search/commands.h"

#include "chat_search/search.h"
#include "claude_shared/config_dirs.h"
#include "core/command.h"
#include "support/ids.h"
#include "support/pretty_json.h"
#include "support/text.h"
#include "workspace/record_json.h"
#include "workspace/store.h"

namespace caldrow {
namespace {

Result<Json> chat_search(WorkspaceStore& store, std::string query, std::optional<std::string> workspace_id) {
    // Every search, even one that fails below, overtakes the one before it.
    const std::uint64_t generation = search_generation().fetch_add(1, std::memory_order_seq_cst) + 1;
    std::vector<SearchRoot> roots;
    if (workspace_id) {
        // The id becomes part of a path below, so its form is checked before the store is asked.
        if (!is_valid_id(*workspace_id) || !find_workspace(store, *workspace_id)) {
            return fail("unknown workspace: " + json_quote(*workspace_id));
        }
        roots.push_back({*workspace_id, workspace_home_dir(*workspace_id) / ".claude/projects"});
    }
    std::vector<WorkspaceFolder> folders;
    const auto workspaces = list_workspaces_sorted(store);
    for (const auto& workspace : workspaces) {
        if (!workspace_id) roots.push_back({workspace.id, workspace_home_dir(workspace.id) / ".claude/projects"});
        if (auto folder = local_folder(workspace)) folders.push_back({workspace.id, std::move(*folder)});
    }
    if (!workspace_id) {
        // The empty id marks hits whose owner must be found from their working folder.
        for (const auto& dir : account_config_dirs()) roots.push_back({"", dir / "projects"});
    }
    // The lambda borrows these locals by reference, so they must outlive its run.
    return offload([&]() -> Result<Json> {
        return search_transcripts(query, roots, folders, search_generation(), generation);
    });
}

}  // namespace

void register_chat_search_commands(Dispatcher& dispatcher) {
    async_command(dispatcher, "chat_search", {"query", "workspaceId"}, chat_search);
}

}  // namespace caldrow
