# Precompiled headers. Most of a translation unit's compile time went into re-parsing the same
# large, stable headers (nlohmann/json, fmt, GoogleTest, the standard library); with these lists
# each is parsed once per precompiled header instead of once per source file. Only headers from
# outside the project belong here, and support/json_instances.h, which keeps the JSON type from
# being compiled again in every file: any other project header would rebuild everything on each
# edit.
#
# A precompiled header is only used by a compile whose flags and definitions match the one that
# built it; CMake adds -Winvalid-pch, so a mismatch shows as a warning rather than a slow build.

set(CALDROW_PCH_CORE
  <algorithm> <array> <atomic> <charconv> <chrono> <condition_variable> <cstddef> <cstdint>
  <cstdio> <cstdlib> <cstring> <deque> <exception> <expected> <filesystem> <fstream> <functional>
  <future> <iterator> <limits> <map> <memory> <mutex> <optional> <regex> <set> <string>
  <string_view> <system_error> <thread> <type_traits> <utility> <vector>
  <fmt/core.h> <nlohmann/json.hpp> <support/json_instances.h>)
set(CALDROW_PCH_SHELL ${CALDROW_PCH_CORE} <gtk/gtk.h> <webkit2/webkit2.h>)
set(CALDROW_PCH_TESTS ${CALDROW_PCH_CORE} <gtest/gtest.h> <gmock/gmock.h>)
