#pragma once

#include <webkit2/webkit2.h>

#include <string>
#include <vector>

namespace caldrow {

class AssetTable;

// Serves caldrow://localhost/<key> from the asset table: HTML with the content-security policy
// and a fresh nonce, every response with its Content-Type inside the headers.
void register_asset_scheme(WebKitWebContext* context, const AssetTable& assets,
                           std::vector<std::string> script_hashes);

}  // namespace caldrow
