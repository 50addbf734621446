#pragma once
// The desktop's opener: hands a file or folder to its default application, or shows it in the
// file manager. It never launches a program: executable files and desktop launchers are
// refused, so a path found in terminal output can't start anything.

#include <filesystem>
#include <sys/stat.h>

#include "support/result.h"

namespace caldrow {

// True for what the desktop would run rather than show: a regular file with any execute bit,
// or a file whose name ends in ".desktop" (any letter case). Folders are never launchable.
bool is_launchable_file(const std::filesystem::path& path, const struct stat& st);

// Opens `path` (absolute) with its default application. Refuses launchable files.
Result<void> open_with_default_app(const std::filesystem::path& path);

// Shows `path` in the file manager (org.freedesktop.FileManager1.ShowItems); without a file
// manager service, opens the folder that holds it.
Result<void> reveal_in_file_manager(const std::filesystem::path& path);

}  // namespace caldrow
