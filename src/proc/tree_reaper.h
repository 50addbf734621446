#pragma once
// The reaper a child runs under when nothing it starts may outlive it (ChildStart::whole_tree):
// the helper program caldrow-reaper (src/reaper/), found beside this program in the build tree
// or in lib/caldrow under its prefix once installed, and the life pipe whose end of file tells
// every reaper that this program is gone, however it ended. (Not a parent-death signal: that
// follows the thread that started the child, and agents start on pool threads that end.)

#include <string>

namespace caldrow {

struct TreeReaper {
    std::string program;  // the helper's path
    int life = -1;        // the life pipe's read end (close-on-exec); this process holds the write end
};

// Looked up once. Nothing when the helper is missing or the pipe can't be made: a child then
// runs without it (its group still ends with it; what leaves the group does not), which is said
// once on standard error.
const TreeReaper* tree_reaper();

// Whether the reaper's supervision of a child's tree broke off: its words (TreeChild::
// reaper_words) end without the last one, or say that its keeper was killed. Either way the half
// of it that was left ended the tree. Read once the reaper has ended; nothing is waited for, so
// a reaper that still runs, or a child that ran without one, answers false.
bool supervisor_lost(int reaper_words);

}  // namespace caldrow
