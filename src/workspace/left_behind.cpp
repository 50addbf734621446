/*
 * Lists what was left in a workspace's own home folder and compares it with the user's home, then
 * moves single items aside or merges them into that home. collect_leftovers filters by name and
 * age, goes down into a few container folders and measures each remaining item with a Tally of its
 * own. Listing only reads the two homes; put_aside and merge_into_home are the calls that move
 * things. Both look for a taken destination first and then rename without replacing, since
 * something may appear there in between.
 */
#include "workspace/left_behind.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <limits>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include "core/atomic_write.h"
#include "core/data_dir.h"
#include "core/data_file.h"
#include "support/list_names.h"
#include "support/move_aside.h"
#include "support/read_file.h"
#include "support/text.h"

namespace caldrow {
namespace {

namespace fs = std::filesystem;

// Granted to each item anew, since collect makes a fresh Tally every time; comparing and sizing
// both draw on it.
constexpr std::size_t kCompareBudget = 20000;
constexpr std::size_t kChangeWalkLimit = 200000;
constexpr std::size_t kBringsShown = 8;
// A folder walk in list_brings stops once the total is past this, so it ends at 20000 instead of
// an exact count.
constexpr std::uint32_t kBringsCountLimit = 19999;

// These match only at the top of the home. ".caldrow-moved" is among them so that what put_aside
// has moved isn't listed again.
constexpr std::array<std::string_view, 17> kOwnNames = {
    ".tmux", ".zshrc", ".codex", ".zshenv", ".zlogin", ".bashrc", ".claude", ".cursor", ".screen",
    ".zlogout", ".zprofile", ".zsh_history", ".zsh_sessions", ".bash_profile", ".bash_history",
    ".bash_sessions", ".caldrow-moved"};

// Matched against the whole relative path, so ".local/bin" is skipped while the rest of ".local"
// is still looked at.
constexpr std::array<std::string_view, 30> kNoise = {
    ".DS_Store", ".CFUserTextEncoding", ".Trash", ".lesshst", ".viminfo", ".python_history",
    ".node_repl_history", ".wget-hsts", ".psql_history", ".sqlite_history", ".mysql_history",
    ".rediscli_history", ".cache", ".npm", ".pnpm-store", ".yarn", ".node-gyp", ".cocoapods", ".matplotlib",
    ".biome", ".redocly", ".storybook", "Applications", ".local/bin", ".local/share/claude",
    ".local/state/claude", ".local/state/pnpm", "Library/Application Support/Caldrow",
    "Library/Application Support/Caldrow Dev", "Library/Application Support/Cypress"};

// Folders that are walked instead of listed, so each child becomes an item of its own. A nested
// container needs its parent here too, or the walk never gets to it.
constexpr std::array<std::string_view, 6> kContainers = {
    ".local", ".config", "Library", ".local/share", ".local/state", "Library/Application Support"};

// Compared with the home even when the home has them already, listed first, and dropped when they
// bring nothing new and differ nowhere.
constexpr std::array<std::string_view, 36> kNotable = {
    ".npmrc", ".yarnrc", ".yarnrc.yml", ".netrc", ".pypirc", ".git-credentials", ".gitconfig", ".ssh",
    ".gnupg", ".docker", ".aws", ".azure", ".kube", ".m2", ".gradle", ".android", ".expo", ".terraform.d",
    ".terraformrc", ".vault-token", ".mc", ".s3cfg", ".boto", ".bundle", ".gem", ".cargo", ".config/gh",
    ".config/glab-cli", ".config/gcloud", ".config/configstore", ".config/stripe", ".config/containers",
    ".config/op", "Desktop", "Documents", "Downloads"};

template <std::size_t N>
bool one_of(const std::array<std::string_view, N>& list, std::string_view value) {
    return std::find(list.begin(), list.end(), value) != list.end();
}

// Looks at a link itself where stat_of follows it: a dangling link exists for this one and not for
// the other.
std::optional<struct stat> lstat_of(const fs::path& path) {
    struct stat st{};
    if (::lstat(path.c_str(), &st) != 0) return std::nullopt;
    return st;
}

std::optional<struct stat> stat_of(const fs::path& path) {
    struct stat st{};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    return st;
}

std::vector<std::string> sorted_names_in(const fs::path& folder) {
    // A folder that can't be read counts as empty.
    auto names = list_names(folder).value_or(std::vector<std::string>{});
    // A fixed order makes the names shown, and the point where the budget runs out, the same on
    // each run.
    std::sort(names.begin(), names.end());
    return names;
}

std::string relative_text(std::string_view prefix, std::string_view name) {
    // Text for display and matching: invalid UTF-8 is replaced and a backslash turns into a slash,
    // so the result may no longer name the file. The walks therefore carry the real paths
    // alongside it.
    std::string text = utf8_lossy(prefix.empty() ? std::string(name) : std::string(prefix) + "/" + std::string(name));
    std::replace(text.begin(), text.end(), '\\', '/');
    return text;
}

std::optional<std::string> readlink_of(const fs::path& path) {
    char buffer[PATH_MAX];
    const ssize_t n = ::readlink(path.c_str(), buffer, sizeof buffer);
    if (n < 0) return std::nullopt;
    // readlink writes no terminating null, so the length has to come from its result.
    return std::string(buffer, static_cast<std::size_t>(n));
}

bool same_content(const fs::path& a, const fs::path& b) {
    const int fa = ::open(a.c_str(), O_RDONLY | O_CLOEXEC);
    if (fa < 0) return false;
    const int fb = ::open(b.c_str(), O_RDONLY | O_CLOEXEC);
    if (fb < 0) {
        ::close(fa);
        return false;
    }
    bool same = true;
    char ba[65536], bb[65536];
    for (;;) {
        const ssize_t na = ::read(fa, ba, sizeof ba);
        if (na < 0) { same = false; break; }
        ssize_t got = 0;
        // One read may bring less than asked, so the second buffer is filled until it holds as
        // many bytes as the first: for 65536 bytes, perhaps 40000 and then 25536.
        while (got < na) {
            const ssize_t nb = ::read(fb, bb + got, static_cast<std::size_t>(na - got));
            if (nb <= 0) break;
            got += nb;
        }
        // At the end of the first file na is 0, the comparison of no bytes passes and the loop
        // ends as equal. Extra bytes in the second file go unseen here, so the caller must compare
        // the sizes first.
        if (got != na || std::memcmp(ba, bb, static_cast<std::size_t>(na)) != 0) { same = false; break; }
        if (na == 0) break;
    }
    ::close(fa);
    ::close(fb);
    return same;
}

bool equal_regular_files(const fs::path& a, const fs::path& b) {
    // Follows links, so a link to a regular file is compared by that file's content. Different
    // sizes settle it without reading.
    auto sa = stat_of(a), sb = stat_of(b);
    return sa && sb && S_ISREG(sa->st_mode) && S_ISREG(sb->st_mode) && sa->st_size == sb->st_size &&
           same_content(a, b);
}

// Compares the stored target texts, so two links that reach the same file by different texts are
// not the same.
bool same_symlinks(const fs::path& a, const fs::path& b) {
    auto sa = lstat_of(a), sb = lstat_of(b);
    return sa && sb && S_ISLNK(sa->st_mode) && S_ISLNK(sb->st_mode) && readlink_of(a) == readlink_of(b);
}

// ---- Walks

// The newest status-change time below `path`; the largest value when the walk grows too long.
struct ChangeWalk {
    std::size_t examined = 0;
    bool too_long = false;

    std::int64_t newest(const fs::path& path) {
        // Once the limit is hit, the remaining calls return at once; the 0 doesn't matter, as
        // newest_change looks at too_long.
        if (too_long) return 0;
        if (++examined > kChangeWalkLimit) {
            too_long = true;
            return 0;
        }
        auto st = lstat_of(path);
        if (!st) return 0;
        // Uses the status-change time, which can't be set back the way a modification time can.
        // Folders don't count with their own time, so an empty one gives 0.
        if (!S_ISDIR(st->st_mode)) return static_cast<std::int64_t>(st->st_ctime);
        std::int64_t best = 0;
        for (const auto& name : list_names(path).value_or(std::vector<std::string>{})) {
            best = std::max(best, newest(path / name));
        }
        return best;
    }
};

std::int64_t newest_change(const fs::path& path) {
    ChangeWalk walk;
    const std::int64_t time = walk.newest(path);
    // The largest value is past any ordinary cutoff, so a tree too big to check is left out
    // instead of being taken for old.
    return walk.too_long ? std::numeric_limits<std::int64_t>::max() : time;
}

bool holds_no_file(const fs::path& folder) {
    for (const auto& name : list_names(folder).value_or(std::vector<std::string>{})) {
        auto st = lstat_of(folder / name);
        // Links and entries that can't be looked at don't count as files, so a folder of nothing
        // but links and empty folders holds none.
        if (!st || S_ISLNK(st->st_mode)) continue;
        if (!S_ISDIR(st->st_mode)) return false;
        if (!holds_no_file(folder / name)) return false;
    }
    return true;
}

// What one item's comparison gathers; the comparison and the size count share the budget.
struct Tally {
    std::vector<std::string> differs;
    std::uint32_t adds = 0;
    std::uint64_t bytes = 0;
    std::vector<std::string> brings;
    std::uint32_t bringsTotal = 0;
    std::size_t budget = kCompareBudget;

    bool spend() {
        if (budget == 0) return false;
        --budget;
        return true;
    }

    std::uint64_t size_of(const fs::path& path) {
        // Out of budget, the rest adds 0, so the sum for a large tree is a lower bound. A link
        // counts with its own size, not that of its target.
        if (!spend()) return 0;
        auto st = lstat_of(path);
        if (!st) return 0;
        if (!S_ISDIR(st->st_mode)) return static_cast<std::uint64_t>(st->st_size);
        std::uint64_t total = 0;
        for (const auto& name : list_names(path).value_or(std::vector<std::string>{})) total += size_of(path / name);
        return total;
    }

    void list_brings(const fs::path& path, const std::string& relative) {
        auto st = lstat_of(path);
        if (!st) return;
        if (!S_ISDIR(st->st_mode)) {
            // Counting goes on after the list of names is full: 12 new files give 8 names and a
            // total of 12. This walk doesn't draw on the budget.
            ++bringsTotal;
            if (brings.size() < kBringsShown) brings.push_back(relative);
            return;
        }
        for (const auto& name : sorted_names_in(path)) {
            if (bringsTotal > kBringsCountLimit) return;
            list_brings(path / name, relative_text(relative, name));
        }
    }

    void compare(const fs::path& source, const fs::path& target, const std::string& relative) {
        if (budget == 0) return;
        auto src = lstat_of(source);
        auto tgt = lstat_of(target);
        if (!src || !tgt) {
            // Whatever is missing at home is one addition, however much it holds: a new folder
            // with 12 files gives adds 1 and bringsTotal 12.
            ++adds;
            bytes += size_of(source);
            list_brings(source, relative);
            return;
        }
        // The result can be ignored, since an empty budget has already returned above.
        spend();
        if (S_ISLNK(src->st_mode)) {
            if (!same_symlinks(source, target)) differs.push_back(relative);
        } else if (S_ISDIR(src->st_mode)) {
            // Follows the target, so a home folder that is a link to a folder is compared inside,
            // as merge_into_home does. A folder facing anything else is a single difference.
            auto followed = stat_of(target);
            if (followed && S_ISDIR(followed->st_mode)) {
                for (const auto& name : sorted_names_in(source)) {
                    compare(source / name, target / name, relative_text(relative, name));
                }
            } else {
                differs.push_back(relative);
                bytes += size_of(source);
            }
        } else if (!equal_regular_files(source, target)) {
            differs.push_back(relative);
            bytes += size_of(source);
        }
    }
};

// ---- ".npmrc" settings

struct Setting {
    std::string key;
    std::string line;
};

std::vector<Setting> npmrc_settings(const fs::path& path) {
    std::string text;
    // An unreadable file or invalid UTF-8 gives no settings at all.
    if (auto bytes = read_file(path); bytes && is_valid_utf8(*bytes)) text = std::move(*bytes);
    std::vector<Setting> settings;
    std::string_view rest = text;
    while (!rest.empty()) {
        const auto end = rest.find('\n');
        std::string_view raw = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        if (raw.ends_with('\r')) raw.remove_suffix(1);
        const std::string_view line = trim_unicode(raw);
        if (line.empty() || line.starts_with('#') || line.starts_with(';')) continue;
        const auto eq = line.find('=');
        // A line without "=" is its own key. From "  registry = x  " come the key "registry" and
        // the line "registry = x", so blanks around the line don't make a difference but those
        // around "=" do.
        const std::string_view key = eq == std::string_view::npos ? line : trim_unicode(line.substr(0, eq));
        settings.push_back({std::string(key), std::string(line)});
    }
    return settings;
}

// ---- Collecting

void collect(const fs::path& workspace_home, const fs::path& user_home, const std::string& prefix,
             std::int64_t cutoff, std::vector<LeftBehindItem>& out) {
    const fs::path folder = prefix.empty() ? workspace_home : workspace_home / prefix;
    auto names = list_names(folder);
    if (!names) return;
    for (const auto& name : *names) {
        auto entry = lstat_of(folder / name);
        // Links are passed over here; inside a listed folder they are still compared.
        if (!entry || S_ISLNK(entry->st_mode)) continue;
        const std::string relative = relative_text(prefix, name);
        // Asked before the container check, so an excluded folder isn't walked.
        if (is_not_leftover(relative)) continue;
        if (S_ISDIR(entry->st_mode) && one_of(kContainers, relative)) {
            collect(workspace_home, user_home, relative, cutoff, out);
            continue;
        }
        // From here on the path is named by its text, so a name that doesn't survive the
        // conversion (a backslash, invalid UTF-8) finds nothing and drops out.
        const fs::path source = workspace_home / relative;
        const fs::path target = user_home / relative;
        auto src = lstat_of(source);
        if (!src) continue;
        if (S_ISDIR(src->st_mode) && holds_no_file(source)) continue;
        // Leaves out what changed after the cutoff; a change in the very second of the cutoff
        // still counts as old.
        if (newest_change(source) > cutoff) continue;

        LeftBehindItem item;
        item.path = relative;
        item.dir = S_ISDIR(src->st_mode);
        // A dangling link in the home counts as present, so the item isn't taken for missing.
        item.missingAtHome = !lstat_of(target).has_value();
        item.notable = is_notable(relative);
        Tally tally;
        if (item.notable || item.missingAtHome) {
            auto home_file = stat_of(target);
            // Compared setting by setting, because the whole file would nearly always just differ.
            // Two new keys and one changed give adds 2, bringsTotal 2 and one entry in differs.
            if (relative == ".npmrc" && !item.missingAtHome && home_file && S_ISREG(home_file->st_mode)) {
                auto comparison = compare_npmrc(source, target);
                tally.adds = tally.bringsTotal = static_cast<std::uint32_t>(comparison.new_keys.size());
                tally.brings = std::move(comparison.new_keys);
                tally.differs = std::move(comparison.differing_keys);
                tally.bytes = static_cast<std::uint64_t>(src->st_size);
            } else {
                tally.compare(source, target, relative);
            }
            if (item.notable && tally.adds == 0 && !item.missingAtHome && tally.differs.empty()) continue;
            item.bytes = tally.bytes;
            item.adds = tally.adds;
            item.differs = std::move(tally.differs);
            item.brings = std::move(tally.brings);
            item.bringsTotal = tally.bringsTotal;
        } else {
            // An item that isn't notable and exists at home is only measured. Its adds stays 0, so
            // it is listed but can't be moved.
            item.bytes = tally.size_of(source);
        }
        item.canMove = item.adds > 0;
        out.push_back(std::move(item));
    }
}

}  // namespace

Json left_behind_item_json(const LeftBehindItem& item) {
    Json out = Json::object();
    out["path"] = item.path;
    out["dir"] = item.dir;
    out["bytes"] = item.bytes;
    out["notable"] = item.notable;
    out["missingAtHome"] = item.missingAtHome;
    out["adds"] = item.adds;
    out["differs"] = item.differs;
    out["canMove"] = item.canMove;
    out["brings"] = item.brings;
    out["bringsTotal"] = item.bringsTotal;
    return out;
}

bool is_not_leftover(std::string_view relative) {
    const bool single = relative.find('/') == std::string_view::npos;
    if (single && (one_of(kOwnNames, relative) || relative.starts_with(".zcompdump"))) return true;
    if (one_of(kNoise, relative)) return true;
    constexpr std::string_view support = "Library/Application Support";
    // Below "Library" only "Application Support" and its contents remain. "Library/Preferences" is
    // dropped, and the slash check drops "Library/Application Support2" as well. "Library" itself
    // passes, so that collect can walk it.
    if (relative.starts_with("Library/")) {
        return !(relative == support || (relative.starts_with(support) && relative.size() > support.size() &&
                                         relative[support.size()] == '/'));
    }
    return false;
}

bool is_notable(std::string_view relative) { return one_of(kNotable, relative); }

std::int64_t left_behind_cutoff() {
    const fs::path file = app_data_dir() / "left-behind-cutoff";
    // The first call stores its time and later ones read it back, so the cutoff stays put.
    if (auto bytes = read_remade_data_file(file); bytes && is_valid_utf8(*bytes)) {
        std::string_view text = trim_unicode(*bytes);
        // from_chars accepts no plus sign, so "+17" is read as 17. For "+-17" the plus stays and
        // the text is refused.
        if (text.starts_with('+') && text.size() > 1 && text[1] != '-') text.remove_prefix(1);
        std::int64_t value = 0;
        const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
        // The whole text has to be the number: "17x" counts as no cutoff and a new one is taken.
        if (!text.empty() && error == std::errc() && end == text.data() + text.size()) return value;
    }
    // time gives -1 on failure, which becomes 0. A failed save is ignored and the time is answered
    // all the same.
    const std::int64_t now = std::max<std::int64_t>(static_cast<std::int64_t>(std::time(nullptr)), 0);
    (void)write_file_atomic(file, std::to_string(now), 0600);
    return now;
}

std::vector<LeftBehindItem> collect_leftovers(const fs::path& workspace_home, const fs::path& user_home,
                                              std::int64_t cutoff) {
    std::vector<LeftBehindItem> items;
    collect(workspace_home, user_home, "", cutoff, items);
    std::stable_sort(items.begin(), items.end(), [](const LeftBehindItem& a, const LeftBehindItem& b) {
        if (a.notable != b.notable) return a.notable;
        return a.path < b.path;
    });
    return items;
}

NpmrcComparison compare_npmrc(const fs::path& left, const fs::path& home) {
    const auto ours = npmrc_settings(left);
    const auto theirs = npmrc_settings(home);
    NpmrcComparison out;
    for (const auto& setting : ours) {
        // The first line in the home with the same key decides, even if the key comes again later.
        auto match = std::find_if(theirs.begin(), theirs.end(), [&](const Setting& s) { return s.key == setting.key; });
        if (match == theirs.end()) {
            // Keys and lines are added together, so the same index in both lists belongs to one
            // setting.
            out.new_keys.push_back(setting.key);
            out.new_lines.push_back(setting.line);
        } else if (match->line != setting.line) {
            out.differing_keys.push_back(setting.key);
        }
    }
    return out;
}

bool is_plain_relative(std::string_view relative) {
    if (relative.empty() || relative.starts_with('/')) return false;
    std::size_t start = 0;
    for (;;) {
        const auto end = relative.find('/', start);
        // For the last part end is npos and the count is huge, which substr cuts to what is left.
        // "a/b" passes, while "a//b", "a/" and "../a" are refused.
        const std::string_view part = relative.substr(start, end - start);
        if (part.empty() || part == "." || part == "..") return false;
        if (end == std::string_view::npos) return true;
        start = end + 1;
    }
}

Result<void> put_aside(const fs::path& workspace_home, std::string_view relative) {
    // Refuses absolute paths and ".." steps, which could name something outside the workspace
    // home, and names that are never listed as leftovers.
    if (!is_plain_relative(relative) || is_not_leftover(relative)) return fail("not a leftover");
    const fs::path moved = workspace_home / ".caldrow-moved";
    const std::string name(relative);
    // The first try keeps the name, later ones add a number: ".npmrc", then ".npmrc-2", then
    // ".npmrc-3".
    for (unsigned n = 1;; ++n) {
        const fs::path destination = moved / (n == 1 ? name : fmt::format("{}-{}", name, n));
        if (lstat_of(destination)) continue;
        if (auto made = create_parent_folders(destination); !made) return made;
        auto renamed = rename_no_replace(workspace_home / name, destination);
        // Taken between the look and the rename: try the next name.
        if (!renamed && renamed.error().os_error == EEXIST) continue;
        // Any other failure ends the search, such as a leftover that is no longer there.
        return renamed;
    }
}

Result<void> merge_into_home(const fs::path& source, const fs::path& target, const std::string& relative,
                             MergeOutcome& outcome) {
    // A dangling link counts as taken, so it isn't replaced. When the place is free, a whole
    // folder goes in one rename and counts as one move.
    if (!lstat_of(target)) {
        if (auto made = create_parent_folders(target); !made) return made;
        if (auto renamed = rename_no_replace(source, target); !renamed) return renamed;
        ++outcome.moved;
        return {};
    }
    auto src = lstat_of(source);
    if (!src) return fail_os(errno);
    auto tgt = stat_of(target);
    // The source is not followed but the target is: a linked folder at home is merged into, while
    // a link in the source is compared as a link.
    if (S_ISDIR(src->st_mode) && tgt && S_ISDIR(tgt->st_mode)) {
        auto names = list_names(source);
        if (!names) return std::unexpected(names.error());
        for (const auto& name : *names) {
            // The first error ends the merge. What was moved before it stays moved and counted in
            // outcome.
            if (auto merged = merge_into_home(source / name, target / name, relative_text(relative, name), outcome);
                !merged) {
                return merged;
            }
        }
        return {};
    }
    // Equal files and links stay in the source and are no conflict, so a finished merge can leave
    // them and their folders behind.
    if (equal_regular_files(source, target) || same_symlinks(source, target)) return {};
    // A conflict changes neither side; only the path is noted and the merge goes on.
    outcome.conflicts.push_back(relative);
    return {};
}

}  // namespace caldrow
