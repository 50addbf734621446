#pragma once
// The shape of the generated asset table (see cmake/embed_assets.cpp).

#include <cstddef>
#include <cstdint>

namespace caldrow {

struct AssetEntry {
    const char* key;
    const char* data;  // brotli-compressed bytes
    std::size_t size;
    std::size_t raw_size;
};

struct AssetTableData {
    const AssetEntry* entries;
    std::size_t count;
    const short* slots;  // entry index per slot, -1 for an empty slot
    std::size_t slot_count;  // a power of two
    std::uint64_t seed;
};

namespace generated {
extern const AssetTableData kAssetTable;
}

}  // namespace caldrow
