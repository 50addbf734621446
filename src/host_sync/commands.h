#pragma once

namespace caldrow {

class Dispatcher;

// host_sync_status and host_sync_set: the per-machine switch of host sync and its counts.
void register_host_sync_commands(Dispatcher& dispatcher);

}  // namespace caldrow
