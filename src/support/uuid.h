#pragma once
// Random version 4 UUIDs from the system's entropy source.

#include <array>
#include <cstdint>
#include <string>

namespace caldrow {

using UuidBytes = std::array<std::uint8_t, 16>;

// 16 random bytes with the version (4) and RFC 4122 variant bits set.
UuidBytes uuid_v4_bytes();
// "xxxxxxxx-xxxx-4xxx-yxxx-xxxxxxxxxxxx", lower case.
std::string uuid_v4();
// The same 16 bytes as 32 lower-case hexadecimal digits without hyphens.
std::string uuid_v4_simple();
std::string uuid_hyphenated(const UuidBytes& bytes);
std::string uuid_simple(const UuidBytes& bytes);

}  // namespace caldrow
