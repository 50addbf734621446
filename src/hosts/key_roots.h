#pragma once
// Which key files may be used: only those in Caldrow's own key folder or in ~/.ssh.

#include <filesystem>
#include <string_view>
#include <vector>

#include "support/result.h"

namespace caldrow {

// "<data folder>/keys", then "<home>/.ssh" when the home folder is known.
std::vector<std::filesystem::path> allowed_key_roots();

// Whether `path`, links followed, lies inside one of the allowed folders.
bool within_key_roots(const std::filesystem::path& path);

// The resolved path of the private key (or, with `public_key`, its ".pub" file) named by
// `path`, when it is a regular file inside one of the allowed folders; else the sentence.
Result<std::filesystem::path> check_identity_file(std::string_view path, bool public_key);

}  // namespace caldrow
