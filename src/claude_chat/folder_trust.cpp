/*
 * Walks from one folder up toward the root and turns the settings it looks for, and the files it
 * can't check, into findings whose hashes a user can trust. scan_project_folder picks the paths,
 * Scanner::check_file opens and parses them, and settings_findings or mcp_findings appends to the
 * one FolderScan the Scanner carries. Hashes cover the full value in canonical form while messages
 * are clipped for display, so a change the message doesn't show still gives a new hash.
 * check_folder_trust repeats the whole scan on each call and keeps nothing between calls.
 */
#include "claude_chat/folder_trust.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <filesystem>

#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include "proc/unique_fd.h"
#include "support/codec.h"
#include "support/path_checks.h"
#include "support/strict_json.h"
#include "support/text.h"

namespace fs = std::filesystem;

namespace caldrow {
namespace {

// Sorted members: the canonical order of the hash inputs.
using SortedJson = nlohmann::json;

// A file of exactly this size is still read, because check_file refuses only sizes above it.
constexpr std::size_t kMaxSettingsBytes = 1'048'576;
// Bounds both upward walks, the search for ".git" and the one for ".mcp.json", counting the
// starting folder as the first.
constexpr int kMaxFolders = 48;

// The NUL between the parts keeps them from running together: "a" with "bc" and "ab" with "c" hash
// differently. Since the file label is hashed too, the same setting in two files needs to be
// trusted twice.
std::string hash_of(const std::string& file, const std::string& input) {
    std::string bytes = file;
    bytes += '\0';
    bytes += input;
    return sha256_hex(bytes);
}

// The text parsed with its members sorted; discarded when the shared reader refuses it, nesting
// too deep included, so that the recursive hashing below stays within that reader's depth.
SortedJson parse_sorted(std::string_view text) {
    // The text is parsed twice on purpose: the first pass only decides whether it is acceptable,
    // the second builds the tree.
    if (!parse_reply(text)) return SortedJson(SortedJson::value_t::discarded);
    return SortedJson::parse(text, nullptr, false);
}

// Compact output, so white space and member order in the file don't affect a hash. The replace
// handler keeps dump from throwing on bad UTF-8.
std::string canonical(const SortedJson& value) { return value.dump(-1, ' ', false, SortedJson::error_handler_t::replace); }

// Device, inode, size and both times, so replacing, editing or touching the file changes the text.
// The closing ";" separates parts that are joined later.
std::string stat_part(const struct stat& st) {
    return fmt::format("{}:{}:{}:{}.{}:{}.{};", static_cast<unsigned long long>(st.st_dev),
                       static_cast<unsigned long long>(st.st_ino), static_cast<long long>(st.st_size),
                       static_cast<long long>(st.st_mtim.tv_sec), st.st_mtim.tv_nsec,
                       static_cast<long long>(st.st_ctim.tv_sec), st.st_ctim.tv_nsec);
}

// Stands in for content that isn't read. It describes the entry itself, then a link's target text,
// then whatever the path resolves to, so a change at either end of a link shows. A path that
// doesn't exist gives an empty string.
std::string path_fingerprint(const fs::path& path) {
    std::string out;
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0) {
        out += stat_part(st);
        if (S_ISLNK(st.st_mode)) {
            std::error_code ec;
            fs::path target = fs::read_symlink(path, ec);
            if (!ec) out += "->" + target.string() + ";";
        }
    }
    if (::stat(path.c_str(), &st) == 0) out += stat_part(st);
    return out;
}

// Covers the C0 controls, DEL with the C1 controls, and the bidirectional embeddings, overrides
// and isolates, which could make a message display differently from its real text.
bool is_blanked(char32_t cp) {
    return cp <= 0x1F || (cp >= 0x7F && cp <= 0x9F) || (cp >= 0x202A && cp <= 0x202E) || (cp >= 0x2066 && cp <= 0x2069);
}

// Decides whether a setting is worth a finding. Null, blank strings and empty containers are not,
// but false and 0 are, because they are values that were set.
bool present(const SortedJson* value) {
    if (!value || value->is_null()) return false;
    if (value->is_string()) return !trim_unicode(value->get_ref<const std::string&>()).empty();
    if (value->is_array() || value->is_object()) return !value->empty();
    return true;
}

// Accepts a value of any type, so callers needn't check for an object first. The pointer refers
// into `object` and lives only as long as it does.
const SortedJson* member(const SortedJson& object, std::string_view key) {
    if (!object.is_object()) return nullptr;
    auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

// An object yields its keys and an array its string items. Other values yield nothing, and the
// message then ends after its colon, though the finding is still added.
std::vector<std::string> value_names(const SortedJson& value) {
    std::vector<std::string> out;
    if (value.is_object()) {
        for (auto it = value.begin(); it != value.end(); ++it) out.push_back(it.key());
    } else if (value.is_array()) {
        for (const auto& item : value) {
            if (item.is_string()) out.push_back(item.get<std::string>());
        }
    }
    return out;
}

// Eight names with a limit of 6 give the first six, then " +2 more".
std::string join_limited(const std::vector<std::string>& names, std::size_t limit) {
    std::string out;
    for (std::size_t i = 0; i < names.size() && i < limit; ++i) {
        if (i) out += ", ";
        out += clip_text(names[i], 40);
    }
    if (names.size() > limit) out += fmt::format(" +{} more", names.size() - limit);
    return out;
}

// Prefers the value's own text, then the "command" member of an object. Anything else is only said
// to be set, while its full content still goes into the hash.
std::string value_brief(const SortedJson& value) {
    if (value.is_string()) return clip_text(value.get<std::string>(), 80);
    if (const SortedJson* command = member(value, "command"); command && command->is_string()) {
        return clip_text(command->get<std::string>(), 80);
    }
    return "set";
}

// State of one scan: `folder` must be normalized before the first check, since labels, and through
// them hashes, are built from it.
struct Scanner {
    fs::path folder;
    FolderScan out;

    // The character after the base must be a slash: for the folder "/a/b", "/a/b/.mcp.json"
    // becomes ".mcp.json", but "/a/bc/.mcp.json" keeps its whole path. A base that already ends in
    // a slash has none to skip.
    std::string label(const fs::path& path) const {
        const std::string base = folder.string();
        const std::string text = path.string();
        if (text.size() > base.size() + 1 && text.starts_with(base) && (base.ends_with('/') || text[base.size()] == '/')) {
            return utf8_lossy(text.substr(base.size() + (base.ends_with('/') ? 0 : 1)));
        }
        return utf8_lossy(text);
    }

    void add(const std::string& file, std::string what, const std::string& input) {
        out.findings.push_back(FolderFinding{file, std::move(what), hash_of(file, input)});
    }

    // The key path is part of the hash input, so trusting a value under one key doesn't trust the
    // same value under another.
    void add_key(const std::string& file, const std::string& key_path, std::string what, const SortedJson& value) {
        add(file, std::move(what), key_path + '\0' + canonical(value));
    }

    // Trust in an unread file is tied to its fingerprint, and therefore ends when the file is
    // touched or replaced, even if its content stays the same.
    void unread(const fs::path& path, const std::string& file, std::string_view reason) {
        add(file, fmt::format("This file {}", reason),
            std::string("unread") + '\0' + std::string(reason) + '\0' + path_fingerprint(path));
    }

    // Each kind of setting becomes its own finding, so the user trusts them separately and
    // changing one leaves trust in the others intact. A root that isn't an object yields none,
    // because member answers null for it.
    void settings_findings(const std::string& file, const SortedJson& root) {
        auto key = [&](std::string_view name) { return member(root, name); };
        if (const auto* v = key("hooks"); present(v)) {
            add_key(file, "hooks", "Hooks (run commands): " + join_limited(value_names(*v), 6), *v);
        }
        if (const auto* v = key("env"); present(v)) {
            add_key(file, "env", "Environment variables: " + join_limited(value_names(*v), 8), *v);
        }
        for (const char* name : {"apiKeyHelper", "awsAuthRefresh", "awsCredentialExport", "fileSuggestion",
                                 "gcpAuthRefresh", "otelHeadersHelper", "processWrapper", "policyHelpers",
                                 "proxyAuthHelper", "statusLine", "subagentStatusLine"}) {
            if (const auto* v = key(name); present(v)) add_key(file, name, fmt::format("{}: {}", name, value_brief(*v)), *v);
        }
        if (const auto* sandbox = key("sandbox"); sandbox && sandbox->is_object()) {
            for (const char* name : {"bwrapPath", "ripgrep", "socatPath"}) {
                if (const auto* v = member(*sandbox, name); present(v)) {
                    add_key(file, fmt::format("sandbox.{}", name), fmt::format("sandbox.{}: {}", name, value_brief(*v)), *v);
                }
            }
        }
        if (const auto* v = key("enabledPlugins"); present(v)) {
            add_key(file, "enabledPlugins", "Plugins (can bring hooks and servers): " + join_limited(value_names(*v), 6), *v);
        }
        if (const auto* v = key("extraKnownMarketplaces"); present(v)) {
            add_key(file, "extraKnownMarketplaces", "Plugin marketplaces: " + join_limited(value_names(*v), 6), *v);
        }
        const auto* all = key("enableAllProjectMcpServers");
        // Only a literal true counts. It already covers every server, so the list of single
        // approvals is reported only when it is not set to true.
        if (all && *all == SortedJson(true)) {
            add_key(file, "enableAllProjectMcpServers", "Approves every MCP server in .mcp.json", *all);
        } else if (const auto* v = key("enabledMcpjsonServers"); present(v)) {
            add_key(file, "enabledMcpjsonServers", "Approves MCP servers: " + join_limited(value_names(*v), 6), *v);
        }
        if (const auto* permissions = key("permissions"); permissions && permissions->is_object()) {
            if (const auto* v = member(*permissions, "allow"); present(v)) {
                add_key(file, "permissions.allow", "Allowed without asking: " + join_limited(value_names(*v), 5), *v);
            }
            // The mode "default" changes nothing and gives no finding.
            if (const auto* v = member(*permissions, "defaultMode"); v && v->is_string() && *v != "default") {
                add_key(file, "permissions.defaultMode", "Starts in " + clip_text(v->get<std::string>(), 30) + " mode", *v);
            }
            if (const auto* v = member(*permissions, "additionalDirectories"); present(v)) {
                add_key(file, "permissions.additionalDirectories",
                        "Extra folders Claude may use: " + join_limited(value_names(*v), 4), *v);
            }
        }
    }

    // Gives one finding per server, so adding a server leaves the hashes of the others as they
    // were.
    void mcp_findings(const std::string& file, const SortedJson& root) {
        const auto* servers = member(root, "mcpServers");
        if (!servers || !servers->is_object()) return;
        for (auto it = servers->begin(); it != servers->end(); ++it) {
            const SortedJson& entry = it.value();
            // The name is recorded for every entry, even one with neither a command nor a URL.
            out.mcp_servers.push_back(it.key());
            std::string description = "set up";
            if (const auto* command = member(entry, "command"); command && command->is_string()) {
                std::string line = command->get<std::string>();
                if (const auto* args = member(entry, "args"); args && args->is_array()) {
                    for (const auto& arg : *args) {
                        // Arguments that aren't strings are left out of the message only; the hash
                        // below takes the whole entry, with members such as its environment.
                        if (arg.is_string()) line += " " + arg.get<std::string>();
                    }
                }
                description = "runs " + clip_text(line, 80);
            } else if (const auto* url = member(entry, "url"); url && url->is_string()) {
                description = "connects to " + clip_text(url->get<std::string>(), 80);
            }
            add_key(file, "mcpServers." + it.key(),
                    "MCP server \u201c" + clip_text(it.key(), 40) + "\u201d " + description, entry);
        }
    }

    // Either adds findings from the content or one finding that says why the content wasn't
    // checked. Type and size are tested before opening, so a link, a device or a huge file is
    // never read in the ordinary case.
    void check_file(const fs::path& path, bool as_settings) {
        const std::string file = label(path);
        struct stat before {};
        if (::lstat(path.c_str(), &before) != 0) {
            // A missing file is normal and silent. Other errors, such as a denied folder, are
            // reported, since a file may be there.
            if (errno != ENOENT) unread(path, file, "can't be read");
            return;
        }
        if (S_ISLNK(before.st_mode)) return unread(path, file, "is a link to another file — not checked");
        if (!S_ISREG(before.st_mode)) return unread(path, file, "isn't a regular file — not checked");
        if (static_cast<std::uint64_t>(before.st_size) > kMaxSettingsBytes) return unread(path, file, "is too large to check");
        // O_NONBLOCK keeps the open from hanging if a FIFO took the file's place after the lstat,
        // and O_NOCTTY keeps a terminal from becoming the controlling one.
        UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
        if (!fd) return unread(path, file, "can't be read");
        struct stat opened {};
        // Device and inode must match the earlier lstat, which proves that the descriptor refers
        // to the very file whose type was tested.
        if (::fstat(fd.get(), &opened) != 0 || !S_ISREG(opened.st_mode) || opened.st_dev != before.st_dev ||
            opened.st_ino != before.st_ino) {
            return unread(path, file, "changed while being checked");
        }
        std::string text;
        std::array<char, 65536> buffer{};
        bool failed = false;
        // The cap ends the loop even when the file keeps growing while it is read.
        while (text.size() < kMaxSettingsBytes + 1) {
            ssize_t n = ::read(fd.get(), buffer.data(), std::min(buffer.size(), kMaxSettingsBytes + 1 - text.size()));
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) failed = true;
            if (n <= 0) break;
            text.append(buffer.data(), static_cast<std::size_t>(n));
        }
        fd.reset();
        if (failed || !is_valid_utf8(text)) return unread(path, file, "isn't text — not checked");
        SortedJson root = parse_sorted(text);
        if (root.is_discarded()) {
            // Here the content is known, so the hash takes the text itself: touching the file
            // keeps the trust, editing it ends it.
            add(file, "This file isn't valid JSON — not checked", std::string("invalid") + '\0' + text);
            return;
        }
        if (as_settings) settings_findings(file, root);
        else mcp_findings(file, root);
    }

    // Answers whether the ".claude" entry of `dir` is a link (and then reports it).
    bool linked_claude(const fs::path& dir) {
        const fs::path claude = dir / ".claude";
        struct stat st {};
        if (::lstat(claude.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return false;
        // The two settings files are fingerprinted through the link, so editing one behind it
        // changes the hash although neither the link nor the folder entry moved.
        add(label(claude), "This folder is a link to another folder — not checked",
            std::string("linked-folder") + '\0' + path_fingerprint(claude) + '\0' +
                path_fingerprint(claude / "settings.json") + '\0' + path_fingerprint(claude / "settings.local.json"));
        return true;
    }
};

// Finds the nearest folder, starting with `folder` itself, that holds a ".git" entry. Any kind of
// entry counts, as in a linked worktree ".git" is a file.
std::optional<fs::path> repository_root(const fs::path& folder) {
    fs::path dir = folder;
    for (int i = 0; i < kMaxFolders; ++i) {
        struct stat st {};
        if (::lstat((dir / ".git").c_str(), &st) == 0) return dir;
        if (!dir.has_parent_path() || dir.parent_path() == dir) break;
        dir = dir.parent_path();
    }
    return std::nullopt;
}

}  // namespace

std::string clip_text(std::string_view text, std::size_t limit) {
    std::string blanked;
    blanked.reserve(text.size());
    // The decoding below reads continuation bytes without testing them and relies on this text
    // being valid UTF-8.
    const std::string valid = utf8_lossy(text);
    for (std::size_t i = 0; i < valid.size();) {
        const unsigned char lead = static_cast<unsigned char>(valid[i]);
        const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        // The mask keeps the payload bits of the lead byte. For E2 80 AE the length is 3 and the
        // mask 0x0F, giving 2, then 0x80, then 0x202E, which is blanked.
        char32_t cp = length == 1 ? lead : lead & (0x7F >> length);
        for (std::size_t k = 1; k < length; ++k) cp = (cp << 6) | (static_cast<unsigned char>(valid[i + k]) & 0x3F);
        if (is_blanked(cp)) blanked += ' ';
        else blanked.append(valid, i, length);
        i += length;
    }
    // Runs after the blanking, so a run of blanked characters shrinks along with the spaces around
    // it.
    std::string collapsed = collapse_whitespace(blanked);
    if (utf8_length(collapsed) <= limit) return collapsed;
    // One character is given up for the ellipsis: a limit of 40 keeps 39 and adds "…". The limit
    // must be at least 1.
    return std::string(utf8_prefix(collapsed, limit - 1)) + "\u2026";
}

// Text that the parser refuses gives an empty string, which no valid JSON text does.
std::string canonical_json_text(std::string_view json_text) {
    SortedJson value = parse_sorted(json_text);
    return value.is_discarded() ? std::string() : canonical(value);
}

FolderScan scan_project_folder(const std::string& folder_text) {
    Scanner scanner;
    scanner.folder = fs::path(folder_text).lexically_normal();
    // Normalizing keeps a trailing slash, so "/a/b/" is cut to "/a/b" here. Without this the
    // comparison with the repository root would fail and the upward walk would visit the same
    // folder twice.
    if (!scanner.folder.has_filename() && scanner.folder.has_parent_path() && scanner.folder != "/") {
        scanner.folder = scanner.folder.parent_path();
    }
    const fs::path& folder = scanner.folder;
    // A folder that is gone, or has a file or a FIFO in its place, holds no settings to trust:
    // the chat's start says the folder is missing, rather than the scan that a file below it
    // can't be read.
    if (!is_folder(folder)) return {};
    const auto root = repository_root(folder);
    if (!scanner.linked_claude(folder)) {
        scanner.check_file(folder / ".claude/settings.json", true);
        scanner.check_file(folder / ".claude/settings.local.json", true);
    }
    // When the folder lies below the repository root, only the root's local settings file is
    // added. The test against `folder` avoids reporting that file twice.
    if (root && *root != folder && !scanner.linked_claude(*root)) {
        scanner.check_file(*root / ".claude/settings.local.json", true);
    }
    // For "/a/b" this checks "/a/b/.mcp.json" and then "/a/.mcp.json".
    fs::path dir = folder;
    for (int i = 0; i < kMaxFolders; ++i) {
        if (!dir.has_parent_path() || dir.parent_path() == dir) break;  // "/" itself is never examined
        scanner.check_file(dir / ".mcp.json", false);
        dir = dir.parent_path();
    }
    // The move is spelled out because a member of a local object isn't moved implicitly on return.
    return std::move(scanner.out);
}

std::optional<FolderFinding> check_folder_trust(const std::string& folder, const std::vector<std::string>& trusted) {
    // The temporary FolderScan stays alive for the whole loop, since the range refers to its
    // member. Findings come in scan order, so the folder's own settings are asked about before
    // files further up.
    for (auto& finding : scan_project_folder(folder).findings) {
        if (std::find(trusted.begin(), trusted.end(), finding.hash) == trusted.end()) return finding;
    }
    return std::nullopt;
}

}  // namespace caldrow
