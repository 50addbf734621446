#pragma once
// The embedded page: every file of the built page, brotli-compressed at build time and
// decompressed only when it is asked for.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "context/asset_table_data.h"

namespace caldrow {

class AssetTable {
public:
    explicit AssetTable(const AssetTableData& data = generated::kAssetTable) : data_(data) {}

    // The decompressed bytes of the asset with exactly this key ("/index.html"), or nothing.
    std::optional<std::string> get(std::string_view key) const;

    bool contains(std::string_view key) const { return find(key) != nullptr; }

    std::vector<std::string_view> keys() const;

private:
    const AssetEntry* find(std::string_view key) const;
    const AssetTableData& data_;
};

// The Content-Type of an asset, from its file name.
std::string_view content_type_for(std::string_view key);

bool is_html(std::string_view key);

}  // namespace caldrow
