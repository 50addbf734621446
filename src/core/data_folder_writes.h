#pragma once
// Where the program's writes into its data folder go: only into the folder this process locked,
// and only while that folder is at its path. The folder can be moved away (a backup step's `mv`),
// deleted, or its parent moved, and another Caldrow may then start on a new folder at that path;
// a write by path would land in the other's folder. So the atomic writer asks here before every
// write: a target inside the data folder is written through the locked folder's own descriptor,
// wherever the folder is now, and not at all while it isn't at its path. The watch of the folder
// (core/data_folder_lock.h) says when it goes and comes back; each write also looks for itself,
// so a move nothing reported (a moved parent, no inotify) stops writes at once.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "support/result.h"

namespace caldrow {

enum class DataFolderState {
    held,  // at its path and locked by this process
    away,  // moved or deleted; nothing is saved until it is back at its path
    lost,  // another Caldrow locked a new folder at the path; this one saves nothing ever again
};

// Guards writes into `data_dir` from now on: `folder` is the locked folder's descriptor, which
// the guard keeps its own copy of. Until this is called (a start that runs without the lock, a
// test), writes go by path as they always did.
void guard_data_folder_writes(int folder, const std::filesystem::path& data_dir);
// Stops guarding (for tests).
void stop_guarding_data_folder_writes();

// What the watch found. `lost` is final.
void set_data_folder_state(DataFolderState state);
DataFolderState data_folder_state();

// Where a write of `path` goes: a path relative to `at` (a descriptor, or AT_FDCWD for a target
// outside the data folder or when nothing is guarded). Refuses while the guarded folder is not
// at its path, with the sentence of data_folder_refusal.
struct WriteTarget {
    int at;
    std::string path;                        // relative to `at`; never empty
    std::shared_ptr<const void> keep_alive;  // keeps `at` open for as long as the target is used
};
Result<WriteTarget> data_folder_write_target(const std::filesystem::path& path);

// For what is done by path in the data folder (folders made, moved or removed): whether `path`
// may be written now, with the refusal of data_folder_write_target.
Result<void> data_folder_writable(const std::filesystem::path& path);

// A path that names `path` in the locked folder wherever the folder is moved, for a program that
// can only be given paths (the web view's engine, which writes from processes of its own): it goes
// through this process's descriptor of the folder, so it never names a new folder made at the data
// folder's path. Outside the data folder, or while nothing is guarded, it is `path` itself.
std::filesystem::path data_folder_lasting_path(const std::filesystem::path& path);
// For the program that replaces this one: the descriptor those paths go through becomes /dev/null,
// kept open across exec, so that they name nothing there and no other file of it takes their place.
void end_data_folder_lasting_paths();

// "Caldrow's data folder {path} was moved or deleted while Caldrow ran, so nothing is saved until
// it is back there", or for `lost` that another Caldrow took it over.
Error data_folder_refusal(DataFolderState state, const std::filesystem::path& data_dir);

// The window's notice of a change, the same for every store: what happened and what happens next.
struct DataFolderNotice {
    std::string title;
    std::string body;
};
// `now_at`: where the moved folder is now, when known; none when it was deleted.
DataFolderNotice data_folder_notice(DataFolderState state, const std::filesystem::path& data_dir,
                                    const std::optional<std::filesystem::path>& now_at);

}  // namespace caldrow
