/*
 * Turns a typed query into literal matchers and a byte-level prefilter, then builds the passage
 * shown for a text that matches. SearchQuery::parse splits the query into terms, compiles one RE2
 * matcher for each and gives the longest plain run among them to a FragmentFinder. That finder
 * works on raw, still encoded lines, while SearchQuery::match works on decoded text with its
 * whitespace collapsed. Positions are bytes while matching, characters while cutting the passage
 * and UTF-16 units in the marks handed out.
 */
#include "chat_search/query.h"

#include <immintrin.h>

#include <algorithm>
#include <cstring>

#include <re2/re2.h>

#include "support/text.h"

namespace caldrow {
namespace {

// JSON text may hold these as escapes, so their raw bytes can differ from the decoded character; a
// fragment containing one could miss a line that matches.
constexpr std::string_view kEscapable = "\"&'/<>\\";

char lower_ascii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }
bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// How common a byte is in transcripts (lower is rarer): JSON punctuation, spaces and the
// frequent English letters come first to mind.
int commonness(char c) {
    // The place in this list is the score: a space gets 27, 'e' 25, '.' 1, and a byte not listed
    // 0.
    static constexpr std::string_view frequent = " \"etaoinsrhldcu:,{}mfpgwyb.";
    auto at = frequent.find(lower_ascii(c));
    return at == std::string_view::npos ? 0 : static_cast<int>(frequent.size() - at);
}

// Decodes the scalar value at text[i] of valid UTF-8 and its length.
std::pair<char32_t, std::size_t> scalar_at(std::string_view text, std::size_t i) {
    const auto lead = static_cast<unsigned char>(text[i]);
    const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    // The shift leaves only the payload bits of the lead byte. For C3 A9 the length is 2, the mask
    // 0x1F and the lead gives 3; the next byte makes it (3 << 6) | 0x29 = 0xE9.
    char32_t cp = length == 1 ? lead : lead & (0x7F >> length);
    for (std::size_t k = 1; k < length && i + k < text.size(); ++k) {
        cp = (cp << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    }
    return {cp, length};
}

// Byte offsets of the scalar values of `text`, with text.size() at the end.
std::vector<std::size_t> scalar_offsets(std::string_view text) {
    std::vector<std::size_t> out;
    for (std::size_t i = 0; i < text.size(); i += scalar_at(text, i).second) out.push_back(i);
    // The closing entry lets a caller use the character count itself as an end index.
    out.push_back(text.size());
    return out;
}

std::size_t utf16_units(std::string_view text) {
    std::size_t units = 0;
    for (std::size_t i = 0; i < text.size();) {
        auto [cp, length] = scalar_at(text, i);
        // Values above 0xFFFF take a surrogate pair in UTF-16.
        units += cp > 0xFFFF ? 2 : 1;
        i += length;
    }
    return units;
}

}  // namespace

// Lowers the fragment, then picks its rarest byte as the probe, the earliest one on a tie. For
// "search" the scores are 19, 25, 23, 18, 14 and 17, so the probe is the 'c' at index 4.
FragmentFinder::FragmentFinder(std::string fragment) : lower_(std::move(fragment)) {
    for (char& c : lower_) c = lower_ascii(c);
    for (std::size_t i = 1; i < lower_.size(); ++i) {
        if (commonness(lower_[i]) < commonness(lower_[probe_])) probe_ = i;
    }
}

namespace {

// The first position in [from, last] holding `a` or `b`, 32 bytes at a time.
__attribute__((target("avx2"))) std::size_t scan_avx2(const char* data, std::size_t from, std::size_t last, char a,
                                                       char b) {
    const __m256i va = _mm256_set1_epi8(a);
    const __m256i vb = _mm256_set1_epi8(b);
    std::size_t i = from;
    // `last` is inclusive, so a block is loaded only when its 32 bytes end at or before it; the
    // loop below takes the remainder byte by byte.
    for (; i + 32 <= last + 1; i += 32) {
        const __m256i chunk = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + i));
        const unsigned mask = static_cast<unsigned>(
            _mm256_movemask_epi8(_mm256_or_si256(_mm256_cmpeq_epi8(chunk, va), _mm256_cmpeq_epi8(chunk, vb))));
        // Bit k of the mask stands for byte i + k, so the lowest set bit is the first hit.
        if (mask) return i + static_cast<std::size_t>(__builtin_ctz(mask));
    }
    for (; i <= last; ++i) {
        if (data[i] == a || data[i] == b) return i;
    }
    return std::string_view::npos;
}

// The same search 16 bytes at a time, for processors without AVX2.
std::size_t scan_sse2(const char* data, std::size_t from, std::size_t last, char a, char b) {
    const __m128i va = _mm_set1_epi8(a);
    const __m128i vb = _mm_set1_epi8(b);
    std::size_t i = from;
    for (; i + 16 <= last + 1; i += 16) {
        const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i));
        const unsigned mask =
            static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(chunk, va), _mm_cmpeq_epi8(chunk, vb))));
        if (mask) return i + static_cast<std::size_t>(__builtin_ctz(mask));
    }
    for (; i <= last; ++i) {
        if (data[i] == a || data[i] == b) return i;
    }
    return std::string_view::npos;
}

// Asked once at start-up; scan_avx2 may run only where this is true, as its instructions fault
// elsewhere.
const bool kHasAvx2 = __builtin_cpu_supports("avx2");

}  // namespace

// Jumps from one probe byte to the next and compares the whole fragment around each, so most
// positions are passed over without a full comparison.
std::size_t FragmentFinder::find(std::string_view bytes, std::size_t from) const {
    const std::size_t n = lower_.size();
    // The size test comes first because bytes.size() - n would wrap around for a shorter input.
    if (bytes.size() < n || from > bytes.size() - n) return std::string_view::npos;
    const char probe = lower_[probe_];
    const char other = is_letter(probe) ? static_cast<char>(probe - 32) : probe;
    // With 10 bytes, a fragment of 6 and the probe at 4, last is 8: the fragment then starts at 4
    // and ends exactly at 10.
    const std::size_t last = bytes.size() - (n - probe_);  // the last position the probe may take
    for (std::size_t i = from + probe_; i <= last;) {
        const std::size_t at = kHasAvx2 ? scan_avx2(bytes.data(), i, last, probe, other)
                                        : scan_sse2(bytes.data(), i, last, probe, other);
        if (at == std::string_view::npos) break;
        const std::size_t start = at - probe_;
        std::size_t k = 0;
        while (k < n && lower_ascii(bytes[start + k]) == lower_[k]) ++k;
        if (k == n) return start;
        i = at + 1;
    }
    return std::string_view::npos;
}

std::optional<std::string> longest_plain_fragment(const std::vector<std::string>& terms) {
    std::string best;
    for (const auto& term : terms) {
        std::string run;
        auto close = [&] {
            // Using >= lets a later run of equal length replace the earlier one.
            if (run.size() >= best.size() && !run.empty()) best = run;
            run.clear();
        };
        for (char c : term) {
            const bool plain = c >= '!' && c <= '~' && kEscapable.find(c) == std::string_view::npos;
            if (plain) run += c;
            else close();
        }
        // A run that reaches the end of its term has no breaking character after it, and runs must
        // not join across terms.
        close();
    }
    if (best.size() < 2) return std::nullopt;
    return best;
}

// These members are defined here because the header only forward-declares RE2, and destroying the
// unique_ptrs needs the complete type.
SearchQuery::~SearchQuery() = default;
SearchQuery::SearchQuery(SearchQuery&&) noexcept = default;
SearchQuery& SearchQuery::operator=(SearchQuery&&) noexcept = default;

std::optional<SearchQuery> SearchQuery::parse(std::string_view raw) {
    const std::string trimmed(trim_unicode(utf8_lossy(raw)));
    const std::size_t length = utf8_length(trimmed);
    if (length < 2 || length > 200) return std::nullopt;
    SearchQuery query;
    const std::string words = collapse_whitespace(trimmed);
    std::size_t start = 0;
    // Words after the eighth distinct term are ignored; duplicates don't count towards the eight.
    while (start < words.size() && query.terms_.size() < 8) {
        std::size_t end = words.find(' ', start);
        if (end == std::string::npos) end = words.size();
        std::string word = words.substr(start, end - start);
        start = end + 1;
        re2::RE2::Options options;
        options.set_case_sensitive(false);
        // QuoteMeta makes characters such as '.' or '*' match only themselves.
        auto matcher = std::make_unique<re2::RE2>(re2::RE2::QuoteMeta(word), options);
        if (!matcher->ok()) return std::nullopt;
        bool duplicate = false;
        for (const auto& earlier : query.matchers_) duplicate = duplicate || re2::RE2::FullMatch(word, *earlier);
        // A word equal to an earlier one but for letter case adds nothing.
        if (duplicate) continue;
        query.terms_.push_back(word);
        query.matchers_.push_back(std::move(matcher));
    }
    // Without a fragment, scan_lines hands on every line and the matchers alone decide.
    if (auto fragment = longest_plain_fragment(query.terms_)) query.fragment_.emplace(*fragment);
    return query;
}

std::optional<MatchSnippet> SearchQuery::match(std::string_view text) const {
    // Becomes the earliest byte where a term's first match starts; the passage is placed around
    // it.
    std::size_t anchor = text.size();
    for (const auto& matcher : matchers_) {
        re2::StringPiece found;
        if (!matcher->Match(text, 0, text.size(), re2::RE2::UNANCHORED, &found, 1)) return std::nullopt;
        // `found` points into `text`, so the pointer difference is the byte offset.
        anchor = std::min(anchor, static_cast<std::size_t>(found.data() - text.data()));
    }
    const auto offsets = scalar_offsets(text);  // offsets[k] = byte offset of character k
    const std::size_t chars = offsets.size() - 1;
    const std::size_t anchor_char = static_cast<std::size_t>(std::lower_bound(offsets.begin(), offsets.end(), anchor) - offsets.begin());
    std::size_t start_char = 0;
    // Keeps up to 48 characters before the anchor, moving forward to a word start where it can.
    // For an anchor at 100 the search begins at 52: a space at 55 gives a start of 56, no space
    // gives 52.
    if (anchor_char > 48) {
        const std::size_t back = anchor_char - 48;
        std::size_t space = std::string_view::npos;
        for (std::size_t k = back; k < anchor_char; ++k) {
            if (text[offsets[k]] == ' ') {
                space = k;
                break;
            }
        }
        start_char = space == std::string_view::npos ? back : space + 1;
    }
    const std::size_t end_char = std::min(chars, start_char + 180);
    const std::size_t begin = offsets[start_char];
    const std::size_t end = offsets[end_char];
    const std::string_view window = text.substr(begin, end - begin);

    MatchSnippet out;
    const bool lead = start_char != 0;
    if (lead) out.text = "\u2026";
    out.text.append(window);
    if (end_char < chars) out.text += "\u2026";

    // Terms are matched again inside the window, so an occurrence outside it or cut by its edge
    // gets no mark.
    std::vector<std::pair<std::size_t, std::size_t>> runs;  // byte offsets in the window
    for (const auto& matcher : matchers_) {
        std::size_t pos = 0;
        re2::StringPiece found;
        while (pos <= window.size() && matcher->Match(window, pos, window.size(), re2::RE2::UNANCHORED, &found, 1)) {
            const std::size_t s = static_cast<std::size_t>(found.data() - window.data());
            const std::size_t e = s + found.size();
            runs.emplace_back(s, e);
            // An empty match still moves one byte on, so the loop ends.
            pos = e > s ? e : s + 1;
        }
    }
    std::sort(runs.begin(), runs.end());
    std::vector<std::pair<std::size_t, std::size_t>> merged;
    for (const auto& run : runs) {
        // Sorted runs that overlap or touch become one mark: [0, 3) and [1, 4) give [0, 4).
        if (!merged.empty() && run.first <= merged.back().second) merged.back().second = std::max(merged.back().second, run.second);
        else merged.push_back(run);
    }
    // The leading ellipsis is one UTF-16 unit and pushes each mark along by one. After it, a match
    // behind a four-byte emoji and a space starts at 1 + 2 + 1 = 4.
    const std::size_t shift = lead ? 1 : 0;
    for (const auto& [s, e] : merged) {
        const std::size_t us = shift + utf16_units(window.substr(0, s));
        out.marks.emplace_back(us, us + utf16_units(window.substr(s, e - s)));
    }
    return out;
}

}  // namespace caldrow
