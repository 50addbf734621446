/*
 * Turns a root folder into checked board paths, reads the board into one JSON text, and writes it
 * back file by file. task_board_paths comes first and refuses symbolic links. Reading walks the
 * sorted names in the tasks folder and puts a file it can't use into a "broken" list, so one bad
 * file doesn't hide the others. Writing goes through write_board_file, which renames a flushed
 * temporary file into place. write_task_board depends on its order: .gitignore, task files,
 * local.json, deletions, and the legacy file last. Its caller holds the board write lock
 * throughout.
 */
#include "tasks/board_files.h"

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <set>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include "core/atomic_write.h"
#include "core/expand_tilde.h"
#include "support/pretty_json.h"
#include "support/read_file.h"
#include "support/strict_json.h"
#include "support/text.h"
#include "support/timestamp.h"
#include "support/write_failure.h"
#include "tasks/board_lock.h"
#include "tasks/task_json.h"

namespace caldrow {

namespace fs = std::filesystem;

// The lone "*" also matches the .gitignore itself, so git sees nothing of the folder.
const std::string_view kLocalGitignore =
    "# Caldrow: this workspace's task board, kept on this machine.\n"
    "# Share it from the board (Tasks \xE2\x86\x92 Share via git) to commit it with the project.\n"
    "*\n";
// In a .gitignore the last matching pattern wins, and git doesn't look inside an ignored folder,
// so "!tasks/" has to stand beside the pattern for its files. gitignore_shares_tasks recognises a
// shared board by the line "!tasks/": keep it here and out of the local text.
const std::string_view kSharedGitignore =
    "# Caldrow: the task board is shared with the project \xE2\x80\x94 tasks/ is committed.\n"
    "# Everything else here stays on this machine.\n"
    "*\n"
    "!.gitignore\n"
    "!tasks/\n"
    "!tasks/*.json\n";

namespace {

// lstat looks at the link itself, so a link with a missing target counts too. A path that doesn't
// exist is not a link.
bool is_link(const fs::path& path) {
    struct stat info{};
    return ::lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode);
}

// stat follows links, so a link to a folder counts as a folder.
bool is_folder(const fs::path& path) {
    struct stat info{};
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

std::string symlink_refusal(const fs::path& path) { return fmt::format("{} is a symlink — not touching it", path_text(path)); }

Json broken_entry(const std::string& name, std::string error) {
    return Json{{"file", ".caldrow/tasks/" + name}, {"error", std::move(error)}};
}

// A clock set before 1970 gives 0, since a negative second count would wrap in the unsigned
// result.
std::uint64_t wall_nanos() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    if (now.tv_sec < 0) return 0;
    return static_cast<std::uint64_t>(now.tv_sec) * 1'000'000'000u + static_cast<std::uint64_t>(now.tv_nsec);
}

// A file that is already gone counts as removed, so a deletion can be repeated.
Result<void> remove_file(const fs::path& path) {
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) return fail_write(path, errno);
    return {};
}

// The ISO form the page writes its own times in.
std::string iso_now() {
    const auto micros = now_millis() * 1000;
    // The microseconds are whole milliseconds, so the last three digits are zeros: a fraction of
    // ".123000" becomes ".123Z" below.
    auto text = format_sync_time(micros);  // …T…:…:….ffffff
    return text.substr(0, text.size() - 3) + "Z";
}

// A key given twice keeps its later value, as a hand-edited or merged file may have it.
Result<Json> parse_task_json(std::string_view text) { return parse_lenient(text); }

// Reads one task file into the task list or a broken entry. A file that would take the board
// past kTaskBoardLimit is left out and counted in `left_out`.
void read_task_file(const fs::path& tasks, const std::string& name, std::size_t& total, Json& list, Json& broken,
                    std::size_t& left_out) {
    const fs::path path = tasks / name;
    struct stat info{};
    // Links, folders and files that vanished since the listing are passed over without an entry in
    // any of the lists.
    if (::lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return;
    // Cuts the five characters of ".json", which task_file_names made sure of: "abc.json" gives
    // "abc".
    const std::string stem = name.substr(0, name.size() - 5);
    if (!is_task_id(stem)) {
        broken.push_back(broken_entry(name, "not a task file name"));
        return;
    }
    const auto size = static_cast<std::size_t>(info.st_size);
    if (size > kTaskFileLimit) {
        broken.push_back(broken_entry(name, "too large"));
        return;
    }
    // Only this file is skipped, and a later, smaller one may still fit: with 33,000,000 bytes
    // taken, a file of 600,000 is left out, but one of 500,000 after it is read.
    if (total + size > kTaskBoardLimit) {
        ++left_out;
        return;
    }
    // The room is taken before the content is looked at, so a file that proves broken below still
    // uses its share.
    total += size;
    // The limit is passed on again because the file may have grown since its size was taken.
    auto bytes = read_regular_file(path, kTaskFileLimit, false);
    if (!bytes) {
        broken.push_back(broken_entry(name, fmt::format("can't be read ({})", bytes.error().message)));
        return;
    }
    if (!is_valid_utf8(bytes->bytes)) {
        broken.push_back(broken_entry(name, "not UTF-8 text"));
        return;
    }
    auto value = parse_task_json(bytes->bytes);
    if (!value) {
        // Looked for only once parsing has failed, so a valid task whose text quotes a conflict
        // marker still loads.
        if (bytes->bytes.find("<<<<<<<") != std::string::npos) {
            broken.push_back(broken_entry(name, "a merge conflict is left in it"));
        } else {
            broken.push_back(broken_entry(name, fmt::format("not valid JSON ({})", value.error().message)));
        }
        return;
    }
    if (!value->is_object()) {
        broken.push_back(broken_entry(name, "not a task"));
        return;
    }
    (*value)["id"] = stem;
    // The id set just above comes from the file name and overrides a different "id" inside the
    // file.
    list.push_back(std::move(*value));
}

// The names in a tasks folder that the reader takes for task files, in byte order.
Result<std::vector<std::string>> task_file_names(const fs::path& tasks) {
    std::vector<std::string> names;
    std::error_code error;
    fs::directory_iterator it(tasks, error);
    if (error) return fail_at_path(tasks, error.value());
    for (; it != fs::directory_iterator(); it.increment(error)) {
        if (error) break;
        std::string name = it->path().filename().native();
        // A name that isn't UTF-8 couldn't go into the board's JSON text. The leading-dot test
        // drops hidden files and a bare ".json".
        if (!is_valid_utf8(name) || name.size() <= 4 || !name.ends_with(".json") || name.starts_with('.')) continue;
        names.push_back(std::move(name));
    }
    // Folder order is arbitrary. With a fixed order, repeated reads of an unchanged board over the
    // limits leave out the same files.
    std::sort(names.begin(), names.end());
    return names;
}

std::string thousands(std::size_t n) {
    std::string digits = std::to_string(n);
    // Works from the right, so an inserted comma doesn't shift the places still to come: "1234567"
    // becomes "1234,567", then "1,234,567".
    for (auto at = digits.size(); at > 3; at -= 3) digits.insert(at - 3, ",");
    return digits;
}

// What a read over the board's limits says about the task files it leaves out.
std::string left_out_sentence(std::size_t over_count, std::size_t over_size) {
    // Names just the limits that were hit, joined with "and" when both were.
    std::string limits;
    if (over_count > 0) limits = fmt::format("{} tasks", thousands(kTaskFileCountLimit));
    if (over_size > 0) {
        if (!limits.empty()) limits += " and ";
        limits += fmt::format("{} of task files", byte_size_text(kTaskBoardLimit));
    }
    const std::size_t left = over_count + over_size;
    return fmt::format("{} {} left out: a board shows at most {} — delete some done ones to see the rest",
                       thousands(left), left == 1 ? "task file is" : "task files are", limits);
}

// The task files of a board on disk, by id, with their sizes, as the reader counts them.
std::map<std::string, std::size_t> task_file_sizes(const fs::path& tasks, const std::vector<std::string>& names) {
    std::map<std::string, std::size_t> sizes;
    for (const auto& name : names) {
        struct stat info{};
        const fs::path path = tasks / name;
        // The tests here and below have to match those of read_task_file, or check_board_fits
        // would reckon with other sizes than the reader.
        if (::lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) continue;
        const std::string stem = name.substr(0, name.size() - 5);
        if (!is_task_id(stem)) continue;
        const auto size = static_cast<std::size_t>(info.st_size);
        sizes[stem] = size > kTaskFileLimit ? 0 : size;  // an oversized file takes no room
    }
    return sizes;
}

// "#12 “Fix the login”", or "a task" when the text doesn't say.
std::string task_label(std::string_view text) {
    auto task = parse_lenient(text);
    if (!task || !task->is_object()) return "a task";
    std::string label;
    if (auto num = task->find("num"); num != task->end() && num->is_number_integer()) label = fmt::format("#{} ", num->dump());
    if (auto title = task->find("title"); title != task->end() && title->is_string()) {
        label += fmt::format("\u201c{}\u201d", utf8_prefix(title->get_ref<const std::string&>(), 60));
    }
    // Trimming takes off the space left after the number when there is no title: "#12 " becomes
    // "#12".
    return label.empty() ? "a task" : std::string(trim_unicode(label));
}

std::string task_too_large_sentence(std::string_view text) {
    return fmt::format("A task can be at most {}; {} is {} — shorten its description or notes",
                       byte_size_text(kTaskFileLimit), task_label(text), size_over_text(text.size(), kTaskFileLimit));
}

// Refuses a task file the reader would show as broken for its size.
Result<void> refuse_oversized_tasks(const std::vector<TaskFile>& files) {
    for (const auto& [id, text] : files) {
        if (text.size() > kTaskFileLimit) return fail(task_too_large_sentence(text));
    }
    return {};
}

}  // namespace

// Only the message changes; the rest of the error stays as os_error made it.
std::unexpected<Error> fail_at_path(const fs::path& path, int code) {
    Error error = os_error(code);
    error.message = fmt::format("{}: {}", path_text(path), error.message);
    return std::unexpected(std::move(error));
}

Result<TaskBoardPaths> task_board_paths(std::string_view root) {
    auto expanded = expand_tilde(root);
    if (!expanded) return pass_error(expanded);
    // The root may itself be a link to a folder. Only the entries below it are held to the link
    // rule.
    if (!is_folder(*expanded)) return fail(fmt::format("{} isn't a folder", path_text(*expanded)));
    TaskBoardPaths paths{*expanded, *expanded / ".caldrow", *expanded / ".caldrow" / "tasks"};
    // Entries that don't exist yet pass, so a folder without a board gets its paths too. Single
    // task files aren't looked at here: read_task_file and write_board_file test them one by one.
    for (const auto& entry : {paths.board, paths.tasks, paths.board / "tasks.json", paths.board / "local.json",
                              paths.board / ".gitignore"}) {
        if (is_link(entry)) return fail(symlink_refusal(entry));
    }
    return paths;
}

Result<std::optional<std::string>> read_task_board(std::string_view root) {
    auto paths = task_board_paths(root);
    if (!paths) return pass_error(paths);
    // The tasks folder alone decides the layout: once it exists, even empty, tasks.json is no
    // longer read.
    if (is_folder(paths->tasks)) {
        auto names = task_file_names(paths->tasks);
        if (!names) return pass_error(names);
        // Past the limits the board shows what fits, in name order, and says what it left out:
        // a pull or a copy may bring more than the page would ever write.
        const std::size_t over_count = names->size() > kTaskFileCountLimit ? names->size() - kTaskFileCountLimit : 0;
        // The names are sorted, so the last ones go: of 5,003 names the first 5,000 stay and
        // over_count is 3.
        names->resize(names->size() - over_count);
        Json tasks = Json::array();
        Json broken = Json::array();
        std::size_t total = 0;
        std::size_t over_size = 0;
        for (const auto& name : *names) read_task_file(paths->tasks, name, total, tasks, broken, over_size);
        Json text = Json::object();
        text["version"] = 1;
        // Left out when local.json holds no usable number.
        if (auto next = local_next_num(paths->board)) text["nextNum"] = *next;
        text["tasks"] = std::move(tasks);
        text["broken"] = std::move(broken);
        if (over_count + over_size > 0) text["leftOut"] = left_out_sentence(over_count, over_size);
        // Present only once the count is above 0. tasks_write compares the value it is given with
        // the current count.
        if (const auto rev = board_sync_rev(paths->root)) text["syncRev"] = rev;
        return std::optional<std::string>(write_compact(text));
    }
    const fs::path legacy = paths->board / "tasks.json";
    struct stat info{};
    if (::stat(legacy.c_str(), &info) != 0) {
        // A missing legacy file means that there is no board yet, which is not an error. Other
        // failures are reported with the path.
        if (errno == ENOENT) return std::optional<std::string>();
        return fail_at_path(legacy, errno);
    }
    if (static_cast<std::size_t>(info.st_size) > kLegacyBoardLimit) {
        return fail(fmt::format("{} is too large", path_text(legacy)));
    }
    auto bytes = read_file(legacy);
    if (!bytes) return fail_at_path(legacy, bytes.error().os_error);
    // Measured again on the bytes read, since the file may have grown after stat.
    if (bytes->size() > kLegacyBoardLimit) return fail(fmt::format("{} is too large", path_text(legacy)));
    if (!is_valid_utf8(*bytes)) return fail("stream did not contain valid UTF-8");
    // The legacy text goes out as it stands, not parsed, without the "broken" or "leftOut" entries
    // of the newer layout.
    return std::optional<std::string>(std::move(*bytes));
}

Result<void> write_board_file(const fs::path& path, std::string_view text) {
    // Without this test the rename below would replace the link itself with a plain file.
    if (is_link(path)) return fail(symlink_refusal(path));
    // Equal content is not written again, so the file keeps its modification time. A file that
    // can't be read counts as different.
    if (auto current = read_file(path); current && *current == text) return {};
    const fs::path folder = path.parent_path();
    if (folder.empty()) return fail("no folder");
    // The temporary file lies in the target's own folder, because a rename is atomic only within
    // one file system.
    const fs::path temp = folder / board_temp_name(::getpid(), wall_nanos());
    // O_EXCL fails on a name that already exists, so another write's temporary file is not
    // overwritten. The process's umask narrows the mode 0666.
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) return fail_write(path, errno);
    if (auto written = write_all_bytes(fd, text); !written) {
        ::close(fd);
        ::unlink(temp.c_str());
        return fail_write(path, written.error().os_error);
    }
    // Flushed before the rename, so that after a crash the final name doesn't stand for content
    // that had not reached the disk. An interrupted flush is tried again.
    while (::fsync(fd) != 0 && errno == EINTR) {
    }
    ::close(fd);
    if (::rename(temp.c_str(), path.c_str()) != 0) {
        // Kept aside because the unlink below may change errno.
        const int code = errno;
        ::unlink(temp.c_str());
        return fail_write(path, code);
    }
    return {};
}

// is_board_temp_name has to accept this form, or leftovers would stay in the user's project. The
// leading dot and the ".tmp" ending keep it out of task_file_names.
std::string board_temp_name(long pid, std::uint64_t nanos) { return fmt::format(".cdw.{}.{}.tmp", pid, nanos); }

bool is_board_temp_name(std::string_view name) {
    constexpr std::string_view kStart = ".cdw.";
    constexpr std::string_view kEnd = ".tmp";
    // The length test rejects ".cdw.tmp", where start and end share a dot: its 8 characters are
    // fewer than the 9 of both parts, and the subtraction below would wrap.
    if (!name.starts_with(kStart) || !name.ends_with(kEnd) || name.size() <= kStart.size() + kEnd.size()) return false;
    name = name.substr(kStart.size(), name.size() - kStart.size() - kEnd.size());
    const auto dot = name.find('.');
    auto digits = [](std::string_view part) {
        return !part.empty() && std::all_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; });
    };
    // Splits at the first dot: "123.456" passes, while "1.2.3" fails because "2.3" is not all
    // digits.
    return dot != std::string_view::npos && digits(name.substr(0, dot)) && digits(name.substr(dot + 1));
}

void remove_stale_board_temp_files(std::string_view root, std::chrono::seconds age) {
    auto paths = task_board_paths(root);
    if (!paths) return;
    const auto cutoff = fs::file_time_type::clock::now() - age;
    for (const auto& folder : {paths->board, paths->tasks}) {
        // A new error code for each folder, so that trouble in the board folder doesn't keep the
        // tasks folder from being cleaned. A missing folder just ends its loop.
        std::error_code ec;
        for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
            std::error_code entry_ec;
            // symlink_status doesn't follow links, so a link with such a name is left alone.
            if (it->symlink_status(entry_ec).type() != fs::file_type::regular) continue;
            if (!is_board_temp_name(it->path().filename().native())) continue;
            const auto changed = fs::last_write_time(it->path(), entry_ec);
            // A file whose time can't be read is kept. A failed removal is passed over, and the
            // loop goes on.
            if (!entry_ec && changed < cutoff) fs::remove(it->path(), entry_ec);
        }
    }
}

// A missing, unreadable or malformed local.json reads as an empty object, so callers see no next
// number and no marks instead of an error.
Json read_local_json(const fs::path& board) {
    auto bytes = read_file(board / "local.json");
    if (!bytes || !is_valid_utf8(*bytes)) return Json::object();
    auto value = parse_lenient(*bytes);
    if (!value || !value->is_object()) return Json::object();
    return std::move(*value);
}

std::optional<std::int64_t> local_next_num(const fs::path& board) {
    const Json local = read_local_json(board);
    auto it = local.find("nextNum");
    if (it == local.end() || !it->is_number_integer()) return std::nullopt;
    // The cap is applied while the value is still unsigned: 2^63 would turn negative as a signed
    // number, but here becomes kMaxTaskNumber.
    if (it->is_number_unsigned()) return static_cast<std::int64_t>(std::min<std::uint64_t>(it->get<std::uint64_t>(), kMaxTaskNumber));
    const auto n = it->get<std::int64_t>();
    if (n < 0) return std::nullopt;
    return std::min(n, kMaxTaskNumber);
}

std::map<std::string, std::int64_t> read_deletion_marks(const Json& local) {
    std::map<std::string, std::int64_t> marks;
    auto it = local.find("deleted");
    if (it == local.end() || !it->is_object()) return marks;
    for (const auto& [id, at] : it->items()) {
        if (!is_task_id(id)) continue;
        std::int64_t time = 0;
        if (at.is_number_unsigned()) {
            const auto n = at.get<std::uint64_t>();
            // A time too large for the signed type becomes 0, as does one that isn't an integer.
            // The mark itself is kept but counts as very old, so store_deletion_marks drops it
            // early.
            time = n > static_cast<std::uint64_t>(INT64_MAX) ? 0 : static_cast<std::int64_t>(n);
        } else if (at.is_number_integer()) {
            time = at.get<std::int64_t>();
        }
        marks[id] = time;
    }
    return marks;
}

Json store_deletion_marks(Json local, const std::map<std::string, std::int64_t>& marks) {
    std::vector<std::pair<std::string, std::int64_t>> kept(marks.begin(), marks.end());
    if (kept.size() > kDeletionMarksKept) {
        // Newest first, so the cut drops the oldest: of 1,003 marks the three with the earliest
        // times go. The map gave them in id order, and the stable sort keeps that order among
        // equal times.
        std::stable_sort(kept.begin(), kept.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
        kept.resize(kDeletionMarksKept);
        // Back into id order, so that the stored entries don't depend on their times.
        std::sort(kept.begin(), kept.end());
    }
    if (kept.empty()) {
        local.erase("deleted");
    } else {
        Json deleted = Json::object();
        for (const auto& [id, at] : kept) deleted[id] = at;
        local["deleted"] = std::move(deleted);
    }
    return local;
}

Result<void> write_local_json(const fs::path& board, const Json& local) {
    return write_board_file(board / "local.json", write_compact(sorted_json(local)) + "\n");
}

bool gitignore_shares_tasks(const fs::path& board) {
    auto text = read_file(board / ".gitignore");
    if (!text) return false;
    std::string_view rest = *text;
    while (!rest.empty()) {
        const auto end = rest.find('\n');
        // Only the trimmed line itself counts: "# !tasks/" doesn't match, and other patterns in
        // the file are not weighed against it. On a last line without a newline, end is npos and
        // substr takes all that is left.
        if (trim_unicode(rest.substr(0, end)) == "!tasks/") return true;
        if (end == std::string_view::npos) break;
        rest.remove_prefix(end + 1);
    }
    return false;
}

Result<void> check_board_fits(const fs::path& tasks, const std::vector<TaskFile>& files,
                              const std::vector<std::string>& removed) {
    if (auto sized = refuse_oversized_tasks(files); !sized) return sized;
    std::vector<std::string> names;
    // A board without a tasks folder counts as empty, so its first write is measured from zero.
    if (is_folder(tasks)) {
        auto listed = task_file_names(tasks);
        if (!listed) return pass_error(listed);
        names = std::move(*listed);
    }
    std::map<std::string, std::size_t> sizes = task_file_sizes(tasks, names);
    // The count takes in every listed name, even one that isn't a task id, because read_task_board
    // applies its count limit to the same list. The sizes cover real task files only.
    std::set<std::string> after(names.begin(), names.end());
    std::size_t before_total = 0;
    for (const auto& [_, size] : sizes) before_total += size;
    std::map<std::string, std::size_t> after_sizes = sizes;
    for (const auto& [id, text] : files) {
        // Rewriting an existing task adds no name to the set; only its size is replaced.
        after.insert(id + ".json");
        after_sizes[id] = text.size();
    }
    for (const auto& id : removed) {
        // A name goes only when a regular file stands behind it, since write_task_board deletes
        // nothing else.
        if (sizes.contains(id)) after.erase(id + ".json");
        after_sizes.erase(id);
    }
    // With 5,000 files a new one makes 5,001 and is refused. With 5,010 files, removing five
    // leaves 5,005, still over the limit but fewer than before, so it passes.
    if (after.size() > kTaskFileCountLimit && after.size() > names.size()) {
        return fail(fmt::format("The board holds at most {} tasks: delete some done ones first",
                                thousands(kTaskFileCountLimit)));
    }
    std::size_t after_total = 0;
    for (const auto& [_, size] : after_sizes) after_total += size;
    // The same rule for bytes: an edit that leaves an overfull board as large as it was, or
    // smaller, goes through.
    if (after_total > kTaskBoardLimit && after_total > before_total) {
        return fail(fmt::format("The board's tasks can take at most {} together: delete some done ones first",
                                byte_size_text(kTaskBoardLimit)));
    }
    return {};
}

// Content of a legacy tasks.json is not read here, only deleted at the end, so the caller has to
// pass all its tasks in `files`.
Result<void> write_task_board(const fs::path& board, const fs::path& tasks, std::vector<TaskFile> files,
                              const std::vector<std::string>& removed, std::optional<std::int64_t> next_num,
                              bool record_deletions) {
    if (auto sized = refuse_oversized_tasks(files); !sized) return sized;
    // A project can lie in a workspace's home, inside the data folder.
    if (auto made = create_data_folders(tasks); !made) return made;

    const fs::path gitignore = board / ".gitignore";
    const fs::path legacy = board / "tasks.json";
    struct stat info{};
    // stat also fails on a link without a target, so the second test keeps such a link from being
    // taken for a missing file.
    if (::stat(gitignore.c_str(), &info) != 0 && !is_link(gitignore)) {
        // An old single-file board without a .gitignore had nothing in its folder hiding it from
        // git, so it gets the shared text. A new board starts local.
        const bool legacy_board = ::stat(legacy.c_str(), &info) == 0 && S_ISREG(info.st_mode);
        if (auto written = write_board_file(gitignore, legacy_board ? kSharedGitignore : kLocalGitignore); !written) {
            return written;
        }
    }

    // Stays unchanged as the state to compare with, so that local.json is written only when
    // something in it differs.
    const Json local = read_local_json(board);
    auto marks = read_deletion_marks(local);

    for (auto& [id, text] : files) {
        if (record_deletions && marks.contains(id)) {
            // Written back while its deletion is still pending: an undo. Stamp it now, so that
            // the deletion, once it reached other machines, doesn't win over it there.
            if (auto task = parse_lenient(text); task && task->is_object()) {
                (*task)["updatedAt"] = iso_now();
                text = write_pretty(sorted_json(*task)) + "\n";
            }
        }
        // A failure stops here with the earlier files written, but before a mark changes or a file
        // is deleted.
        if (auto written = write_board_file(tasks / (id + ".json"), text); !written) return written;
    }
    Json copy = local;
    // Without a next_num the stored number stays.
    if (next_num) copy["nextNum"] = std::clamp<std::int64_t>(*next_num, 0, kMaxTaskNumber);
    // A task that is written is no longer deleted, whoever wrote it, so its mark goes even when
    // deletions aren't recorded.
    for (const auto& [id, _] : files) marks.erase(id);
    if (record_deletions) {
        const auto now = now_millis();
        // Comes after the erase above, so an id both written and removed ends with a mark, and its
        // file is deleted below.
        for (const auto& id : removed) marks[id] = now;
    }
    copy = store_deletion_marks(std::move(copy), marks);
    if (copy != local) {
        if (auto written = write_local_json(board, copy); !written) return written;
    }

    // The marks are on disk before any file goes: a file deleted without its mark would look
    // like a task lost here, and the sync would bring it back instead of deleting it elsewhere.
    for (const auto& id : removed) {
        const fs::path path = tasks / (id + ".json");
        // stat follows links and would report a linked regular file as regular, so the link test
        // is needed as well.
        if (::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && !is_link(path)) {
            if (auto gone = remove_file(path); !gone) return gone;
        }
    }

    // Goes last: when an earlier step fails, the old board file is still there.
    if (::stat(legacy.c_str(), &info) == 0 && S_ISREG(info.st_mode) && !is_link(legacy)) {
        if (auto gone = remove_file(legacy); !gone) return gone;
    }
    return {};
}

}  // namespace caldrow
