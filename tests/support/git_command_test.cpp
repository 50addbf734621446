#include "support/git_command_test.h"

#include "git/patch.h"

namespace caldrow::testing {

std::vector<std::string> GitCommandTest::hunks_of(const std::string& path, bool staged_side) {
    const Json changes = ok("git_changes", {{"sides", true}});
    const std::string diff = changes[staged_side ? "stagedDiff" : "unstagedDiff"].get<std::string>();
    // The page cuts the one file's section out of the side diff.
    const std::string marker = "diff --git a/" + path + " b/" + path + "\n";
    const auto start = diff.find(marker);
    if (start == std::string::npos) return {};
    const auto end = diff.find("\ndiff --git ", start + marker.size());
    return cut_hunks(diff.substr(start, end == std::string::npos ? std::string::npos : end + 1 - start));
}

}  // namespace caldrow::testing
