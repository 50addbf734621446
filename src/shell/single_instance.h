#pragma once
// One Caldrow per data folder. The session bus keeps a second start on the same bus from running
// a second program, but not one from a second login, an `ssh -X` session or another bus: the data
// folder's lock does (core/data_folder_lock.h).

namespace caldrow {

// Takes the data folder's lock and keeps it for the rest of the process; call before any store
// loads. When another process holds it, the start ends here: where that process answers on this
// session bus (not under automation, whose instances don't claim the bus name) its window comes
// forward and this process exits 0; otherwise a sentence goes to standard error and into a small
// window (when there is a display), and this process exits 1. A folder that can't be locked for
// another reason ends the start the same way with that reason, except a read-only one (nothing
// can be saved there, so nothing can be overwritten): that start goes on, said on standard error.
// Should another process take a data folder that was deleted or moved away while this one runs
// before this one locks it again, this one says so in a window and ends.
void own_data_folder(bool automation);

}  // namespace caldrow
