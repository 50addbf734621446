#pragma once
// The bytes of the hunks that reverts threw away, for their undo. The undo names its hunk with
// the text the page showed, where bytes that aren't UTF-8 read as U+FFFD; after the revert the
// hunk is no longer in any diff, so its bytes are kept here for as long as an undo can come.

#include <optional>
#include <string>

#include "support/result.h"

namespace caldrow {

// One revert as the page names it, in the arguments that its undo repeats.
struct RevertedHunk {
    std::string cwd, path, hunk;
    bool staged = false;
};

void remember_reverted_hunk(const RevertedHunk& which, std::string bytes);
// The bytes the undo puts back: the kept ones, else the text itself when it stands for its bytes
// (it holds no U+FFFD); else a refusal.
Result<std::string> hunk_to_put_back(const RevertedHunk& which);

}  // namespace caldrow
