/*
 * Turns a JSON change request into edits of a workspace record, in two stages.
 * WorkspacePatch::read checks the types of the keys it knows and fills a patch whose unset fields
 * mean "no change". apply_patch then checks and normalizes the values and writes them into the
 * record it is given. Copy patterns go through parse_copy_patterns, which can refuse the whole
 * patch, as can the new name; layouts and fractions are corrected instead of refused.
 */
#include "workspace/patch.h"

#include <algorithm>
#include <array>

#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include "core/command.h"
#include "support/text.h"
#include "workspace/name_check.h"

namespace caldrow {
namespace {

// Counted in bytes on the trimmed piece, before any leading "./" is removed, whereas kQuotedChars
// counts code points.
constexpr std::size_t kMaxPatternBytes = 200;
constexpr std::size_t kQuotedChars = 40;
constexpr std::array<std::string_view, 5> kLayouts = {"auto", "rows", "columns", "main-right", "main-bottom"};

// A key whose null means "leave as it is".
template <class T>
Reason read_plain(const Json& object, const char* key, std::optional<T>& out) {
    auto it = object.find(key);
    if (it == object.end() || it->is_null()) return std::nullopt;
    T value{};
    // The value goes through a local so that a mismatch leaves `out` unset instead of half filled.
    if (auto reason = read_value(*it, value)) return reason;
    out = std::move(value);
    return std::nullopt;
}

// A key whose null clears the field.
template <class T>
Reason read_clearable(const Json& object, const char* key, Clearable<T>& out) {
    auto it = object.find(key);
    if (it == object.end()) return std::nullopt;
    if (it->is_null()) {
        // The outer optional becomes set and the inner one empty, which apply_patch takes as
        // "clear". Assigning std::nullopt would reset the outer one, and the null would look like
        // an absent key.
        out.emplace(std::nullopt);
        return std::nullopt;
    }
    T value{};
    if (auto reason = read_value(*it, value)) return reason;
    out.emplace(std::move(value));
    return std::nullopt;
}

// The first `count` characters (code points) of a valid UTF-8 text.
std::string first_chars(std::string_view text, std::size_t count) {
    std::size_t end = 0;
    // Each round takes one lead byte and then its continuation bytes (10xxxxxx), so a cut never
    // splits a character: with count 2, "aé“" gives the 3 bytes of "aé".
    for (std::size_t seen = 0; end < text.size() && seen < count; ++seen) {
        ++end;
        while (end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) ++end;
    }
    return std::string(text.substr(0, end));
}

}  // namespace

std::optional<std::string> WorkspacePatch::read(const Json& value, WorkspacePatch& out) {
    if (!value.is_object()) return invalid_type(value, "struct WorkspacePatch");
    // Stops at the first mismatch in this order, with the earlier fields already filled, so `out`
    // is of use only when no reason comes back. Keys not named here are passed over without an
    // error.
    Reason reason;
    if ((reason = read_plain(value, "name", out.name))) return reason;
    if ((reason = read_plain(value, "agent", out.agent))) return reason;
    if ((reason = read_plain(value, "color", out.color))) return reason;
    if ((reason = read_clearable(value, "cwd", out.cwd))) return reason;
    if ((reason = read_clearable(value, "group", out.group))) return reason;
    if ((reason = read_clearable(value, "autoStartCommand", out.autoStartCommand))) return reason;
    if ((reason = read_plain(value, "envVars", out.envVars))) return reason;
    if ((reason = read_plain(value, "layout", out.layout))) return reason;
    if ((reason = read_plain(value, "mainFraction", out.mainFraction))) return reason;
    if ((reason = read_plain(value, "trackFractions", out.trackFractions))) return reason;
    if ((reason = read_clearable(value, "worktreeCopy", out.worktreeCopy))) return reason;
    if ((reason = read_clearable(value, "worktreeSetup", out.worktreeSetup))) return reason;
    if ((reason = read_plain(value, "archived", out.archived))) return reason;
    return std::nullopt;
}

Result<std::vector<std::string>> parse_copy_patterns(const std::vector<std::string>& given) {
    std::vector<std::string> patterns;
    for (const auto& text : given) {
        std::string_view rest = text;
        while (true) {
            // An entry may hold several patterns, split at newlines and commas. Given "./a, #b"
            // and "a", the pieces are "./a", "#b" and "a": the first is stored as "a", the second
            // skipped as a comment, the third dropped as a duplicate.
            const auto cut = rest.find_first_of("\n,");
            const std::string_view raw = rest.substr(0, cut);
            const std::string_view piece = trim_unicode(raw);
            if (!piece.empty() && piece.front() != '#') {
                if (piece.size() > kMaxPatternBytes || piece.find('\0') != std::string_view::npos) {
                    return fail(fmt::format("“{}” is too long to be a file pattern.", first_chars(piece, kQuotedChars)));
                }
                std::string_view pattern = piece;
                while (pattern.starts_with("./")) pattern.remove_prefix(2);
                // Tested after the "./" prefixes are gone, so ".//etc" is seen as "/etc" and
                // refused too.
                if (pattern.starts_with("/") || pattern.starts_with("~")) {
                    return fail(fmt::format("“{}” points outside the repo — patterns are relative to it.", piece));
                }
                std::string_view components = pattern;
                while (!components.empty()) {
                    const auto slash = components.find('/');
                    // Compares whole path components: "src/../x" is refused, while "a..b" passes.
                    if (components.substr(0, slash) == "..") {
                        return fail(fmt::format("“{}” climbs out of the repo (..).", piece));
                    }
                    if (slash == std::string_view::npos) break;
                    components.remove_prefix(slash + 1);
                }
                if (std::find(patterns.begin(), patterns.end(), pattern) == patterns.end()) {
                    patterns.emplace_back(pattern);
                    // Checked only after a new pattern was added, so duplicates don't count
                    // towards the limit and the 51st distinct pattern fails.
                    if (patterns.size() > kMaxCopyPatterns) {
                        return fail(fmt::format("At most {} patterns.", kMaxCopyPatterns));
                    }
                }
            }
            if (cut == std::string_view::npos) break;
            rest.remove_prefix(cut + 1);
        }
    }
    return patterns;
}

Result<void> apply_patch(Workspace& w, const WorkspacePatch& patch) {
    // A refusal further down leaves the fields before it already changed: a new name is in `w` by
    // the time the copy patterns can fail. Callers should pass a copy that they drop on error.
    if (patch.name) {
        auto name = workspace_new_name(*patch.name);
        if (!name) return std::unexpected(name.error());
        w.name = std::move(*name);
    }
    if (patch.agent) w.agent = *patch.agent;
    if (patch.color) w.color = *patch.color;
    if (patch.cwd) {
        // With a folder of this machine set, the shared folder stays as the other machines know it.
        auto& target = w.localCwd ? w.localCwd : w.cwd;
        // A null or blank folder clears the target. With localCwd set, that empties localCwd only,
        // and local_folder falls back to the shared cwd.
        target = trimmed_non_blank(*patch.cwd);
    }
    if (patch.group) w.group = trimmed_non_blank(*patch.group);
    if (patch.autoStartCommand) w.autoStartCommand = trimmed_non_blank(*patch.autoStartCommand);
    if (patch.envVars) {
        // The given map replaces the old one as a whole; variables missing from it are gone. Blank
        // names are dropped, and the others are stored as given, untrimmed.
        w.envVars.clear();
        for (const auto& [name, value] : *patch.envVars) {
            if (!trim_unicode(name).empty()) w.envVars[name] = value;
        }
    }
    if (patch.layout) {
        const bool known = std::find(kLayouts.begin(), kLayouts.end(), *patch.layout) != kLayouts.end();
        // An unknown layout becomes "auto" and doesn't fail the patch.
        w.layout = known ? *patch.layout : "auto";
    }
    // Out-of-range values move to the nearest bound: 0.9 becomes 0.85.
    if (patch.mainFraction) w.mainFraction = std::clamp(*patch.mainFraction, 0.15, 0.85);
    if (patch.trackFractions) {
        w.trackFractions.clear();
        for (double fraction : *patch.trackFractions) w.trackFractions.push_back(std::clamp(fraction, 0.1, 10.0));
    }
    if (patch.worktreeCopy) {
        // Null removes the setting. A list of nothing but blanks and comments stores an empty list
        // instead, which is written as [] and so stays distinct from an absent key.
        if (!*patch.worktreeCopy) {
            w.worktreeCopy.reset();
        } else {
            auto patterns = parse_copy_patterns(**patch.worktreeCopy);
            if (!patterns) return std::unexpected(patterns.error());
            w.worktreeCopy = std::move(*patterns);
        }
    }
    if (patch.worktreeSetup) w.worktreeSetup = trimmed_non_blank(*patch.worktreeSetup);
    if (patch.archived) w.archived = *patch.archived;
    return {};
}

}  // namespace caldrow
