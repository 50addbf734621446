/*
 * Places the program's data under the user's home, or in a relative "Caldrow" when no home is
 * known.
 */
#include "lib/data_dir.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

namespace caldrow {

std::filesystem::path home_dir() {
    if (const char* home = std::getenv("HOME"); home && *home) return home;
    // Reached when HOME is unset or empty; looks up the real user id.
    if (const passwd* entry = getpwuid(getuid()); entry && entry->pw_dir && *entry->pw_dir) return entry->pw_dir;
    return {};
}

std::filesystem::path app_data_dir() {
    const auto home = home_dir();
    if (home.empty()) return "Caldrow";
    return home / "Library" / "Application Support" / "Caldrow";
}

}  // namespace caldrow
