#pragma once
// Turning a folder typed by the user into an absolute path.

#include <filesystem>
#include <string_view>

#include "support/result.h"

namespace caldrow {

// Trims white space; "~" alone becomes the home folder and "~/rest" the home folder joined with
// the rest ("no home dir" when none is known); anything else (including "~name") is taken as it
// is. The result must begin with "/", else "not an absolute path: <trimmed text>". Touches no file.
Result<std::filesystem::path> expand_tilde(std::string_view text);

}  // namespace caldrow
