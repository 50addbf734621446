#include "claude_shared/socket_dirs.h"

#include <unistd.h>

#include <string>

#include "support/codec.h"
#include "support/private_folder.h"

namespace caldrow {
namespace {

Result<SocketDirs> socket_dirs_of(std::string_view workspace_id) {
    auto root = private_folder("caldrow-sockets");
    if (!root) return std::unexpected(root.error());
    // 12 hex digits keep the deepest socket path near 60 bytes under /run/user/<uid>.
    const std::filesystem::path dir = *root / sha256_hex(workspace_id).substr(0, 12);
    return SocketDirs{dir / "tmux", dir / "screen"};
}

}  // namespace

Result<SocketDirs> workspace_socket_dirs(std::string_view workspace_id) {
    auto dirs = socket_dirs_of(workspace_id);
    if (!dirs) return dirs;
    // A folder planted by someone else, or a link, is refused rather than used.
    for (const auto& dir : {dirs->tmux.parent_path(), dirs->tmux, dirs->screen}) {
        if (auto own = private_folder_at(dir); !own) return std::unexpected(own.error());
    }
    return dirs;
}

void remove_workspace_socket_dirs(std::string_view workspace_id) {
    auto dirs = socket_dirs_of(workspace_id);
    if (!dirs) return;
    // rmdir only: it takes empty folders and never follows a link, so a live socket stays put.
    const auto tmux_own = dirs->tmux / ("tmux-" + std::to_string(::getuid()));
    for (const auto& dir : {tmux_own, dirs->tmux, dirs->screen, dirs->tmux.parent_path()}) ::rmdir(dir.c_str());
}

}  // namespace caldrow
