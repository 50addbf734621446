#pragma once
// Files the system generates in a workspace home or an agent configuration folder. A generated
// file starts with the marker line "# caldrow-managed-v1" and is rewritten only while that line
// is intact; removing or changing it hands the file to the user. Links are never written through.

#include <filesystem>
#include <string_view>

namespace caldrow {

inline constexpr std::string_view kManagedMarker = "# caldrow-managed-v1";

// Whether `text` starts with the marker line (a trailing CR and surrounding white space allowed).
bool is_managed_text(std::string_view text);

// Writes `text` (mode 0600) unless the user has taken the file over; every failure is ignored.
void write_managed_file(const std::filesystem::path& path, std::string_view text);

// Makes `target` a symbolic link to `source` when the source exists and the target does not;
// with `replace_empty_dir` an empty folder at the target gives way to the link. Failures ignored.
void link_if_missing(const std::filesystem::path& source, const std::filesystem::path& target,
                     bool replace_empty_dir);

}  // namespace caldrow
