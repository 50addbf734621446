#pragma once

#include "sync_stream/messages.h"

namespace caldrow {

class StateRegistry;

// Sends `msg` to the "sync-stream" thread; nothing happens when it is not running.
void notify_stream(StateRegistry& state, StreamMsg msg);

void register_sync_stream_commands(class Dispatcher& dispatcher);

}  // namespace caldrow
