#pragma once
// Minisign signatures (Ed25519 over the file, or over its BLAKE2b-512 hash for "ED"), checked
// with libsodium. Both the file signature and the global signature over the trusted comment
// must hold.

#include <string>
#include <string_view>

#include "support/result.h"

namespace caldrow {

// `public_key_b64`: Base64 of the two-line public-key text (comment line, key line).
// `signature_b64`: Base64 of the four-line signature file. Answers the trusted comment.
Result<std::string> minisign_verify(std::string_view data, std::string_view public_key_b64,
                                    std::string_view signature_b64);

}  // namespace caldrow
