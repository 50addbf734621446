/*
 * Builds the path from the text alone: trim it, put the home folder in place of a leading tilde,
 * then insist on a leading slash.
 */
#include "core/expand_tilde.h"

#include "core/data_dir.h"
#include "support/text.h"

namespace caldrow {

Result<std::filesystem::path> expand_tilde(std::string_view text) {
    const std::string_view trimmed = trim_unicode(text);
    std::string expanded;
    if (trimmed == "~" || trimmed.starts_with("~/")) {
        const auto home = home_dir();
        if (home.empty()) return fail("no home dir");
        if (trimmed == "~") {
            expanded = home.string();
        } else {
            expanded = (home / std::filesystem::path(std::string(trimmed.substr(2)))).string();
        }
    } else {
        expanded = std::string(trimmed);
    }
    // Also refuses empty text, "~name" and a home folder that isn't absolute itself.
    if (!expanded.starts_with('/')) return fail("not an absolute path: " + std::string(trimmed));
    return std::filesystem::path(expanded);
}

}  // namespace caldrow
