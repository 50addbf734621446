#pragma once
// One Caldrow per data folder. The session bus keeps a second start on the same bus from running
// a second program, but not one from a second login, an `ssh -X` session or another bus: the data
// folder's lock does (core/data_folder_lock.h).

#include <functional>

#include "core/data_folder_lock.h"

namespace caldrow {

// Takes the data folder's lock and keeps it for the rest of the process; call before any store
// loads. From then on writes into the folder go only into the folder locked, and only while it is
// at its path (core/data_folder_writes.h). When another process holds it, this start first asks
// for a few seconds whether that process answers on this session bus (not under automation, whose
// instances don't claim the bus name): then its window comes forward and this process exits 0.
// Otherwise a sentence goes to standard error and into a small window (when there is a display)
// that waits: closed, this process exits 1; once the other has quit, the window closes and the
// start goes on. A folder that can't be locked for another reason ends the start the same way
// with that reason, except a read-only one (nothing can be saved there, so nothing can be
// overwritten): that start goes on, said on standard error.
// Should the folder leave its path while this one runs, writes stop until it is back; should
// another process take a new folder at that path, this one ends and a window says so.
void own_data_folder(bool automation);

// Who is told when the data folder leaves its path or comes back (on the watch's thread); a change
// before this is called is told at once.
void on_data_folder_changes(std::function<void(const DataFolderChange&)> tell);

// The data folder's last move while it is still away (for a page loaded since, which heard
// nothing of it); none while it is held.
std::optional<DataFolderChange> data_folder_away_now();

// The program that ended because another took its folder over runs again with an argument that
// only says so: true when these are its arguments, after the window was closed.
bool said_data_folder_taken_over(int argc, char** argv);

}  // namespace caldrow
