#pragma once
// Quiet questions about a path, links followed: a path that can't be looked at answers false.

#include <filesystem>

namespace caldrow {

bool exists_following_links(const std::filesystem::path& path);
bool is_folder(const std::filesystem::path& path);

}  // namespace caldrow
