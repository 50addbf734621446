/*
 * Turns a workspace into the compact text sent between machines and hashes exactly that text. The
 * fields are cleared on a copy, so the caller's record keeps its values and a change to a cleared
 * field alone changes neither text nor hash.
 */
#include "workspace/sync_payload.h"

#include <exception>

#include <nlohmann/json.hpp>

#include "support/codec.h"
#include "support/pretty_json.h"
#include "workspace/record_json.h"

namespace caldrow {

std::uint64_t record_hash(std::string_view payload) {
    std::string bytes(payload);
    bytes.push_back(static_cast<char>(0xFF));
    return siphash13(bytes, 0, 0);
}

Result<SyncPayload> workspace_sync_payload(const Workspace& workspace) {
    Workspace copy = workspace;
    copy.envVars.clear();
    copy.updatedAt.reset();
    copy.localCwd.reset();
    copy.deletedElsewhereAt.reset();
    copy.autoStartCommand.reset();
    copy.worktreeSetup.reset();
    copy.worktree.reset();
    // An exception while building or writing the JSON becomes a failed Result.
    try {
        SyncPayload payload;
        payload.text = write_compact(write_workspace_file_record(copy));
        payload.hash = record_hash(payload.text);
        return payload;
    } catch (const std::exception& e) {
        return fail(e.what());
    }
}

}  // namespace caldrow
