#pragma once
// A folder whose path is so long that a file in it can be read and written, but not renamed to a
// longer name next to it: moving a damaged data file aside then fails, even for root.

#include <filesystem>
#include <string_view>

namespace caldrow::testing {

// Creates the folder under `base` so that "<folder>/<file_name>" is just short enough for the
// system while "<that path>.corrupt-YYYYmmdd-HHMMSS" is too long.
std::filesystem::path folder_too_deep_to_move_aside(const std::filesystem::path& base, std::string_view file_name);

}  // namespace caldrow::testing
