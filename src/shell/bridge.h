#pragma once

#include <webkit2/webkit2.h>

namespace caldrow {

class Shell;

// Receives the page's invocations on the bridge channel of `manager` and runs them: application
// commands through the dispatcher, "plugin:…" commands through the plugins.
void connect_bridge(Shell& shell, WebKitUserContentManager* manager);

}  // namespace caldrow
