#include "claude_shared/socket_dirs.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "support/codec.h"
#include "support/private_folder.h"

namespace caldrow {
namespace {

// A folder of this user that nobody else can enter, made when missing. One planted by someone
// else, or a link, is refused rather than used.
bool own_private_folder(const std::filesystem::path& dir) {
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return false;
    return is_private_folder(dir);
}

std::optional<SocketDirs> socket_dirs_of(std::string_view workspace_id) {
    auto root = private_folder("caldrow-sockets");
    if (!root) return std::nullopt;
    // 12 hex digits keep the deepest socket path near 60 bytes under /run/user/<uid>.
    const std::filesystem::path dir = *root / sha256_hex(workspace_id).substr(0, 12);
    return SocketDirs{dir / "tmux", dir / "screen"};
}

}  // namespace

std::optional<SocketDirs> workspace_socket_dirs(std::string_view workspace_id) {
    auto dirs = socket_dirs_of(workspace_id);
    if (!dirs) return std::nullopt;
    if (!own_private_folder(dirs->tmux.parent_path()) || !own_private_folder(dirs->tmux) ||
        !own_private_folder(dirs->screen)) {
        return std::nullopt;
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
