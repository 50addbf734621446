#include "workspace/store.h"

namespace caldrow {

std::optional<Workspace> find_workspace(const WorkspaceStore&, std::string_view) { return std::nullopt; }
std::vector<Workspace> list_workspaces_sorted(const WorkspaceStore&) { return {}; }

}  // namespace caldrow
