#include "support/json_file.h"

#include <nlohmann/json.hpp>

#include "support/read_file.h"

namespace caldrow {

Json read_json_value(const std::filesystem::path& path) {
    auto text = read_file(path);
    if (!text) return nullptr;
    Json value = Json::parse(*text, nullptr, false);
    if (value.is_discarded()) return nullptr;
    return value;
}

}  // namespace caldrow
