/*
 * Decides whether a key file may be used, by resolving symbolic links and then testing the real
 * path against the real path of each allowed folder.
 */
#include "hosts/key_roots.h"

#include <stdlib.h>
#include <sys/stat.h>

#include <memory>

#include "core/data_dir.h"
#include "support/text.h"

namespace caldrow {
namespace {

std::optional<std::filesystem::path> real_path(const std::filesystem::path& path) {
    // With a null buffer realpath allocates the result, which has to be released with free.
    std::unique_ptr<char, decltype(&free)> resolved(realpath(path.c_str(), nullptr), &free);
    if (!resolved) return std::nullopt;
    return std::filesystem::path(resolved.get());
}

}  // namespace

bool within_key_roots(const std::filesystem::path& path) {
    auto resolved = real_path(path);
    if (!resolved) return false;
    for (const auto& root : allowed_key_roots()) {
        auto real_root = real_path(root);
        if (!real_root) continue;
        auto rel = resolved->lexically_relative(*real_root);
        // Compares whole path components, not text prefixes. Under /h/.ssh, "/h/.ssh/id" gives
        // "id" and passes, "/h/.sshx/id" gives "../.sshx/id" and fails, and the folder itself
        // gives ".".
        if (!rel.empty() && *rel.begin() != ".." && rel != ".") return true;
    }
    return false;
}

std::vector<std::filesystem::path> allowed_key_roots() {
    std::vector<std::filesystem::path> roots{app_data_dir() / "keys"};
    if (auto home = home_dir(); !home.empty()) roots.push_back(home / ".ssh");
    return roots;
}

Result<std::filesystem::path> check_identity_file(std::string_view path, bool public_key) {
    std::string candidate(trim_unicode(path));
    if (candidate.empty() || !candidate.starts_with('/')) return fail("not a key path: " + candidate);
    // Either half of a key pair may be named: "id" and "id.pub" both become "id", and ".pub" is
    // added back when asked for.
    if (candidate.ends_with(".pub")) candidate.resize(candidate.size() - 4);
    if (public_key) candidate += ".pub";
    auto resolved = real_path(candidate);
    if (!resolved) return fail("there's no key file at " + candidate);
    struct stat info{};
    if (::stat(resolved->c_str(), &info) != 0 || !S_ISREG(info.st_mode) || !within_key_roots(*resolved))
        return fail("only keys in Caldrow's keys folder or ~/.ssh can be used");
    return *resolved;
}

}  // namespace caldrow
