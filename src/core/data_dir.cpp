/*
 * Derives the application's folders from the user's home, looked up afresh on each call, so a
 * changed HOME moves later answers.
 */
#include "core/data_dir.h"

#include <cstdlib>
#include <cerrno>
#include <pwd.h>
#include <unistd.h>
#include <vector>

namespace caldrow {

std::filesystem::path home_dir() {
    if (const char* home = std::getenv("HOME"); home && *home) return home;
    return account_home_dir();
}

std::filesystem::path account_home_dir() {
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf answers -1 when it knows no limit; 16384 is then a first guess, doubled below while
    // the entry doesn't fit.
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    while (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == ERANGE) {
        buffer.resize(buffer.size() * 2);
    }
    // pw_dir points into buffer, so the returned path takes its own copy.
    if (found && found->pw_dir && *found->pw_dir) return found->pw_dir;
    return {};
}

std::filesystem::path app_data_dir() {
    const std::filesystem::path home = home_dir();
    if (home.empty()) return std::filesystem::path(".") / "Caldrow";
    return home / "Library" / "Application Support" / "Caldrow";
}

std::filesystem::path web_view_dir() { return app_data_dir() / kWebViewFolder; }

}  // namespace caldrow
