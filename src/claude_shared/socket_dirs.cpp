#include "claude_shared/socket_dirs.h"

#include <sys/stat.h>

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

}  // namespace

std::optional<SocketDirs> workspace_socket_dirs(std::string_view workspace_id) {
    auto root = private_folder("caldrow-sockets");
    if (!root) return std::nullopt;
    // 12 hex digits keep the deepest socket path near 60 bytes under /run/user/<uid>.
    const std::filesystem::path dir = *root / sha256_hex(workspace_id).substr(0, 12);
    SocketDirs dirs{dir / "tmux", dir / "screen"};
    if (!own_private_folder(dir) || !own_private_folder(dirs.tmux) || !own_private_folder(dirs.screen)) {
        return std::nullopt;
    }
    return dirs;
}

}  // namespace caldrow
