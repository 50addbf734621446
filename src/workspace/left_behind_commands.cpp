// The left-behind commands: scan every former workspace home, move one leftover into the
// user's home, or put it aside. The store is read only to copy names; the file work runs on
// the blocking pool.

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/command.h"
#include "core/data_dir.h"
#include "support/json_or_null.h"
#include "support/list_names.h"
#include "support/read_file.h"
#include "support/ids.h"
#include "support/text.h"
#include "workspace/left_behind.h"
#include "workspace/store.h"

namespace caldrow {
namespace {

namespace fs = std::filesystem;

// The checks both single-item commands start with: the id, the user's home.
Result<std::pair<fs::path, fs::path>> homes_for(const std::string& workspace_id) {
    // The id is checked before workspace_home_dir turns it into a path, so a malformed one stops
    // here with no folder looked at.
    if (auto checked = check_id("workspace", workspace_id); !checked) return std::unexpected(checked.error());
    fs::path user_home = home_dir();
    if (user_home.empty()) return fail("No home folder.");
    return std::pair{workspace_home_dir(workspace_id), std::move(user_home)};
}

// The pointer leads into `items`, so it lasts as long as that vector is neither changed nor
// destroyed; move_leftover keeps the list in a local for this. An unlisted path gives null, which
// both callers turn into a refusal.
const LeftBehindItem* find_item(const std::vector<LeftBehindItem>& items, const std::string& path) {
    auto it = std::find_if(items.begin(), items.end(), [&](const LeftBehindItem& i) { return i.path == path; });
    return it == items.end() ? nullptr : &*it;
}

// ---- scan

Result<Json> scan(const std::vector<std::pair<std::string, std::string>>& named) {
    Json none = Json::array();
    const fs::path user_home = home_dir();
    // With no home to compare with, or no workspaces folder to list below, the page gets an empty
    // array and not an error.
    if (user_home.empty()) return none;
    const std::int64_t cutoff = left_behind_cutoff();
    struct stat home_st{};
    const bool home_known = ::stat(user_home.c_str(), &home_st) == 0;

    auto names = list_names(app_data_dir() / "workspaces");
    if (!names) return none;
    std::vector<std::string> ids;
    for (auto& name : *names) {
        if (is_valid_id(name)) ids.push_back(std::move(name));
    }

    struct Found {
        std::optional<std::string> name;
        Json json;
    };
    std::vector<Found> found;
    for (const auto& id : ids) {
        const fs::path home = workspace_home_dir(id);
        struct stat st{};
        if (::stat(home.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
        // Device and inode are compared, not path text, so a workspace home that is the user's own
        // folder reached through a link is passed over too; otherwise the user's own files would
        // be searched for leftovers. If stat failed on the user's home, the comparison is skipped.
        if (home_known && st.st_dev == home_st.st_dev && st.st_ino == home_st.st_ino) continue;
        auto items = collect_leftovers(home, user_home, cutoff);
        if (items.empty()) continue;
        // Stays empty for a folder whose id the store doesn't know; that becomes a JSON null and
        // puts the workspace in the second group of the sort.
        std::optional<std::string> name;
        for (const auto& [known_id, known_name] : named) {
            if (known_id == id) name = known_name;
        }
        Json workspace = Json::object();
        workspace["workspaceId"] = id;
        workspace["name"] = json_or_null(name);
        workspace["folder"] = path_text(home);
        Json list = Json::array();
        for (const auto& item : items) list.push_back(left_behind_item_json(item));
        workspace["items"] = std::move(list);
        found.push_back({std::move(name), std::move(workspace)});
    }
    // Named workspaces by name; the ones the store no longer has after them, in listing order.
    std::stable_sort(found.begin(), found.end(), [](const Found& a, const Found& b) {
        // Names b, none, a come out as a, b, none. Two nameless entries compare as equal, and the
        // stable sort then keeps their order.
        if (a.name.has_value() != b.name.has_value()) return a.name.has_value();
        return a.name && *a.name < *b.name;
    });
    Json out = Json::array();
    for (auto& f : found) out.push_back(std::move(f.json));
    return out;
}

Result<Json> left_behind_scan(WorkspaceStore& store) {
    std::vector<std::pair<std::string, std::string>> named;
    // Ids and names are copied out before the job is handed over, so the work on the pool needs no
    // access to the store.
    for (const auto& w : list_workspaces_sorted(store)) named.emplace_back(w.id, w.name);
    return offload([named = std::move(named)] { return scan(named); });
}

// ---- move

Json move_outcome(std::uint32_t moved, std::vector<std::string> differs) {
    Json out = Json::object();
    out["moved"] = moved;
    out["differs"] = std::move(differs);
    return out;
}

// Appends the settings the home's ".npmrc" lacks, under a comment naming the workspace.
Result<void> append_npmrc(const fs::path& target, const std::vector<std::string>& lines, const std::string& label) {
    auto current = read_file(target);
    if (!current) return std::unexpected(current.error());
    if (!is_valid_utf8(*current)) return fail("stream did not contain valid UTF-8");
    std::string text;
    // An unfinished last line is closed first, or the added text would run on from it: "a=1" is
    // followed by two line breaks, one ending that line and one making the blank line before the
    // comment. A file that ends in a line break gets just the blank line.
    if (!current->empty() && !current->ends_with('\n')) text += '\n';
    text += '\n';
    text += "# From the Caldrow workspace \"" + label + "\", whose own folder npm used until Caldrow 0.3.0-beta.13\n";
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i > 0) text += '\n';
        text += lines[i];
    }
    text += '\n';
    // O_APPEND writes at the end even if the file grew since it was read. Without O_CREAT, a file
    // removed meanwhile is an error and isn't created anew.
    const int fd = ::open(target.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    if (fd < 0) return fail_os(errno);
    std::string_view rest = text;
    while (!rest.empty()) {
        const ssize_t n = ::write(fd, rest.data(), rest.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            const int code = errno;
            ::close(fd);
            return fail_os(code);
        }
        // write may take just part of the text; the loop goes on with what remains.
        rest.remove_prefix(static_cast<std::size_t>(n));
    }
    // Some file systems report a failed write at close, so its result counts too; the caller then
    // leaves the leftover where it is.
    if (::close(fd) != 0) return fail_os(errno);
    return {};
}

Result<Json> move_leftover(const fs::path& workspace_home, const fs::path& user_home, const std::string& path,
                           const std::string& label) {
    // The list is collected afresh, so the request is judged by the files as they are now and not
    // as the page last saw them.
    const auto items = collect_leftovers(workspace_home, user_home, left_behind_cutoff());
    const LeftBehindItem* item = find_item(items, path);
    if (!item || !item->canMove) return fail(path + " has nothing to move.");
    // The path is joined to both homes below, so it has to consist of plain names: "a/../b" is
    // refused.
    if (!is_plain_relative(path) || is_not_leftover(path)) return fail(path + " isn't something to move.");
    const fs::path source = workspace_home / path;
    const fs::path target = user_home / path;
    struct stat st{};
    if (::lstat(source.c_str(), &st) != 0) return fail(path + " isn't in the workspace's folder any more.");
    // lstat doesn't follow links, so a dangling link in the home counts as existing and isn't
    // taken for a free place.
    const bool target_exists = ::lstat(target.c_str(), &st) == 0;
    if (target_exists && !is_notable(path)) {
        return fail("Your home has its own " + path + ": compare them in the file manager.");
    }
    const auto failed = [&](const Error& error) { return fail("Couldn't move " + path + ": " + error.message); };

    // Here stat does follow links, so a ".npmrc" that links to a regular file is also merged
    // setting by setting.
    if (target_exists && path == ".npmrc" && ::stat(target.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
        auto comparison = compare_npmrc(source, target);
        if (!comparison.new_lines.empty()) {
            if (auto appended = append_npmrc(target, comparison.new_lines, label); !appended) {
                return failed(appended.error());
            }
        }
        // This comes after appending, so a failed append leaves the leftover in place for another
        // try. Settings the home has with other values are reported, not written; the file put
        // aside still holds them.
        if (auto aside = put_aside(workspace_home, path); !aside) return failed(aside.error());
        return move_outcome(static_cast<std::uint32_t>(comparison.new_lines.size()),
                            std::move(comparison.differing_keys));
    }

    // With conflicts the leftover stays in place, where the user can still compare it. Without
    // them, a source that was renamed whole is gone, lstat fails, and nothing is left to put
    // aside.
    MergeOutcome outcome;
    if (auto merged = merge_into_home(source, target, path, outcome); !merged) return failed(merged.error());
    // What is left (emptied folders, files equal to the home's) goes aside so it isn't listed again.
    if (outcome.conflicts.empty() && ::lstat(source.c_str(), &st) == 0) {
        if (auto aside = put_aside(workspace_home, path); !aside) return failed(aside.error());
    }
    return move_outcome(outcome.moved, std::move(outcome.conflicts));
}

Result<Json> left_behind_move(WorkspaceStore& store, std::string workspace_id, std::string path) {
    auto homes = homes_for(workspace_id);
    if (!homes) return std::unexpected(homes.error());
    const auto workspace = find_workspace(store, workspace_id);
    std::string label = workspace ? workspace->name : workspace_id;
    return offload([homes = std::move(*homes), path = std::move(path), label = std::move(label)] {
        return move_leftover(homes.first, homes.second, path, label);
    });
}

// ---- put aside

Result<void> put_leftover_aside(const fs::path& workspace_home, const fs::path& user_home, const std::string& path) {
    const auto items = collect_leftovers(workspace_home, user_home, left_behind_cutoff());
    // Being listed is enough here; `canMove` matters just for bringing something into the home.
    if (!find_item(items, path)) return fail(path + " isn't in the list.");
    if (auto aside = put_aside(workspace_home, path); !aside) {
        return fail("Couldn't put " + path + " aside: " + aside.error().message);
    }
    return {};
}

Result<void> left_behind_put_aside(std::string workspace_id, std::string path) {
    auto homes = homes_for(workspace_id);
    if (!homes) return std::unexpected(homes.error());
    return offload([homes = std::move(*homes), path = std::move(path)] {
        return put_leftover_aside(homes.first, homes.second, path);
    });
}

}  // namespace

void register_left_behind_commands(Dispatcher& dispatcher) {
    async_command(dispatcher, "left_behind_scan", {}, left_behind_scan);
    async_command(dispatcher, "left_behind_move", {"workspaceId", "path"}, left_behind_move);
    async_command(dispatcher, "left_behind_put_aside", {"workspaceId", "path"}, left_behind_put_aside);
}

}  // namespace caldrow
