#pragma once
// Reading a JSON file that belongs to another program: anything that goes wrong reads as null.

#include <filesystem>

#include "support/json.h"

namespace caldrow {

Json read_json_value(const std::filesystem::path& path);

}  // namespace caldrow
