/*
 * Checks the line scanner against a simple splitter that works on the whole text in memory. Each
 * sample text is written to a file and scanned with and without a fragment, and the lines and
 * offsets must equal what the splitter finds. A second test stops the scan early, once from the
 * visitor and once from the callback asked between pieces.
 */
#include <gtest/gtest.h>

#include <fcntl.h>

#include <algorithm>
#include <cctype>

#include "chat_search/line_scan.h"
#include "chat_search/query.h"
#include "proc/unique_fd.h"
#include "support/temp_home.h"
#include "support/test_files.h"

namespace caldrow {
namespace {

// The offset is the byte position of the line's start in the file. It takes part in the
// comparison, so a right line at a wrong place fails.
struct Seen {
    std::string line;
    std::size_t offset;
    bool operator==(const Seen&) const = default;
};

// A null fragment asks for every line. Lines arrive as views, so each is copied before it is kept
// beyond the visitor's call.
std::vector<Seen> scan(const std::filesystem::path& path, const FragmentFinder* fragment) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    std::string buffer;
    std::vector<Seen> seen;
    scan_lines(fd.get(), fragment, buffer, [] { return true; }, [&](std::string_view line, std::size_t offset) {
        seen.push_back({std::string(line), offset});
        return true;
    });
    return seen;
}

// Every line the slow way: split at line feeds (a last line without one counts, an empty last
// line doesn't), kept when it holds the fragment in any ASCII letter case.
std::vector<Seen> expected(const std::string& text, const std::string& fragment) {
    auto lower = [](std::string s) {
        // tolower is undefined for negative values, which bytes of UTF-8 text can be when char is
        // signed, hence the cast.
        for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return s;
    };
    std::vector<Seen> out;
    // For "a\n\nb" this gives "a" at 0, an empty line at 2 and "b" at 3. After a final line feed
    // start equals the size, so no empty last line is added.
    for (std::size_t start = 0; start < text.size();) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        if (fragment.empty() || lower(line).find(lower(fragment)) != std::string::npos) out.push_back({line, start});
        start = end + 1;
    }
    return out;
}

TEST(ScanLines, HandsOnTheLinesHoldingTheFragmentAcrossPiecesAndLineEnds) {
    // The edge cases reach an edge only while this equals the amount scan_lines reads at a time.
    constexpr std::size_t kPiece = 262'144;
    const std::string filler = "{\"type\":\"assistant\",\"text\":\"nothing to see in this line\"}\n";
    // Brings the text to exactly `size` bytes, ending in a line feed. At least one byte must be
    // left after the whole filler lines. For kPiece, 4519 lines of 58 bytes leave 42: 41 x and the
    // line feed.
    auto pad_to = [&](std::string& text, std::size_t size) {
        while (text.size() + filler.size() <= size) text += filler;
        text += std::string(size - text.size() - 1, 'x') + "\n";
    };
    struct Case {
        const char* name;
        std::string text;
    };
    std::vector<Case> cases;
    {
        std::string t;  // the fragment itself cut in two by the end of the first piece
        pad_to(t, kPiece - 200);
        // The padding plus 197 bytes ends three short of the edge, so "NeE" lies in the first
        // piece and "dLe" in the second.
        t += std::string(197, 'y') + "NeEdLe in the middle\n" + filler;
        cases.push_back({"fragment across the piece edge", t});
    }
    {
        std::string t;  // a line ends exactly at the piece edge, the next one starts with the fragment
        pad_to(t, kPiece);
        t += "needle first\n" + filler;
        cases.push_back({"line feed on the piece edge", t});
    }
    {
        // The last line holds the fragment twice but must be handed on once.
        std::string t = filler + std::string(3 * kPiece + 17, 'z') + " NEEDLE after a long run\n" + filler + "needle twice, needle\n";
        cases.push_back({"a line longer than several pieces", t});
    }
    cases.push_back({"a last line without a line feed", filler + "the last needle"});
    cases.push_back({"empty lines and UTF-8 around it", "\n\n\xC3\x84 needle \xF0\x9F\x98\x80\n\n" + filler + "\n"});
    cases.push_back({"nothing matches", filler + filler});
    cases.push_back({"an empty file", ""});

    testing::TempDir dir;
    FragmentFinder finder("needle");
    for (const auto& c : cases) {
        const auto path = dir.path() / "t.jsonl";
        testing::write_text(path, c.text);
        EXPECT_EQ(scan(path, &finder), expected(c.text, "needle")) << c.name;
        EXPECT_EQ(scan(path, nullptr), expected(c.text, "")) << c.name << " (every line)";
    }
}

TEST(ScanLines, StopsWhenAskedBetweenPiecesOrByTheVisitor) {
    testing::TempDir dir;
    const auto path = dir.path() / "t.jsonl";
    std::string text;
    // Makes 348,890 bytes, more than one piece of 262,144, as the second half of the test needs.
    for (int i = 0; i < 20'000; ++i) text += "needle line " + std::to_string(i) + "\n";
    testing::write_text(path, text);
    FragmentFinder finder("needle");
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    std::string buffer;
    int visited = 0;
    // The visitor returns false at its third line, and no fourth call may follow.
    scan_lines(fd.get(), &finder, buffer, [] { return true; }, [&](std::string_view, std::size_t) { return ++visited < 3; });
    EXPECT_EQ(visited, 3);
    int pieces = 0;
    visited = 0;
    // A new descriptor starts at the beginning of the file, however far the first scan has read.
    UniqueFd again(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    // The callback says yes to the first piece and no to the second, hence two calls. The visitor
    // never returns false, so it can't be what ends the scan.
    scan_lines(again.get(), &finder, buffer, [&] { return ++pieces == 1; }, [&](std::string_view, std::size_t) { return ++visited > 0; });
    EXPECT_EQ(pieces, 2);
    EXPECT_GT(visited, 0);
    EXPECT_LT(visited, 20'000);  // the file is longer than one piece
}

}  // namespace
}  // namespace caldrow
