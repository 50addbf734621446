#pragma once

namespace caldrow {

class Dispatcher;

// host_list, host_create, host_update, host_delete, host_reorder, host_groups_load,
// host_groups_save, host_confirm_target, host_copy_id_argv.
void register_host_commands(Dispatcher& dispatcher);

}  // namespace caldrow
