/*
 * Turns a program name into a path to execute by one of two routes. A name with a slash is judged
 * as one path and fails with the reason found; a bare name is tried against the PATH entries in
 * order, and the first runnable file wins. Both routes judge a path with classify(), and nothing
 * is started here.
 */
#include "proc/program_lookup.h"

#include <sys/stat.h>
#include <unistd.h>

#include <vector>

#include <fmt/core.h>

namespace caldrow {
namespace {

enum class Kind { missing, directory, not_executable, ok };

Kind classify(const std::string& path) {
    struct stat st {};
    // stat follows symbolic links, so a link is judged by its target and a dangling one counts as
    // missing.
    if (stat(path.c_str(), &st) != 0) return Kind::missing;
    // Tested before access(), because on a directory the execute permission means it may be
    // searched, not run.
    if (S_ISDIR(st.st_mode)) return Kind::directory;
    if (!S_ISREG(st.st_mode) || access(path.c_str(), X_OK) != 0) return Kind::not_executable;
    return Kind::ok;
}

}  // namespace

Result<std::string> resolve_program(const std::string& program, const std::string& start_folder,
                                    const std::optional<std::string>& path_var) {
    if (program.empty()) return fail("Unable to spawn an empty program name");
    if (program.find('/') != std::string::npos) {
        std::string path = program;
        // With the start folder /work, bin/tool becomes /work/bin/tool; with an empty one the name
        // stays relative to this process's current folder.
        if (program.front() != '/' && !start_folder.empty()) {
            path = start_folder + (start_folder.back() == '/' ? "" : "/") + program;
        }
        switch (classify(path)) {
            case Kind::ok: return path;
            case Kind::missing:
                return fail(fmt::format("Unable to spawn {} because it doesn't exist on the filesystem", program));
            case Kind::directory:
                return fail(fmt::format("Unable to spawn {} because it is a directory", program));
            case Kind::not_executable:
                return fail(fmt::format("Unable to spawn {} because it is not executable", program));
        }
    }
    if (!path_var) return fail(fmt::format("Unable to spawn {} because Unable to resolve the PATH", program));

    std::vector<std::string> findings;
    std::size_t start = 0;
    // For "/bin:/usr/bin" (13 characters) the entries start at 0 and 5; the last one ends at 13,
    // which moves start to 14 and ends the loop.
    while (start <= path_var->size()) {
        std::size_t end = path_var->find(':', start);
        if (end == std::string::npos) end = path_var->size();
        std::string entry = path_var->substr(start, end - start);
        start = end + 1;
        // An empty entry would mean the current folder: skipped like any relative entry.
        if (entry.empty() || entry.front() != '/') continue;
        std::string candidate = entry + (entry.back() == '/' ? "" : "/") + program;
        switch (classify(candidate)) {
            case Kind::ok: return candidate;
            case Kind::missing: break;
            // A match that can't be run doesn't end the search; it is kept for the error in case
            // no later entry fits.
            case Kind::directory: findings.push_back(candidate + " exists but is a directory"); break;
            case Kind::not_executable: findings.push_back(candidate + " exists but is not executable"); break;
        }
    }
    std::string reasons;
    for (const auto& finding : findings) reasons += finding + ", ";
    reasons += "No viable candidates found in PATH " + *path_var;
    return fail(fmt::format("Unable to spawn {} because: {}", program, reasons));
}

}  // namespace caldrow
