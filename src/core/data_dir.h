#pragma once
// The data folder and the user's home folder.

#include <filesystem>

namespace caldrow {

// The user's home folder: HOME when set and not empty, else the home directory of the
// process's user in the user database; empty when neither exists.
std::filesystem::path home_dir();
// The home directory of the process's user in the user database, whatever HOME says; empty
// when there is none.
std::filesystem::path account_home_dir();

// "Library/Application Support/Caldrow" under the home folder, or the relative folder
// "Caldrow" when there is no home folder. Computed on every call; creates nothing.
std::filesystem::path app_data_dir();

// The web view's own folder in the data folder: the page's storage, the engine's caches.
inline constexpr const char* kWebViewFolder = "webview";
std::filesystem::path web_view_dir();

}  // namespace caldrow
