#pragma once
// Semantic versions: MAJOR.MINOR.PATCH, an optional pre-release after "-" and build metadata
// after "+", ordered as semantic versioning orders them (build metadata ignored).

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace caldrow {

struct SemVer {
    std::uint64_t major = 0, minor = 0, patch = 0;
    std::vector<std::string> pre;  // dot-separated pre-release identifiers

    std::strong_ordering operator<=>(const SemVer& other) const;
    bool operator==(const SemVer& other) const { return (*this <=> other) == 0; }
};

// A leading "v" is accepted, as release feeds often write it.
std::optional<SemVer> parse_semver(std::string_view text);

}  // namespace caldrow
