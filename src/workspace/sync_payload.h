#pragma once
// The text a workspace travels in between the user's machines, and its hash. Fields that belong
// to this machine (environment, start command, worktree, local folder, bookkeeping times) are
// blanked or left out, so they never leave it.

#include <cstdint>
#include <string>
#include <string_view>

#include "support/result.h"
#include "workspace/record.h"

namespace caldrow {

struct SyncPayload {
    std::string text;
    std::uint64_t hash = 0;
};

// SipHash-1-3 with both keys 0 over the text followed by one byte 0xFF.
std::uint64_t record_hash(std::string_view payload);

Result<SyncPayload> workspace_sync_payload(const Workspace& workspace);

}  // namespace caldrow
