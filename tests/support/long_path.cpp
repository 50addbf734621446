#include "support/long_path.h"

#include <climits>
#include <string>

namespace caldrow::testing {

std::filesystem::path folder_too_deep_to_move_aside(const std::filesystem::path& base, std::string_view file_name) {
    // The file's path ends a few bytes under PATH_MAX - 1; the quarantine suffix adds 24.
    const std::size_t limit = PATH_MAX - 1 - 1 - file_name.size() - 4;
    std::filesystem::path folder = base;
    while (folder.native().size() + 202 < limit) folder /= std::string(200, 'd');
    folder /= std::string(limit - folder.native().size() - 1, 'e');
    std::filesystem::create_directories(folder);
    return folder;
}

}  // namespace caldrow::testing
