#pragma once
// A folder for this user's short-lived files (sockets, downloads) that no other user can enter
// or plant anything in. Never a predictable name in the shared temporary folder: the first user
// to take such a name would own it for everyone else.

#include <filesystem>
#include <string_view>

#include "support/result.h"

namespace caldrow {

// `name` inside $XDG_RUNTIME_DIR when that is a private folder of this user; else a folder made
// fresh with mkdtemp in the temporary folder ("<name>-XXXXXX"), the same one for the rest of the
// process. Created 0700 and checked to be a real folder of this user, private.
Result<std::filesystem::path> private_folder(std::string_view name);

// Whether `dir` is a folder (not a link) of this user that nobody else can enter.
bool is_private_folder(const std::filesystem::path& dir);

}  // namespace caldrow
