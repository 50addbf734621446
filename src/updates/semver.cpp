/*
 * Parses version text into a SemVer and orders two of them. parse_semver cuts the text from the
 * right, first the build metadata, then the pre-release, so that what stays must be the three core
 * numbers; a bad piece rejects the whole text. The comparison leans on those checks, because it
 * compares numeric identifiers as text and expects no leading zeros.
 */
#include "updates/semver.h"

#include <algorithm>
#include <charconv>
#include <tuple>

namespace caldrow {
namespace {

bool all_digits(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Rejects leading zeros and values beyond 64 bits: "0" gives 0, while "01", an empty text and
// "18446744073709551616" give nothing.
std::optional<std::uint64_t> number(std::string_view s) {
    if (!all_digits(s) || (s.size() > 1 && s[0] == '0')) return std::nullopt;
    std::uint64_t n = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
    if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
    return n;
}

// Keeps empty parts, so "1..2" gives three parts and an empty text gives one empty part, which the
// callers then reject. The views point into the input.
std::vector<std::string_view> split(std::string_view s, char sep) {
    std::vector<std::string_view> parts;
    std::size_t pos = 0;
    for (;;) {
        const std::size_t end = s.find(sep, pos);
        parts.push_back(s.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos));
        if (end == std::string_view::npos) return parts;
        pos = end + 1;
    }
}

bool identifier_ok(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
    });
}

}  // namespace

std::strong_ordering SemVer::operator<=>(const SemVer& other) const {
    if (auto c = std::tie(major, minor, patch) <=> std::tie(other.major, other.minor, other.patch); c != 0) return c;
    // A release is greater than any of its pre-releases.
    if (pre.empty() != other.pre.empty()) return pre.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
    for (std::size_t i = 0; i < std::min(pre.size(), other.pre.size()); ++i) {
        const bool a_num = all_digits(pre[i]), b_num = all_digits(other.pre[i]);
        // The longer number is the larger, so rc.10 beats rc.9 by length alone; equal lengths
        // compare digit by digit, with no conversion that could overflow.
        if (a_num && b_num) {
            if (auto c = pre[i].size() <=> other.pre[i].size(); c != 0) return c;  // no leading zeros
            if (auto c = pre[i] <=> other.pre[i]; c != 0) return c;
        } else if (a_num != b_num) {
            return a_num ? std::strong_ordering::less : std::strong_ordering::greater;
        } else if (auto c = pre[i] <=> other.pre[i]; c != 0) {
            return c;
        }
    }
    // The shared identifiers are all equal here, so the longer list wins: 1.0.0-rc is below
    // 1.0.0-rc.1.
    return pre.size() <=> other.pre.size();
}

std::optional<SemVer> parse_semver(std::string_view text) {
    if (text.starts_with('v')) text.remove_prefix(1);
    // Metadata must go first because it may hold a dash: in 1.2.3+a-b the dash starts no
    // pre-release.
    if (const auto plus = text.find('+'); plus != std::string_view::npos) {
        for (auto part : split(text.substr(plus + 1), '.')) {
            if (!identifier_ok(part)) return std::nullopt;
        }
        text = text.substr(0, plus);
    }
    SemVer out;
    if (const auto dash = text.find('-'); dash != std::string_view::npos) {
        for (auto part : split(text.substr(dash + 1), '.')) {
            if (!identifier_ok(part) || (all_digits(part) && !number(part))) return std::nullopt;
            out.pre.emplace_back(part);
        }
        text = text.substr(0, dash);
    }
    auto core = split(text, '.');
    if (core.size() != 3) return std::nullopt;
    auto major = number(core[0]), minor = number(core[1]), patch = number(core[2]);
    if (!major || !minor || !patch) return std::nullopt;
    out.major = *major;
    out.minor = *minor;
    out.patch = *patch;
    return out;
}

}  // namespace caldrow
