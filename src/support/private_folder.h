#pragma once
// A folder for this user's short-lived files (sockets, downloads) that no other user can enter
// or plant anything in. Its name in the shared temporary folder is one anybody can guess, so it
// is used only once it is checked to be a real folder of this user's that nobody else can enter:
// one another user made first, or a link, is refused, never followed or taken over.

#include <filesystem>
#include <string_view>

#include "support/result.h"

namespace caldrow {

// `name` inside $XDG_RUNTIME_DIR when that is a private folder of this user; else "<name>-<uid>"
// in the temporary folder ($TMPDIR, else /tmp), the same at every start, so what a session left
// there (a tmux server's socket) is found again. Created 0700 when missing and checked without
// following a link; a sentence that names the folder when it isn't ours alone.
Result<std::filesystem::path> private_folder(std::string_view name);

// `dir` itself, made 0700 when missing, when it is a folder (not a link) of this user's that
// nobody else can enter; else a sentence naming it and what is wrong.
Result<std::filesystem::path> private_folder_at(const std::filesystem::path& dir);

// Whether `dir` is a folder (not a link) of this user that nobody else can enter.
bool is_private_folder(const std::filesystem::path& dir);

}  // namespace caldrow
