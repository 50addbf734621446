#pragma once
// One Caldrow per data folder. The session bus keeps a second start on the same bus from running
// a second program, but not one from a second login, an `ssh -X` session or another bus: the data
// folder's lock does (core/data_folder_lock.h).

#include <optional>

#include "core/data_folder_lock.h"

namespace caldrow {

// Takes the data folder's lock; call before any store loads. When another process holds it, the
// start ends here: where that process answers on this session bus (not under automation, whose
// instances don't claim the bus name) its window comes forward and this process exits 0;
// otherwise a sentence goes to standard error and into a small dialog (when there is a display),
// and this process exits 1. Answers none, with a line on standard error, when the folder can't be
// locked at all (a file system without locks): the start goes on.
std::optional<DataFolderLock> own_data_folder(bool automation);

}  // namespace caldrow
