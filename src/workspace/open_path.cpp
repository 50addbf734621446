// fs_open: hand a path found in the page (terminal output, a downloaded file) to the desktop.

#include <algorithm>
#include <array>
#include <cstdio>
#include <string_view>
#include <sys/stat.h>

#include "offload/offload.h"
#include "platform/opener.h"
#include "support/ascii_case.h"
#include "workspace/local_files.h"

namespace caldrow {
namespace {

// Documents, source, images, media, office files and archives: opened in their application.
constexpr std::array<std::string_view, 146> kOpenedExtensions = {
    "txt", "text", "md", "markdown", "mdx", "rst", "adoc", "org", "tex", "rtf", "pdf", "csv", "tsv", "log",
    "out", "json", "jsonc", "json5", "jsonl", "ndjson", "yaml", "yml", "toml", "ini", "cfg", "conf",
    "properties", "env", "xml", "plist", "lock", "diff", "patch", "sql", "graphql", "gql", "proto", "ipynb",
    "html", "htm", "css", "scss", "sass", "less", "js", "mjs", "cjs", "jsx", "ts", "mts", "cts", "tsx", "vue",
    "svelte", "astro", "rs", "go", "java", "kt", "kts", "scala", "swift", "m", "mm", "c", "h", "cc", "cpp",
    "cxx", "hpp", "hh", "cs", "fs", "dart", "zig", "nim", "lua", "rb", "php", "pl", "pm", "r", "jl", "ex",
    "exs", "erl", "hrl", "hs", "elm", "clj", "cljs", "edn", "ml", "mli", "tf", "hcl", "nix", "gradle", "sbt",
    "cmake", "mk", "png", "jpg", "jpeg", "gif", "webp", "heic", "heif", "avif", "bmp", "tif", "tiff", "svg",
    "ico", "icns", "mp3", "wav", "aac", "m4a", "flac", "ogg", "opus", "mp4", "mov", "m4v", "webm", "avi",
    "mkv", "doc", "docx", "xls", "xlsx", "ppt", "pptx", "key", "pages", "numbers", "odt", "ods", "odp", "zip",
    "tar", "gz", "tgz", "bz2", "xz"};

bool is_opened_extension(const std::optional<std::string>& extension) {
    // A file without an extension, such as "Makefile", doesn't count as a known type and is
    // revealed.
    if (!extension) return false;
    // The table is in lower case, so "PDF" has to be lowered to match.
    const std::string lower = ascii_lower(*extension);
    return std::find(kOpenedExtensions.begin(), kOpenedExtensions.end(), lower) != kOpenedExtensions.end();
}

Result<std::string> open_or_reveal(const std::string& path) {
    // Links are resolved first, so the decision and the desktop both work on the real file: a link
    // "notes.txt" to a program is judged as the program.
    auto canonical = canonical_path(path);
    if (!canonical) return fail(path + ": " + canonical.error().message);
    auto action = decide_open_action(*canonical);
    if (!action) return std::unexpected(action.error());
    const bool opening = *action == OpenAction::open;
    auto done = opening ? open_path(*canonical) : reveal_item(*canonical);
    if (!done) {
        // The detailed cause goes to standard error; the page gets the short message with the path
        // as it was given.
        std::fprintf(stderr, "caldrow: fs_open: %s: %s\n", canonical->c_str(), done.error().message.c_str());
        return fail("couldn't open " + path);
    }
    return std::string(opening ? "opened" : "shown");
}

}  // namespace

Result<OpenAction> decide_open_action(const std::filesystem::path& canonical) {
    struct stat st{};
    // A path that can't be examined isn't opened, just revealed.
    if (::stat(canonical.c_str(), &st) != 0) return OpenAction::reveal;
    // The desktop would run these instead of showing them.
    if (auto openable = check_openable(canonical); !openable) return std::unexpected(openable.error());
    const auto extension = path_extension(canonical);
    // The refusal above comes first, so an executable "build.pl" gets this far in no case,
    // although "pl" is in the table.
    if (S_ISREG(st.st_mode) && is_opened_extension(extension)) return OpenAction::open;
    // A folder with an extension may be something the desktop treats as more than a folder, so
    // "Tool.app" is revealed while "src" is opened. ".config" has no extension by path_extension's
    // rule and is opened too.
    if (S_ISDIR(st.st_mode) && !extension) return OpenAction::open;
    return OpenAction::reveal;
}

Result<std::string> fs_open(std::string path) {
    return offload([path = std::move(path)] { return open_or_reveal(path); });
}

}  // namespace caldrow
