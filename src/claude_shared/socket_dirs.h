#pragma once
// Where tmux and screen keep a workspace's sockets. Each workspace has folders of its own, so a
// multiplexer started in one workspace never attaches to another's sessions, but not inside the
// workspace's home: a socket's path must fit in 107 bytes, and the data folder alone can take most
// of that. They lie in this user's private runtime folder instead (or its stable stand-in in the
// temporary folder), named by a short hash of the workspace id, the same one at every start, so a
// tmux or screen session is found again after a restart.

#include <filesystem>
#include <string_view>

#include "support/result.h"

namespace caldrow {

struct SocketDirs {
    std::filesystem::path tmux;    // TMUX_TMPDIR: tmux makes its "tmux-<uid>" folder inside
    std::filesystem::path screen;  // SCREENDIR: screen's sockets themselves
};

// Makes the workspace's socket folders when missing (0700) and answers them once each is checked
// to be a private folder of this user; else the sentence of the first that isn't.
Result<SocketDirs> workspace_socket_dirs(std::string_view workspace_id);

// Removes a deleted workspace's socket folders, the ones no multiplexer still listens in: a tmux
// or screen left running (they leave their terminal's session) keeps its socket and the folders
// above it, so it can still be attached to.
void remove_workspace_socket_dirs(std::string_view workspace_id);

}  // namespace caldrow
