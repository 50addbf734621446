#pragma once
// The GTK clipboard behind the clipboard commands: every access runs on the main thread (the
// commands wait for it from their worker thread).

#include <memory>

#include "platform/clipboard.h"

namespace caldrow {

std::unique_ptr<Clipboard> make_gtk_clipboard();

}  // namespace caldrow
