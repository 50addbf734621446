/*
 * Cuts single hunks out of the `git_changes` reply and stages a git that hangs, so tests can check
 * partial staging input and deadlines.
 */
#include "support/git_command_test.h"

#include <cstdlib>

#include "git/patch.h"
#include "git/runner.h"

namespace caldrow::testing {

std::vector<std::string> GitCommandTest::hunks_of(const std::string& path, bool staged_side) {
    const Json changes = ok("git_changes", {{"sides", true}});
    const std::string diff = changes[staged_side ? "stagedDiff" : "unstagedDiff"].get<std::string>();
    // The page cuts the one file's section out of the side diff.
    const std::string marker = "diff --git a/" + path + " b/" + path + "\n";
    const auto start = diff.find(marker);
    if (start == std::string::npos) return {};
    const auto end = diff.find("\ndiff --git ", start + marker.size());
    // `end` is the newline before the next file's header, so the +1 keeps that newline in this
    // section; the last file runs to the end of the diff.
    return cut_hunks(diff.substr(start, end == std::string::npos ? std::string::npos : end + 1 - start));
}

HangingGit::HangingGit(const std::filesystem::path& bin) {
    std::filesystem::create_directories(bin);
    // `exec` turns the shell into the sleep, so killing the child leaves no sleeper behind. The
    // temporary stream closes here, before the script can be run.
    std::ofstream(bin / "git") << "#!/bin/sh\nexec sleep 30\n";
    std::filesystem::permissions(bin / "git", std::filesystem::perms::owner_all);
    setenv("PATH", (bin.string() + ":" + std::getenv("PATH")).c_str(), 1);
    set_git_deadline_seconds(1);
}

// Only the deadline is reset here; `path_` restores PATH when it is destroyed after this body.
HangingGit::~HangingGit() { set_git_deadline_seconds(kGitDeadlineSeconds); }

}  // namespace caldrow::testing
