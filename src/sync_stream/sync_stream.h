#pragma once
// The live sync connection. Filled in by the sync-stream module.

namespace caldrow {

struct SyncStream {};

}  // namespace caldrow
