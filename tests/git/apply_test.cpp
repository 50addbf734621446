/*
 * Checks that a patch goes into the index and the working tree together or into neither. Each test
 * gets its own repository, and git itself reads the index back afterwards. The steps build on each
 * other: what one apply leaves behind is where the next one starts.
 */
#include <gtest/gtest.h>

#include "git/apply.h"
#include "support/git_repo.h"
#include "support/temp_home.h"

namespace caldrow {
namespace {

class ApplyTest : public ::testing::Test {
protected:
    testing::TempHome home;
    testing::TempDir dir;
    testing::GitRepo repo{dir.path() / "repo"};
    std::string root() const { return repo.path().string(); }
};

const std::string kPatch = "diff --git a/f b/f\n--- a/f\n+++ b/f\n@@ -1,2 +1,2 @@\n a\n-b\n+B\n";

TEST_F(ApplyTest, StagedBlobSizeTellsMissingFromEmpty) {
    // The outer value is the result of the call; the optional inside it is empty for a path the
    // index doesn't hold, which 0 bytes must not be mistaken for.
    EXPECT_EQ(*staged_blob_size(root(), "nowhere.txt"), std::nullopt);
    repo.write("empty.txt", "");
    repo.git({"add", "empty.txt"});
    EXPECT_EQ(*staged_blob_size(root(), "empty.txt"), 0u);
    EXPECT_EQ(*staged_blob_size(root(), "README.md"), 6u);
}

TEST_F(ApplyTest, ChecksBothTargetsBeforeChangingEither) {
    repo.write("f", "a\nb\n");
    repo.commit_all("f");
    // Forward to both: the working tree no longer has the context.
    repo.write("f", "a\nc\n");
    // The index still holds a, b and would take the patch, so its unchanged content below shows
    // that the working tree was checked first.
    EXPECT_EQ(apply_hunk(root(), kPatch, true, true).error().message, "The file changed since — refresh and try again.");
    EXPECT_EQ(repo.git({"show", ":f"}), "a\nb\n");

    repo.write("f", "a\nb\n");
    ASSERT_TRUE(apply_hunk(root(), kPatch, true, true));
    EXPECT_EQ(repo.git({"show", ":f"}), "a\nB\n");
    ASSERT_TRUE(apply_hunk(root(), kPatch, false, true));
    EXPECT_EQ(repo.git({"show", ":f"}), "a\nb\n");

    // The index is back at a, b, so the reversed patch finds no B to take out.
    EXPECT_EQ(apply_patch(root(), kPatch, {"--cached", "-R"}).error().message,
              "The file changed since the diff was loaded — refresh and try again.");
    EXPECT_FALSE(apply_patch(root(), "not a patch\n", {}).error().message.empty());
}

}  // namespace
}  // namespace caldrow
