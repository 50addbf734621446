#pragma once
// The shell commands the page calls directly ("plugin:<plugin>|<command>"): clipboard, folder
// picker, notifications, opener, process, window control, app version, events and the
// crash-report bridge. Run on the main thread after the permission check.

#include "core/dispatcher.h"
#include "core/plugin_permissions.h"

namespace caldrow {

class Shell;

void run_plugin_command(Shell& shell, const PluginCall& call, const Payload& payload,
                        Responder respond);

}  // namespace caldrow
