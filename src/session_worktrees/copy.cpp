/*
 * Copies untracked files that match a list of patterns from a repository folder into a new
 * worktree, and reports what was copied or skipped. Candidates come from git's untracked listing
 * plus exact paths spelled out in the patterns. They are sorted, checked as relative paths,
 * matched segment by segment and then copied one at a time. A file that can't be copied becomes an
 * entry in the report, or is passed over if it has vanished, and the rest still go ahead.
 */
#include "session_worktrees/copy.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include <fmt/core.h>

#include "git/repo.h"
#include "git/runner.h"
#include "proc/unique_fd.h"

namespace caldrow::session_worktrees {
namespace fs = std::filesystem;
namespace {

// Empty segments are dropped, so "a//b/" gives "a" and "b".
std::vector<std::string> segments(std::string_view text) {
    std::vector<std::string> parts;
    while (!text.empty()) {
        const auto slash = text.find('/');
        if (slash != 0) parts.emplace_back(text.substr(0, slash));
        if (slash == std::string_view::npos) break;
        text.remove_prefix(slash + 1);
    }
    return parts;
}

std::string_view without_dot_slash(std::string_view pattern) {
    while (pattern.starts_with("./")) pattern.remove_prefix(2);
    return pattern;
}

// "?" is any one byte, "*" any run of bytes; every other byte matches itself.
bool segment_matches(std::string_view pattern, std::string_view name) {
    // Only the latest "*" is remembered as a place to go back to: star is its index in the
    // pattern, resume the first byte it hasn't taken yet.
    std::size_t p = 0, n = 0;
    std::size_t star = std::string_view::npos, resume = 0;
    while (n < name.size()) {
        if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == name[n])) {
            ++p, ++n;
        } else if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            resume = n;
        } else if (star != std::string_view::npos) {
            // On a mismatch the last "*" takes one more byte and matching restarts after it. With
            // "*.env" against "a.b.env", the "." after "a" matches but "b" isn't "e", so the star
            // grows until it covers "a.b" and the rest fits.
            p = star + 1;
            n = ++resume;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    // Stars left at the end may match nothing, so "env*" accepts "env"; other leftover pattern
    // bytes mean no match.
    return p == pattern.size();
}

bool match_from(const std::vector<std::string>& pattern, std::size_t p, const std::vector<std::string>& path,
                std::size_t s) {
    if (p == pattern.size()) return s == path.size();
    if (pattern[p] == "**") {
        for (std::size_t next = s; next <= path.size(); ++next) {
            if (match_from(pattern, p + 1, path, next)) return true;
        }
        return false;
    }
    return s < path.size() && segment_matches(pattern[p], path[s]) && match_from(pattern, p + 1, path, s + 1);
}

std::string errno_text(int code) { return os_error_text(code); }

// Copies one candidate; answers the reason when it was not copied ("gone" is not reported).
Result<void> copy_one(const fs::path& root, const fs::path& destination, const std::string& candidate) {
    const fs::path source = root / candidate;
    struct stat before {};
    // lstat looks at the entry itself, so a link is refused instead of followed. Its device and
    // inode are needed again once the file is open.
    if (::lstat(source.c_str(), &before) != 0) return fail("gone");
    if (S_ISLNK(before.st_mode)) return fail("a link");
    if (!S_ISREG(before.st_mode)) return fail("not a file");
    if (static_cast<std::uint64_t>(before.st_size) > kCopySizeLimit) return fail("too big");

    std::error_code ec;
    // A linked folder partway along the candidate could still lead out of the repo, so both paths
    // are resolved first. The comparison goes by whole components: "/r/ab" isn't inside "/r/a".
    const fs::path canonical_root = fs::canonical(root, ec);
    if (ec) return fail(ec.message());
    const fs::path canonical_source = fs::canonical(source, ec);
    if (ec) return fail(ec.message());
    auto [root_end, source_at] = std::mismatch(canonical_root.begin(), canonical_root.end(), canonical_source.begin(),
                                               canonical_source.end());
    if (root_end != canonical_root.end()) return fail("outside the repo");

    // No link, and no FIFO that would block the open while the creation lock is held.
    UniqueFd in(::open(source.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!in) return fail(errno_text(errno));
    struct stat opened {};
    if (::fstat(in.get(), &opened) != 0) return fail(errno_text(errno));
    // The path may name another file by the time it is opened; matching device and inode tie the
    // descriptor to the file that was checked.
    if (!S_ISREG(opened.st_mode) || opened.st_dev != before.st_dev || opened.st_ino != before.st_ino) {
        return fail("changed while copying");
    }

    // Made only after the source has passed its checks, so a refused source leaves no empty
    // folders in the worktree.
    auto folder = prepare_destination_folder(destination, candidate);
    if (!folder) return std::unexpected(folder.error());
    const fs::path name = fs::path(candidate).filename();
    if (name.empty()) return fail("no name");
    const fs::path target = *folder / name;
    // Private until written whole; it takes the source's mode at the end.
    UniqueFd out(::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    // O_EXCL makes the open fail when the name exists, so a file git has already checked out there
    // is left alone.
    if (!out) return fail(errno == EEXIST ? "already there" : errno_text(errno));

    const auto failed = [&](int code) {
        ::unlink(target.c_str());  // a failed copy leaves no partial file behind
        return fail(errno_text(code));
    };
    std::string bytes;
    bytes.reserve(static_cast<std::size_t>(opened.st_size));
    char chunk[65536];
    // The file may grow after fstat, so the limit is applied to the bytes really read. The buffer
    // can pass it by at most one chunk before the loop ends, and the check below then refuses the
    // file.
    while (bytes.size() <= kCopySizeLimit) {
        const ssize_t got = ::read(in.get(), chunk, sizeof chunk);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return failed(errno);
        if (got == 0) break;
        bytes.append(chunk, static_cast<std::size_t>(got));
    }
    if (bytes.size() > kCopySizeLimit) {
        ::unlink(target.c_str());
        return fail("too big");
    }
    for (std::size_t done = 0; done < bytes.size();) {
        const ssize_t wrote = ::write(out.get(), bytes.data() + done, bytes.size() - done);
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote < 0) return failed(errno);
        done += static_cast<std::size_t>(wrote);
    }
    // Closed by hand instead of by the destructor, because close can report a delayed write error;
    // release keeps it from being closed twice.
    if (::close(out.release()) != 0) return failed(errno);
    ::chmod(target.c_str(), before.st_mode & 0777);
    return {};
}

}  // namespace

bool glob_match_segments(const std::vector<std::string>& pattern, const std::vector<std::string>& path) {
    return match_from(pattern, 0, path, 0);
}

// A pattern without a slash is tested against the last segment alone, so ".env" also matches
// "app/.env". One with a slash inside has to match the whole path.
bool pattern_matches(std::string_view pattern, std::string_view candidate) {
    pattern = without_dot_slash(pattern);
    while (pattern.starts_with('/')) pattern.remove_prefix(1);
    const auto path = segments(candidate);
    if (pattern.find('/') == std::string_view::npos) return !path.empty() && segment_matches(pattern, path.back());
    return glob_match_segments(segments(pattern), path);
}

// Goes down one folder at a time, because a single mkdir or open on the full path would follow a
// link in the middle. For "a/b/.env" it checks or makes "a", then "a/b"; for a top-level file it
// returns the destination unchanged.
Result<fs::path> prepare_destination_folder(const fs::path& destination, const std::string& candidate) {
    fs::path folder = destination;
    for (const auto& part : fs::path(candidate).parent_path()) {
        const std::string name = part.string();
        if (name.empty() || name == "." || name == ".." || name == "/") return fail("not a plain path");
        folder /= part;
        struct stat st {};
        if (::lstat(folder.c_str(), &st) != 0) {
            if (::mkdir(folder.c_str(), 0777) != 0) return fail(errno_text(errno));
        } else if (S_ISLNK(st.st_mode)) {
            return fail("a folder on its way is a link");
        } else if (!S_ISDIR(st.st_mode)) {
            return fail("a file is in the way");
        }
    }
    return folder;
}

CopyReport copy_into_worktree(const std::string& root, const std::string& destination,
                              const std::vector<std::string>& patterns) {
    CopyReport report;
    if (patterns.empty()) return report;
    std::vector<std::string> candidates;
    // No exclude option is given, so ignored files are listed too, which is how an ignored ".env"
    // is found. With --directory, a wholly untracked folder is one entry ending in "/", so large
    // build folders aren't listed file by file. If the listing fails, only the exact paths below
    // are left.
    const std::string listing =
        run_git_timed_bytes(root, nullptr, {"ls-files", "-z", "--others", "--directory", "--no-empty-directory"})
            .value_or(std::string());
    for (const std::string_view piece : split_nul_records(listing)) {
        if (!piece.empty() && !piece.ends_with('/')) candidates.emplace_back(piece);
    }
    // Files inside such a collapsed folder don't appear in the listing, so a pattern that spells
    // out a path, like "config/local.env", becomes a candidate itself. Bare names and wildcards
    // can only match what git listed.
    for (const auto& pattern : patterns) {
        const std::string_view exact = without_dot_slash(pattern);
        if (exact.empty() || exact.find('/') == std::string_view::npos || exact.find_first_of("*?[") != std::string_view::npos) {
            continue;
        }
        if (std::find(candidates.begin(), candidates.end(), exact) == candidates.end()) candidates.emplace_back(exact);
    }
    // Gives a fixed order, so which files fall past the count limit doesn't depend on the listing.
    std::sort(candidates.begin(), candidates.end());

    for (const auto& candidate : candidates) {
        if (!check_relative_path(candidate) || candidate.ends_with('/')) continue;
        const auto parts = segments(candidate);
        // Git's own data is left out at any depth, even when a pattern names it.
        if (std::find(parts.begin(), parts.end(), ".git") != parts.end()) continue;
        if (std::none_of(patterns.begin(), patterns.end(), [&](const auto& p) { return pattern_matches(p, candidate); })) {
            continue;
        }
        // Only successful copies count towards the limit. Later matches are still reported,
        // without being tried.
        if (report.copied.size() >= kCopyFileLimit) {
            report.skipped.push_back(fmt::format("{} (more than {} files)", candidate, kCopyFileLimit));
            continue;
        }
        auto copied = copy_one(root, destination, candidate);
        if (copied) report.copied.push_back(candidate);
        else if (copied.error().message != "gone") report.skipped.push_back(candidate + " (" + copied.error().message + ")");
    }
    return report;
}

}  // namespace caldrow::session_worktrees
