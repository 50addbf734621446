#pragma once

namespace caldrow {

class Emitter;
class StateRegistry;

// Starts the "sync-stream" thread with the device identifier and its HTTP client, and gives
// AuthState and SyncStream their ends of the stream's channel. Without an account service the
// stream never runs.
void start_sync_stream(StateRegistry& state, Emitter& events);

}  // namespace caldrow
