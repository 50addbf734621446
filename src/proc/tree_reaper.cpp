/*
 * Finds the helper program and makes the life pipe on first use, then keeps that answer, even a
 * failed one, for the rest of the process. Separately, it reads a reaper's closing word to tell a
 * finished tree from a broken supervision.
 */
#include "proc/tree_reaper.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>

#include <cstdio>
#include <filesystem>
#include <optional>

namespace caldrow {
namespace {

namespace fs = std::filesystem;

// The reaper's last word (src/reaper/main.cpp), after the start's.
constexpr int kTreeEnded = 0;

std::optional<TreeReaper> find_reaper() {
    std::error_code error;
    const fs::path folder = fs::read_symlink("/proc/self/exe", error).parent_path();
    std::optional<std::string> program;
    // For a program in /opt/x/bin this tries /opt/x/bin/caldrow-reaper, then
    // /opt/x/lib/caldrow/caldrow-reaper.
    for (const fs::path& candidate : {folder / "caldrow-reaper", folder.parent_path() / "lib/caldrow/caldrow-reaper"}) {
        // When the link can't be read the folder is empty and the candidates would be relative, so
        // the error rules them both out.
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
    // Close-on-exec keeps the write end out of executed programs, where a copy would hold back the
    // end of file.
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

bool supervisor_lost(int reaper_words) {
    if (reaper_words < 0) return false;
    pollfd ready{reaper_words, POLLIN, 0};
    int polled;
    while ((polled = ::poll(&ready, 1, 0)) < 0 && errno == EINTR) {
    }
    if (polled <= 0) return false;  // still running: nothing to tell yet
    int word = kTreeEnded;
    ssize_t got;
    while ((got = ::read(reaper_words, &word, sizeof word)) < 0 && errno == EINTR) {
    }
    // End of file reads 0 bytes and so counts as lost, like any word but kTreeEnded. The read
    // consumes the word, so a second call can't see it again.
    return got != static_cast<ssize_t>(sizeof word) || word != kTreeEnded;
}

}  // namespace caldrow
