#pragma once
// Handing a one-hunk patch to git apply: on the index, the working tree, or both with the index
// put back when the working tree refuses.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "support/result.h"

namespace caldrow {

// git apply in `folder` with `extra`, the patch on standard input.
Result<void> apply_patch(const std::string& folder, const std::string& patch, const std::vector<std::string>& extra);
// Forward or reversed; on the working tree, or on index and working tree together.
Result<void> apply_hunk(const std::string& folder, const std::string& patch, bool forward, bool index_too);
// The size of the file's staged content; none when the index has no entry for it.
Result<std::optional<std::uint64_t>> staged_blob_size(const std::string& folder, const std::string& path);

}  // namespace caldrow
