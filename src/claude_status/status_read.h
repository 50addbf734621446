#pragma once
// The figures the agent's status line last wrote for a workspace ("caldrow-status.json" in its
// configuration folder): model, session, version, context use and rate-limit windows.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/json.h"

namespace caldrow {

// The reply of claude_status_read for a status file's bytes and modification time; "available"
// false when the bytes are not a status record.
Json status_reading(std::string_view bytes, std::optional<std::int64_t> mtime_sec);
Json unavailable_status_reading();

// The reading for a workspace id; never fails.
Json claude_status_read(std::string workspace_id);

// The readings of the workspaces among `workspace_ids` whose agent has written a status line, as
// an object keyed by workspace id; the others are left out, so a poll of many workspaces where
// no agent runs answers an empty object.
Json claude_status_read_all(const std::vector<std::string>& workspace_ids);

}  // namespace caldrow
