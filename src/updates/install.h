#pragma once
// Installing a downloaded release: the archive is checked against the release key, unpacked
// whole into a staging folder beside the installed program, checked to hold the offered version,
// and only then moved over the installed program. Any failure leaves the installed program as
// it was.

#include <filesystem>
#include <string>
#include <string_view>

#include "support/result.h"

namespace caldrow {

// The archive (a gzip-compressed tar) holds "caldrow", the program, and "VERSION", its version.
Result<void> install_release(std::string_view archive, std::string_view signature_b64, std::string_view public_key_b64,
                             std::string_view version, const std::filesystem::path& install_path);

}  // namespace caldrow
