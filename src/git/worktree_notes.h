#pragma once
// The worktrees being made for a workspace or a session: each is noted in the data folder before
// git makes it, and the note goes once a saved record names the worktree (or the making took it
// away again). What a create killed in between left in the user's repository is then known to be
// the program's, and the start sweep takes it away; nothing else in a repository is ever touched.

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "support/result.h"

namespace caldrow {

struct WorktreeMaking {
    std::string repo;    // the folder git makes it from
    std::string path;    // the worktree's folder
    std::string branch;  // checked out there
    std::string commit;  // what it checks out
    bool new_branch = false;  // the branch is made with it, at `commit`
};

// A note of one making, kept for as long as its owner lives: the owner's end removes it.
class WorktreeNote {
public:
    WorktreeNote() = default;
    explicit WorktreeNote(std::filesystem::path file) : file_(std::move(file)) {}
    ~WorktreeNote();
    WorktreeNote(WorktreeNote&& other) noexcept : file_(std::exchange(other.file_, {})) {}
    WorktreeNote& operator=(WorktreeNote&& other) noexcept;
    WorktreeNote(const WorktreeNote&) = delete;
    WorktreeNote& operator=(const WorktreeNote&) = delete;

private:
    std::filesystem::path file_;
};

// The folder of the notes in the data folder.
inline constexpr const char* kWorktreeNotesFolder = "worktrees-in-making";

// Writes the note before git runs: "The worktree wasn't made: <why the note couldn't be written>".
Result<WorktreeNote> note_worktree_making(const WorktreeMaking& making);

// What a create killed mid-way left, for the process owning the data folder, at start: for each
// note older than `age` whose worktree `named` does not claim, the worktree is taken away when it
// holds only what git checked out (still at the noted commit, nothing changed, no untracked or
// ignored file), and so is a branch made with it that still points at that commit and is checked
// out nowhere else. Anything that holds more is the user's since and stays. The note goes either
// way, unless git could not be asked (a missing repository is asked again at the next start).
void sweep_worktree_notes(const std::filesystem::path& data_dir, const std::function<bool(std::string_view)>& named,
                          std::chrono::seconds age);

}  // namespace caldrow
