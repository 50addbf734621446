/*
 * Looks up files in the embedded asset table and decompresses them on request, and picks a content
 * type from a key's suffix. get relies on find, which does one hash probe and one key comparison;
 * a missing key and a failed decompression both end as an empty optional.
 */
#include "context/assets.h"

#include <brotli/decode.h>

#include <array>
#include <utility>

#include "context/asset_hash.h"

namespace caldrow {

const AssetEntry* AssetTable::find(std::string_view key) const {
    if (data_.count == 0) return nullptr;
    // The mask replaces a modulo and needs slot_count to be a power of two: with 8 slots the mask
    // is 7, so a hash of 13 lands in slot 5.
    const short index = data_.slots[asset_key_hash(key, data_.seed) & (data_.slot_count - 1)];
    if (index < 0) return nullptr;
    const AssetEntry& entry = data_.entries[index];
    // An unknown key can also hash to a filled slot, so the stored key must match.
    return key == entry.key ? &entry : nullptr;
}

std::optional<std::string> AssetTable::get(std::string_view key) const {
    const AssetEntry* entry = find(key);
    if (!entry) return std::nullopt;
    std::string out(entry->raw_size, '\0');
    // Goes in as the room in the buffer and comes back as the bytes written, checked against
    // raw_size below.
    std::size_t size = out.size();
    const auto result = BrotliDecoderDecompress(
        entry->size, reinterpret_cast<const uint8_t*>(entry->data), &size,
        reinterpret_cast<uint8_t*>(out.data()));
    // The table is built from the same bytes at build time; a failure here is a build defect.
    if (result != BROTLI_DECODER_RESULT_SUCCESS || size != entry->raw_size) return std::nullopt;
    return out;
}

std::vector<std::string_view> AssetTable::keys() const {
    std::vector<std::string_view> out;
    for (std::size_t i = 0; i < data_.count; ++i) out.emplace_back(data_.entries[i].key);
    return out;
}

bool is_html(std::string_view key) { return key.ends_with(".html") || key.ends_with(".htm"); }

std::string_view content_type_for(std::string_view key) {
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 16> types{{
        {".html", "text/html; charset=utf-8"},
        {".htm", "text/html; charset=utf-8"},
        {".js", "text/javascript; charset=utf-8"},
        {".mjs", "text/javascript; charset=utf-8"},
        {".css", "text/css; charset=utf-8"},
        {".json", "application/json"},
        {".woff2", "font/woff2"},
        {".woff", "font/woff"},
        {".ttf", "font/ttf"},
        {".otf", "font/otf"},
        {".webp", "image/webp"},
        {".png", "image/png"},
        {".jpg", "image/jpeg"},
        {".svg", "image/svg+xml"},
        {".ico", "image/x-icon"},
        {".txt", "text/plain; charset=utf-8"},
    }};
    // The comparison is case-sensitive, so a.PNG falls through to plain text.
    for (const auto& [suffix, type] : types) {
        if (key.ends_with(suffix)) return type;
    }
    // Licence texts and other files without a known suffix are plain text.
    return "text/plain; charset=utf-8";
}

}  // namespace caldrow
