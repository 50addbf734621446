#pragma once
// The program's one JSON type is compiled once, in json_instances.cpp, instead of in every source
// file that uses it: about a third of a typical file's compile time. Included by the precompiled
// header, so no source file needs to include it.

#include <nlohmann/json.hpp>

extern template class nlohmann::basic_json<nlohmann::ordered_map>;
extern template class nlohmann::detail::serializer<nlohmann::ordered_json>;
