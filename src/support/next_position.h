#pragma once
// Where a new record goes in a list the user orders: after every record there is.

#include <algorithm>
#include <cstdint>
#include <optional>

namespace caldrow {

// One past the largest `position` of the records (a map from id to a record with a position),
// or 1 for the first record.
template <class Records>
std::int64_t next_position(const Records& records) {
    std::optional<std::int64_t> largest;
    for (const auto& [id, record] : records) largest = std::max(largest.value_or(record.position), record.position);
    return largest ? *largest + 1 : 1;
}

}  // namespace caldrow
