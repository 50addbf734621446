#pragma once
// The JSON forms of a workspace: the stored form of "workspaces.json" (also used by the trash
// and the sync payload), the view the commands answer, and the whole file.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/json.h"
#include "support/result.h"
#include "workspace/record.h"

namespace caldrow {

// The stored form: every key in record order, optional ones left out when absent.
Json write_workspace_file_record(const Workspace& workspace);
// Reads one stored record with the strict rules (required keys, exact types, unknown keys ignored).
Result<Workspace> read_workspace_record(const Json& value);

// The folder the workspace uses on this machine: trimmed localCwd, else trimmed cwd, when not blank.
std::optional<std::string> local_folder(const Workspace& workspace);

// The answer form: no envVars, updatedAt or localCwd; cwd is the folder of this machine.
Json workspace_view(const Workspace& workspace);
Json workspace_views(const std::vector<Workspace>& workspaces);

struct StoreFile {
    std::vector<Workspace> workspaces;
    Bookkeeping bookkeeping;
};

// The text of "workspaces.json" for these records (already in file order) and bookkeeping.
std::string store_file_text(const std::vector<Workspace>& records, const Bookkeeping& bookkeeping);
// Reads "workspaces.json" strictly; the error is the reader's sentence.
Result<StoreFile> read_store_file(std::string_view text);

}  // namespace caldrow
