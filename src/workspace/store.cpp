#include "workspace/store.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "lib/data_dir.h"
#include "support/ids.h"

namespace caldrow {

std::optional<Workspace> find_workspace(const WorkspaceStore&, std::string_view) { return std::nullopt; }
std::vector<Workspace> list_workspaces_sorted(const WorkspaceStore&) { return {}; }

// Placeholder until the workspaces module lands with the real store.
std::filesystem::path workspace_home_dir(std::string_view id) {
    if (!is_valid_id(id)) {
        std::fprintf(stderr, "refusing to compute home_dir for invalid workspace id: %s\n", std::string(id).c_str());
        std::abort();
    }
    return app_data_dir() / "workspaces" / std::string(id) / "home";
}

}  // namespace caldrow
