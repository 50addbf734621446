#pragma once
// Base64 (standard alphabet with padding), SHA-256 and SipHash-1-3.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace caldrow {

std::string base64_encode(std::string_view bytes);
// Appends the Base64 of `bytes` to `out`, for callers that reuse one buffer.
void base64_append(std::string& out, std::string_view bytes);
// The length of the Base64 of `size` bytes.
constexpr std::size_t base64_size(std::size_t size) { return (size + 2) / 3 * 4; }
// Standard alphabet with padding; answers nothing for text that is not valid Base64.
std::optional<std::string> base64_decode(std::string_view text);

std::array<std::uint8_t, 32> sha256(std::string_view bytes);
std::string sha256_hex(std::string_view bytes);

// SipHash-1-3 with the given 128-bit key (k0, k1), as the hashers of the sync payloads use it.
std::uint64_t siphash13(std::string_view bytes, std::uint64_t k0 = 0, std::uint64_t k1 = 0);

std::string hex_lower(const std::uint8_t* bytes, std::size_t size);

}  // namespace caldrow
