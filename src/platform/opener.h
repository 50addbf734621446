#pragma once
// Opening URLs and files in the desktop's handlers, and revealing files in the file manager.
// Executables and .desktop launchers are never opened: a file the user picked must not run.

#include <filesystem>
#include <string>
#include <string_view>

#include "support/result.h"

namespace caldrow {

// Why `path` must not be handed to the desktop's default handler, or nothing when it may: a
// .desktop launcher, or a regular file with an execute bit.
Result<void> check_openable(const std::filesystem::path& path);

// Opens an address in its default handler (the caller has checked its scope).
Result<void> open_url(const std::string& url);

// Opens a file or folder in its default handler, after check_openable.
Result<void> open_path(const std::filesystem::path& path);

// Shows the item in the file manager (org.freedesktop.FileManager1.ShowItems), else opens
// the folder that holds it.
Result<void> reveal_item(const std::filesystem::path& path);

}  // namespace caldrow
