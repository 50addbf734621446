/*
 * Answers the page's file system requests in two layers: an fs_ function takes its arguments by
 * value and moves them into a job, so they outlive the call, and a plain function does the work
 * there and returns a value or an error. No state is kept between calls. Reading a text resolves
 * both file and root, compares them, and applies the size limit before loading. The two listings
 * leave out names that aren't valid UTF-8 and cap their results. The path and reading helpers near
 * the end have external linkage because other code calls them too.
 */
#include "workspace/local_files.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <sys/stat.h>
#include <utility>

#include <glib.h>

#include "core/command.h"
#include "core/expand_tilde.h"
#include "support/ascii_case.h"
#include "support/list_names.h"
#include "support/path_checks.h"
#include "support/read_file.h"
#include "support/text.h"

namespace caldrow {
namespace {

// In bytes, and inclusive: a file of exactly 4194304 bytes is still shown.
constexpr std::uint64_t kPreviewLimit = 4 * 1024 * 1024;
constexpr std::size_t kMarkdownCap = 2000;
constexpr int kMarkdownMaxDepth = 7;  // folders at this depth are still descended into
constexpr std::size_t kDirListCap = 500;

constexpr std::array<std::string_view, 13> kSkippedFolders = {
    "out", "dist", "venv", "build", ".next", ".venv", "target", ".cache", "vendor", ".turbo",
    "coverage", "__pycache__", "node_modules"};

std::string slashes(std::string text) {
    std::replace(text.begin(), text.end(), '\\', '/');
    return text;
}

// ---- fs_read_text

Result<std::string> read_text_inside(const std::string& path, const std::string& root) {
    // Both paths are resolved before they are compared, so ".." and links can't hide where the
    // file really is: with root "/w", the path "/w/../etc/hosts" becomes "/etc/hosts" and is
    // refused.
    auto canonical_root = canonical_path(root);
    if (!canonical_root) return fail(root + ": " + canonical_root.error().message);
    auto canonical = canonical_path(path);
    if (!canonical) return fail(path + ": " + canonical.error().message);
    if (!path_lies_inside(*canonical, *canonical_root)) {
        return fail(fmt::format("{} is outside {}", path, canonical_root->string()));
    }
    struct stat st{};
    // Besides folders this turns away pipes and devices, where a read could wait without end. The
    // read then uses the resolved path that was compared, not the text that was given.
    if (::stat(canonical->c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return fail("not a file: " + path);
    return read_text_capped(*canonical);
}

Result<std::string> fs_read_text(std::string path, std::string root) {
    return offload([path = std::move(path), root = std::move(root)] { return read_text_inside(path, root); });
}

// ---- fs_list_markdown

bool is_markdown_name(std::string_view name) {
    const std::string lower = ascii_lower(name);
    return lower.ends_with(".md") || lower.ends_with(".markdown") || lower.ends_with(".mdx");
}

Result<Json> list_markdown(const std::string& cwd) {
    if (!is_folder(cwd)) return fail("not a directory: " + cwd);
    struct Found {
        std::string path, name, dir;
        std::uint64_t size, modified;
    };
    std::vector<Found> found;
    // Relative folder paths ("" for cwd itself) with their depth; the last pushed is read next.
    std::vector<std::pair<std::string, int>> stack{{"", 0}};
    const std::filesystem::path base(cwd);
    // The cap ends the walk itself, before sorting, so in a larger tree the result is the first
    // 2000 documents met and not the 2000 newest.
    while (!stack.empty() && found.size() < kMarkdownCap) {
        auto [relative, depth] = std::move(stack.back());
        stack.pop_back();
        auto names = list_names(relative.empty() ? base : base / relative);
        // A subfolder that can't be read is left out; the rest of the tree is still listed.
        if (!names) continue;
        for (const auto& name : *names) {
            if (found.size() >= kMarkdownCap) break;
            if (!is_valid_utf8(name) || name.starts_with('.')) continue;
            const std::string child = relative.empty() ? name : relative + "/" + name;
            struct stat st{};
            // lstat reports a link as a link, so linked files and folders match neither branch
            // below, and a link back to a parent can't make the walk go round.
            if (::lstat((base / child).c_str(), &st) != 0) continue;
            if (S_ISDIR(st.st_mode)) {
                const bool skipped = std::find(kSkippedFolders.begin(), kSkippedFolders.end(), name) !=
                                     kSkippedFolders.end();
                // The cwd has depth 0 and its subfolders 1. A folder at depth 7 still pushes its
                // subfolders with 8; at 8 documents are collected, but the test fails and the walk
                // goes no deeper.
                if (depth <= kMarkdownMaxDepth && !skipped) stack.emplace_back(child, depth + 1);
            } else if (S_ISREG(st.st_mode) && is_markdown_name(name)) {
                found.push_back({slashes(child), name, slashes(relative), static_cast<std::uint64_t>(st.st_size),
                                 st.st_mtime > 0 ? static_cast<std::uint64_t>(st.st_mtime) : 0});
            }
        }
    }
    // Newest first. Paths are unique, so equal times still give a fixed order.
    std::sort(found.begin(), found.end(), [](const Found& a, const Found& b) {
        if (a.modified != b.modified) return a.modified > b.modified;
        return a.path < b.path;
    });
    Json out = Json::array();
    for (auto& f : found) {
        Json item = Json::object();
        item["path"] = std::move(f.path);
        item["name"] = std::move(f.name);
        item["dir"] = std::move(f.dir);
        item["size"] = f.size;
        item["modified"] = f.modified;
        out.push_back(std::move(item));
    }
    return out;
}

Result<Json> fs_list_markdown(std::string cwd) {
    return offload([cwd = std::move(cwd)] { return list_markdown(cwd); });
}

// ---- fs_list_dirs

std::string unicode_lower(const std::string& text) {
    // g_utf8_strdown needs valid UTF-8, which list_dirs checks beforehand, and returns a new
    // string that has to be released with g_free.
    gchar* lowered = g_utf8_strdown(text.data(), static_cast<gssize>(text.size()));
    std::string out = lowered ? lowered : text;
    g_free(lowered);
    return out;
}

Result<std::vector<std::string>> list_dirs(const std::string& path, bool hidden) {
    if (!is_folder(path)) return fail("not a directory: " + path);
    auto names = list_names(path);
    if (!names) return std::unexpected(names.error());
    std::vector<std::pair<std::string, std::string>> keyed;  // (lower-case key, name)
    for (auto& name : *names) {
        if (!is_valid_utf8(name)) continue;
        if (!hidden && name.starts_with('.')) continue;
        struct stat st{};
        if (::lstat((std::filesystem::path(path) / name).c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
        // std::move is just a cast here: the key is computed from the name before the new pair
        // takes it over.
        keyed.emplace_back(unicode_lower(name), std::move(name));
    }
    std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    // The cut comes after sorting, so the first 500 in alphabetical order remain, whatever order
    // the folder was read in.
    if (keyed.size() > kDirListCap) keyed.resize(kDirListCap);
    std::vector<std::string> out;
    out.reserve(keyed.size());
    for (auto& [key, name] : keyed) out.push_back(std::move(name));
    return out;
}

Result<std::vector<std::string>> fs_list_dirs(std::string path, std::optional<bool> hidden) {
    return offload([path = std::move(path), hidden = hidden.value_or(false)] { return list_dirs(path, hidden); });
}

// ---- fs_resolve_dir

Result<std::string> resolve_dir(const std::string& typed) {
    auto expanded = expand_tilde(typed);
    if (!expanded) return std::unexpected(expanded.error());
    if (!is_folder(*expanded)) return fail(fmt::format("{} isn't a folder", expanded->string()));
    std::string text = utf8_lossy(expanded->string());
    while (text.ends_with('/')) text.pop_back();
    // "/srv//" becomes "/srv", while "/" loses its one character above and is put back here.
    return text.empty() ? std::string("/") : text;
}

Result<std::string> fs_resolve_dir(std::string path) {
    return offload([path = std::move(path)] { return resolve_dir(path); });
}

// ---- fs_make_dir

Result<std::string> make_dir(const std::string& parent, const std::string& name) {
    auto expanded = expand_tilde(parent);
    if (!expanded) return std::unexpected(expanded.error());
    const std::string trimmed(trim_unicode(name));
    // The name has to be a single new component below the parent; a slash or ".." would place the
    // folder elsewhere. Spaces around it are already gone, so " notes " makes "notes".
    if (trimmed.empty() || trimmed == "." || trimmed == ".." || trimmed.find('/') != std::string::npos ||
        trimmed.find('\0') != std::string::npos) {
        return fail("invalid folder name: " + name);
    }
    const std::filesystem::path target = *expanded / trimmed;
    struct stat st{};
    // Missing parents are created along with the folder. An existing folder is accepted when it is
    // empty, so repeating the request succeeds; one with content, or something that can't be
    // listed, is refused.
    if (::stat(target.c_str(), &st) != 0) {
        std::error_code ec;
        std::filesystem::create_directories(target, ec);
        if (ec) return fail_os(ec.value());
    } else {
        auto names = list_names(target);
        if (!names || !names->empty()) return fail(fmt::format("{} already exists and isn't empty", target.string()));
    }
    return path_text(target);
}

Result<std::string> fs_make_dir(std::string parent, std::string name) {
    return offload([parent = std::move(parent), name = std::move(name)] { return make_dir(parent, name); });
}

}  // namespace

std::optional<std::string> path_extension(const std::filesystem::path& path) {
    const std::string name = path.filename().string();
    // ".." needs its own test, since its last dot isn't the first character and would give an
    // empty extension. Of "a.tar.gz" just "gz" is returned, with its case unchanged.
    if (name.empty() || name == "..") return std::nullopt;
    const auto dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) return std::nullopt;
    return name.substr(dot + 1);
}

bool path_lies_inside(const std::filesystem::path& path, const std::filesystem::path& root) {
    auto p = path.begin();
    // Whole components are compared, so "/a/bc" isn't inside "/a/b" although the text begins
    // alike. A path that ends before the root does is outside; one equal to the root is inside.
    for (auto r = root.begin(); r != root.end(); ++r, ++p) {
        if (p == path.end() || *p != *r) return false;
    }
    return true;
}

Result<std::filesystem::path> canonical_path(const std::filesystem::path& path) {
    // realpath writes up to PATH_MAX bytes into the buffer, and fails if a component doesn't
    // exist.
    char resolved[PATH_MAX];
    if (!::realpath(path.c_str(), resolved)) return fail_os(errno);
    return std::filesystem::path(resolved);
}

namespace {
Result<void> check_preview_size(std::uint64_t size) {
    if (size <= kPreviewLimit) return {};
    return fail(fmt::format("file too large to preview ({:.1f} MB; limit 4 MB)",
                            static_cast<double>(size) / (1024.0 * 1024.0)));
}
}  // namespace

Result<std::string> read_text_capped_fd(int fd, std::uint64_t size) {
    // The size is the caller's figure for the open descriptor and is tested before anything is
    // read.
    if (auto fits = check_preview_size(size); !fits) return std::unexpected(fits.error());
    auto bytes = read_fd(fd);
    if (!bytes) return std::unexpected(bytes.error());
    return utf8_lossy(*bytes);
}

Result<std::string> read_text_capped(const std::filesystem::path& path) {
    // The size test is skipped when the metadata can't be read; opening then tells why.
    struct stat st{};
    if (::stat(path.c_str(), &st) == 0) {
        if (auto fits = check_preview_size(static_cast<std::uint64_t>(st.st_size)); !fits) {
            return std::unexpected(fits.error());
        }
    }
    auto bytes = read_file(path);
    if (!bytes) return std::unexpected(bytes.error());
    return utf8_lossy(*bytes);
}

void register_local_file_commands(Dispatcher& dispatcher) {
    async_command(dispatcher, "fs_open", {"path"}, fs_open);
    async_command(dispatcher, "fs_read_task_output", {"path"}, fs_read_task_output);
    async_command(dispatcher, "fs_read_text", {"path", "root"}, fs_read_text);
    async_command(dispatcher, "fs_list_markdown", {"cwd"}, fs_list_markdown);
    async_command(dispatcher, "fs_list_dirs", {"path", "hidden"}, fs_list_dirs);
    async_command(dispatcher, "fs_resolve_dir", {"path"}, fs_resolve_dir);
    async_command(dispatcher, "fs_make_dir", {"parent", "name"}, fs_make_dir);
}

}  // namespace caldrow
