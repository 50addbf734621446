#pragma once
// A transcript search query: its terms (literal, case-insensitive with Unicode case folding),
// the byte prefilter of its longest plain fragment, and the passage a matching text shows.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace re2 {
class RE2;
}

namespace caldrow {

// Finds an ASCII fragment in raw bytes, ignoring the case of ASCII letters only.
class FragmentFinder {
public:
    explicit FragmentFinder(std::string fragment);
    // The offset of the first occurrence at or after `from`, or npos.
    std::size_t find(std::string_view bytes, std::size_t from = 0) const;
    const std::string& fragment() const { return lower_; }

private:
    std::string lower_;
    std::size_t probe_ = 0;  // the byte looked for first
};

struct MatchSnippet {
    std::string text;
    std::vector<std::pair<std::size_t, std::size_t>> marks;  // UTF-16 offsets [start, end)
};

class SearchQuery {
public:
    // Nothing for a query outside 2..200 characters after trimming or a matcher that can't be built.
    static std::optional<SearchQuery> parse(std::string_view query);
    ~SearchQuery();
    SearchQuery(SearchQuery&&) noexcept;
    SearchQuery& operator=(SearchQuery&&) noexcept;

    const std::vector<std::string>& terms() const { return terms_; }
    const std::optional<FragmentFinder>& fragment() const { return fragment_; }
    // The passage of a normalised text when every term occurs in it.
    std::optional<MatchSnippet> match(std::string_view text) const;

private:
    SearchQuery() = default;
    std::vector<std::string> terms_;
    std::vector<std::unique_ptr<re2::RE2>> matchers_;
    std::optional<FragmentFinder> fragment_;
};

// The longest run of printable ASCII other than " & ' / < > \ over the terms (the last of equal
// length); nothing when it is shorter than 2.
std::optional<std::string> longest_plain_fragment(const std::vector<std::string>& terms);

}  // namespace caldrow
