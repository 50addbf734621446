#pragma once
// A folder the system itself refuses to write: a forked child with a mount namespace of its own
// sees `folder` as a read-only bind mount of itself, or as a small empty disk, so a test meets the
// real EROFS or ENOSPC (chmod stops nobody who runs as root). The body runs in that child and
// hands back a text; the parent's view of the folder never changes.

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace caldrow::testing {

// What `body` answered, or none when this machine gives no mount namespace (the test skips).
// A body that doesn't return (a crash) answers "child ended without an answer".
std::optional<std::string> in_read_only_folder(const std::filesystem::path& folder,
                                               const std::function<std::string()>& body);

// The same with `folder` replaced by an empty disk of `bytes` bytes.
std::optional<std::string> on_full_disk(const std::filesystem::path& folder, std::size_t bytes,
                                        const std::function<std::string()>& body);

}  // namespace caldrow::testing
