#include "proc/tree_reaper.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <optional>

namespace caldrow {
namespace {

namespace fs = std::filesystem;

std::optional<TreeReaper> find_reaper() {
    std::error_code error;
    const fs::path folder = fs::read_symlink("/proc/self/exe", error).parent_path();
    std::optional<std::string> program;
    for (const fs::path& candidate : {folder / "caldrow-reaper", folder.parent_path() / "lib/caldrow/caldrow-reaper"}) {
        if (!error && ::access(candidate.c_str(), X_OK) == 0) {
            program = candidate.string();
            break;
        }
    }
    if (!program) {
        std::fputs("caldrow: caldrow-reaper is missing beside the program: what an agent starts in a session of its "
                   "own may outlive the program\n",
                   stderr);
        return std::nullopt;
    }
    // The write end is never written and never closed: it closes when this process is gone.
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) {
        std::perror("caldrow: the agents' reaper has no life pipe");
        return std::nullopt;
    }
    return TreeReaper{std::move(*program), ends[0]};
}

}  // namespace

const TreeReaper* tree_reaper() {
    static const std::optional<TreeReaper> reaper = find_reaper();
    return reaper ? &*reaper : nullptr;
}

}  // namespace caldrow
