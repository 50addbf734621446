#pragma once

namespace caldrow {

class StateRegistry;

// Starts the "sync-stream" thread with the device identifier and its HTTP client, and gives
// AuthState and SyncStream their ends of the stream's channel. Filled in by the sync module.
void start_sync_stream(StateRegistry& state);

}  // namespace caldrow
