#pragma once
// The hash of the embedded asset table. Shared by the build-time generator, which searches a
// seed that gives every key its own slot, and by the lookup at run time.

#include <cstdint>
#include <string_view>

namespace caldrow {

constexpr std::uint64_t asset_key_hash(std::string_view key, std::uint64_t seed) {
    std::uint64_t h = 0xcbf29ce484222325ULL ^ (seed * 0x9e3779b97f4a7c15ULL);
    for (unsigned char c : key) {
        h ^= c;
        h *= 0x100000001b3ULL;
    }
    h ^= h >> 33;
    h *= 0xff51afd7ed558ccdULL;
    h ^= h >> 33;
    return h;
}

}  // namespace caldrow
