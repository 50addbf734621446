// Build-time tool: brotli-compresses every file of the built page into a generated C++ source
// holding the asset table (a perfect-hash table keyed by "/<path>").
//
//     caldrow_embed_assets <page folder> <output .cpp>

#include <brotli/encode.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "context/asset_hash.h"

namespace fs = std::filesystem;

namespace {

struct Asset {
    std::string key;
    std::string compressed;
    std::size_t raw_size = 0;
};

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string compress(const std::string& raw) {
    std::string out(BrotliEncoderMaxCompressedSize(raw.size()) + 64, '\0');
    std::size_t size = out.size();
    if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC,
                               raw.size(), reinterpret_cast<const uint8_t*>(raw.data()), &size,
                               reinterpret_cast<uint8_t*>(out.data()))) {
        throw std::runtime_error("brotli compression failed");
    }
    out.resize(size);
    return out;
}

// Octal escapes never swallow the character after them, unlike hex ones.
void write_literal(std::ostream& out, const std::string& bytes) {
    static const char* digits = "01234567";
    std::string line;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i % 96 == 0) {
            if (i) out << "\"\n";
            out << "    \"";
        }
        const auto c = static_cast<unsigned char>(bytes[i]);
        out << '\\' << digits[(c >> 6) & 7] << digits[(c >> 3) & 7] << digits[c & 7];
    }
    out << (bytes.empty() ? "    \"\"" : "\"");
}

std::string c_string_literal(const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: caldrow_embed_assets <page folder> <output .cpp>\n";
        return 2;
    }
    const fs::path root = argv[1];
    std::vector<Asset> assets;
    try {
        for (const auto& entry : fs::recursive_directory_iterator(root)) {
            if (!entry.is_regular_file()) continue;
            Asset asset;
            asset.key = "/" + fs::relative(entry.path(), root).generic_string();
            const std::string raw = read_file(entry.path());
            asset.raw_size = raw.size();
            asset.compressed = compress(raw);
            assets.push_back(std::move(asset));
        }
    } catch (const std::exception& e) {
        std::cerr << "caldrow: embed assets: " << e.what() << "\n";
        return 1;
    }
    std::sort(assets.begin(), assets.end(), [](const Asset& a, const Asset& b) { return a.key < b.key; });

    // The smallest power-of-two table at least twice the key count, and the first seed that
    // puts every key in a slot of its own.
    std::size_t slots = 1;
    while (slots < assets.size() * 2) slots <<= 1;
    std::uint64_t seed = 0;
    std::vector<int> table;
    for (;; ++seed) {
        table.assign(slots, -1);
        bool clash = false;
        for (std::size_t i = 0; i < assets.size() && !clash; ++i) {
            auto slot = caldrow::asset_key_hash(assets[i].key, seed) & (slots - 1);
            if (table[slot] >= 0) clash = true;
            else table[slot] = static_cast<int>(i);
        }
        if (!clash) break;
    }

    std::ostringstream out;
    out << "// Generated at build time from the built page. Do not edit.\n"
           "#include \"context/asset_table_data.h\"\n\n"
           "namespace caldrow::generated {\nnamespace {\n";
    for (std::size_t i = 0; i < assets.size(); ++i) {
        out << "// " << assets[i].key << "\nconstexpr char kData" << i << "[] =\n";
        write_literal(out, assets[i].compressed);
        out << ";\n";
    }
    out << "constexpr AssetEntry kEntries[] = {\n";
    for (std::size_t i = 0; i < assets.size(); ++i) {
        out << "    {" << c_string_literal(assets[i].key) << ", kData" << i << ", " << assets[i].compressed.size()
            << ", " << assets[i].raw_size << "},\n";
    }
    if (assets.empty()) out << "    {\"\", nullptr, 0, 0},\n";
    out << "};\nconstexpr short kSlots[] = {";
    for (std::size_t i = 0; i < table.size(); ++i) out << (i ? ", " : "") << table[i];
    out << "};\n}  // namespace\n\n"
           "const AssetTableData kAssetTable{kEntries, " << assets.size() << ", kSlots, " << slots
        << ", " << seed << "ULL};\n\n}  // namespace caldrow::generated\n";

    // Rewrite only on change, so an unchanged page recompiles nothing.
    const std::string text = out.str();
    const fs::path target = argv[2];
    if (fs::exists(target) && read_file(target) == text) return 0;
    std::ofstream file(target, std::ios::binary | std::ios::trunc);
    file << text;
    return file ? 0 : 1;
}
