/*
 * Makes random version 4 UUIDs from the system's entropy and writes them as plain or hyphenated
 * hex. Both text forms start from the same 16 bytes, and a failed entropy read ends the process.
 */
#include "support/uuid.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

#include "support/codec.h"
#include "support/result.h"

namespace caldrow {

UuidBytes uuid_v4_bytes() {
    UuidBytes bytes{};
    if (getentropy(bytes.data(), bytes.size()) != 0) {
        // Without the entropy source there is no safe identifier to hand out.
        std::fprintf(stderr, "caldrow: uuid: the system's entropy source failed: %s\n",
                     os_error_text(errno).c_str());
        std::abort();
    }
    // The high four bits hold the version, 4: FF becomes 4F.
    bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40);
    // The top two bits hold the variant, binary 10: FF becomes BF.
    bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);
    return bytes;
}

std::string uuid_simple(const UuidBytes& bytes) { return hex_lower(bytes.data(), bytes.size()); }

std::string uuid_hyphenated(const UuidBytes& bytes) {
    const std::string hex = uuid_simple(bytes);
    // Groups of 8, 4, 4, 4 and 12 digits.
    return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" + hex.substr(16, 4) + "-" +
           hex.substr(20);
}

std::string uuid_v4() { return uuid_hyphenated(uuid_v4_bytes()); }
std::string uuid_v4_simple() { return uuid_simple(uuid_v4_bytes()); }

}  // namespace caldrow
