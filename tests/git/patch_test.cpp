/*
 * Checks the text work behind staging by hunk or by line: parsing a hunk, wrapping it in a file
 * header, building a smaller patch from picked lines, and cutting a diff into hunks. Most cases
 * compare strings exactly, because git rejects a patch whose counts or markers are off. The line
 * patches are built with the check against the repository turned off, so a made-up hunk for a file
 * that doesn't exist can be used.
 */
#include <gtest/gtest.h>

#include "git/patch.h"
#include "support/git_repo.h"
#include "support/temp_home.h"

namespace caldrow {
namespace {

TEST(ParseHunk, AcceptsWellFormedHunksOnly) {
    struct Case {
        std::string text;
        bool ok;
    };
    // A "no newline" marker speaks of the line before it, so it can't open a body or follow
    // another marker, though each side of a change may have its own. The last case lacks the
    // closing "@@" of the header.
    const Case cases[] = {
        {"@@ -1,2 +1,2 @@ fn\n a\n-b\n+c\n", true},
        {"@@ -1,2 +1,2 @@\n a\n-b\n+c", true},             // no final line feed
        {"@@ -1,2 +1,2 @@\n a\n-b\n+c\n\n", false},        // an empty last body line
        {"@@ -3 +3,2 @@\n x\n+y\n", true},                  // a missing count is 1
        {"@@ -1234567890,1 +1,1 @@\n-a\n+b\n", false},     // ten digits
        {"@@ -+1,1 +1,1 @@\n-a\n+b\n", false},             // a sign
        {"@@ -1,2 +1,2 @@\n a\n b\n", false},              // no change line
        {"@@ -1,3 +1,2 @@\n a\n-b\n+c\n", false},           // counts don't add up
        {"@@ -1,1 +1,1 @@\n\\ No newline at end of file\n-a\n+b\n", false},
        {"@@ -1,1 +1,1 @@\n-a\n\\ No newline at end of file\n+b\n\\ No newline at end of file\n", true},
        {"@@ -1,1 +1,1 @@\n-a\n\\ x\n\\ y\n+b\n", false},    // two markers in a row
        {"@@ -1,1 +1,1\n-a\n+b\n", false},
    };
    for (const auto& c : cases) {
        auto parsed = parse_hunk(c.text);
        EXPECT_EQ(parsed.has_value(), c.ok) << c.text;
        if (!parsed) {
            EXPECT_EQ(parsed.error().message, "not a diff hunk");
        }
    }
    auto parsed = parse_hunk("@@ -3 +3,2 @@\n x\n+y\n");
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->old_count, 1u);
    // The lines keep their leading sign but not their line feed.
    EXPECT_EQ(parsed->lines, (std::vector<std::string>{" x", "+y"}));
}

TEST(BuildHunkPatch, RefusesUnsafePathsAndWritesTheHeader) {
    // The message shows the tab escaped, so a control character in a name can't disturb the text.
    EXPECT_EQ(build_hunk_patch("a\tb", "@@ -1 +1 @@\n-a\n+b").error().message, "unsafe path: \"a\\tb\"");
    EXPECT_EQ(build_hunk_patch("-x", "@@ -1 +1 @@\n-a\n+b").error().message, "unsafe path: \"-x\"");
    EXPECT_EQ(build_hunk_patch("a/../b", "@@ -1 +1 @@\n-a\n+b").error().message, "unsafe path: \"a/../b\"");
    // The hunk comes without a final line feed and the patch gets one, because git takes a patch
    // that ends in the middle of a line as corrupt.
    EXPECT_EQ(*build_hunk_patch("d/f", "@@ -1 +1 @@\n-a\n+b"),
              "diff --git a/d/f b/d/f\n--- a/d/f\n+++ b/d/f\n@@ -1 +1 @@\n-a\n+b\n");
}

class LinePatchTest : public ::testing::Test {
protected:
    testing::TempHome home;
    testing::TempDir dir;
    testing::GitRepo repo{dir.path() / "repo"};

    // The hunk part of the patch built without any check.
    std::string body(const std::string& hunk, std::vector<std::uint64_t> picked, bool forward) {
        auto patch = build_line_patch(repo.path().string(), "f", hunk, std::move(picked), forward, CheckAgainst::Nothing);
        EXPECT_TRUE(patch) << patch.error().message;
        if (!patch) return {};
        // Drops the file header, so the cases below compare only the counts and the body.
        return patch->patch.substr(patch->patch.find("@@"));
    }
};

TEST_F(LinePatchTest, RecountsAndMovesNoNewlineMarkers) {
    const std::string marker = "\\ No newline at end of file\n";
    const std::string swap = "@@ -1 +1,2 @@\n-x\n" + marker + "+y\n+z\n";
    // Indexes count every body line, markers included: 0 is -x, 1 its marker, 2 is +y. The removal
    // of x isn't picked, so x stays, but with y after it x now needs a line end. That is written
    // as x removed without one and added with one, which makes the counts 1 and 2.
    EXPECT_EQ(body(swap, {2}, true), "@@ -1,1 +1,2 @@\n-x\n" + marker + "+x\n+y\n");
    // Backwards, the unpicked +y is already in the target and becomes context. x is no longer the
    // last line of its side, so its marker goes.
    EXPECT_EQ(body("@@ -1 +1 @@\n-x\n" + marker + "+y\n", {0}, false), "@@ -1,2 +1,1 @@\n-x\n y\n");
    // Forwards, an unpicked addition isn't in the target and is left out, so the new count falls
    // from 2 to 1.
    EXPECT_EQ(body("@@ -5,0 +6,2 @@\n+a\n+b\n", {1}, true), "@@ -5,0 +6,1 @@\n+b\n");
    // b stays as context, so the old side now has a line, and its start moves from 0 to 1.
    EXPECT_EQ(body("@@ -0,0 +1,2 @@\n+a\n+b\n", {0}, false), "@@ -1,1 +1,2 @@\n+a\n b\n");
    // Nothing of the produced version is left: every marker stays as it was.
    EXPECT_EQ(body("@@ -1,2 +0,0 @@\n-a\n-b\n" + marker, {0, 1}, true), "@@ -1,2 +0,0 @@\n-a\n-b\n" + marker);
    // A line picked twice counts once. The unpicked -b turns into context, which gives 2 old lines
    // and 3 new ones.
    EXPECT_EQ(body("@@ -1,2 +1,2 @@\n a\n-b\n+c\n", {2, 2}, true), "@@ -1,2 +1,3 @@\n a\n b\n+c\n");
}

TEST_F(LinePatchTest, RefusesEmptyAndUnchangedPicks) {
    const std::string hunk = "@@ -1,2 +1,2 @@\n a\n-b\n+c\n";
    const auto error = [&](std::vector<std::uint64_t> picked) {
        auto patch = build_line_patch(repo.path().string(), "f", hunk, picked, true, CheckAgainst::Nothing);
        return patch ? std::string() : patch.error().message;
    };
    // Index 0 is a context line and 3 lies past the end. One bad index refuses the whole pick,
    // while repeated and unordered indexes are fine.
    EXPECT_EQ(error({}), "Pick at least one changed line.");
    EXPECT_EQ(error({0}), "Only changed lines can be picked.");
    EXPECT_EQ(error({3}), "Only changed lines can be picked.");
    EXPECT_EQ(error({3, 3, 1}), "Only changed lines can be picked.");
    EXPECT_EQ(error({2, 2, 1}), "");
}

TEST(CutHunks, TakesEachHunkWithItsTrailingMarker) {
    const std::string diff =
        "diff --git a/f b/f\n--- a/f\n+++ b/f\n@@ -1,2 +1,2 @@\n a\n-b\n+c\n@@ -9 +9 @@\n-x\n\\ No newline at end of "
        "file\n+y\n\\ No newline at end of file\n";
    // The file header is left out, and each marker stays with the line it belongs to, so a piece
    // can be sent back as a hunk.
    EXPECT_EQ(cut_hunks(diff), (std::vector<std::string>{
                                   "@@ -1,2 +1,2 @@\n a\n-b\n+c\n",
                                   "@@ -9 +9 @@\n-x\n\\ No newline at end of file\n+y\n\\ No newline at end of file\n"}));
}

}  // namespace
}  // namespace caldrow
