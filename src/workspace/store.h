#pragma once
// The workspace store. Filled in by the workspaces module.

namespace caldrow {

class WorkspaceStore {};

}  // namespace caldrow
