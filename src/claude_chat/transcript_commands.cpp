/*
 * Answers requests about past chats straight from the files on disk: it lists them, moves them to
 * a trash folder and back, and reads a stored summary or the latest tool calls. The trash ties
 * three functions together: delete_chats writes an entry.json for each chat, restore_chats uses it
 * to find the workspace and project the chat came from, and purge_expired_chat_trash judges its
 * age by it. Session ids are checked before they become part of a path. Unusable content in a
 * record or transcript is mostly skipped, while failed file operations on the main transcript are
 * returned as errors.
 */
#include "claude_chat/transcript_commands.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <map>
#include <unordered_set>

#include <nlohmann/json.hpp>

#include "claude_chat/session_summary.h"
#include "claude_chat/transcripts.h"
#include "claude_shared/config_dirs.h"
#include "core/atomic_write.h"
#include "core/data_dir.h"
#include "core/data_folder_writes.h"
#include "core/data_file.h"
#include "core/trusted_clock.h"
#include "proc/unique_fd.h"
#include "support/ids.h"
#include "support/json_file.h"
#include "support/read_file.h"
#include "support/strict_json.h"
#include "support/text.h"
#include "workspace/store.h"

namespace fs = std::filesystem;

namespace caldrow {
namespace {

// A time before 1970 becomes 0; cast to unsigned, its negative seconds would turn huge and sort as
// the newest. 1700000000 s and 250000000 ns give 1700000000250.
std::uint64_t mtime_ms(const struct stat& st) {
    if (st.st_mtim.tv_sec < 0) return 0;
    return static_cast<std::uint64_t>(st.st_mtim.tv_sec) * 1000 + static_cast<std::uint64_t>(st.st_mtim.tv_nsec) / 1'000'000;
}

// 42 is the 36 characters of the id plus the 6 of ".jsonl".
bool is_transcript_name(std::string_view name) {
    return name.size() == 42 && name.ends_with(".jsonl") && is_session_id(name.substr(0, 36));
}

Error system_error(const std::error_code& ec) { return Error(os_error_text(ec.value()), ec.value()); }

fs::path chat_trash() { return app_data_dir() / "chat-trash"; }

// The record of a trash entry as a data file of ours is read; null when it has none that reads.
Json read_entry_record(const fs::path& entry) {
    auto text = read_remade_data_file(entry / "entry.json");
    if (!text) return nullptr;
    // Text that doesn't parse gives the same null as a missing record, so callers need only test
    // for an object.
    auto value = parse_reply(*text);
    return value ? std::move(*value) : Json(nullptr);
}

// Without a trusted time no age can be judged, so nothing is removed; the same holds while the
// data folder isn't writable.
void purge_expired_chat_trash(std::optional<std::int64_t> trusted) {
    if (!trusted || !data_folder_writable(chat_trash())) return;
    std::error_code ec;
    for (fs::directory_iterator it(chat_trash(), ec), end; !ec && it != end; it.increment(ec)) {
        // Stays 0 when the record is missing or has no unsigned "deletedAt", so such an entry is
        // judged as if deleted in 1970.
        std::uint64_t deleted_at = 0;
        Json entry = read_entry_record(it->path());
        if (entry.is_object() && entry.contains("deletedAt") && entry["deletedAt"].is_number_unsigned()) {
            deleted_at = entry["deletedAt"].get<std::uint64_t>();
        }
        // A larger value would turn negative in the cast and look very old; such an entry is left
        // alone.
        if (deleted_at <= static_cast<std::uint64_t>(INT64_MAX) &&
            past_age(trusted, static_cast<std::int64_t>(deleted_at), static_cast<std::int64_t>(kChatTrashAgeMs))) {
            std::error_code e;
            fs::remove_all(it->path(), e);
        }
    }
}

// One plain write into the new entry folder.
Result<void> write_entry(const fs::path& path, const std::string& text) {
    // O_NOFOLLOW makes the open fail when the last part of the path is a link, instead of writing
    // to where it leads.
    UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!fd) return fail_os(errno);
    // A write that takes fewer bytes than asked is a failure too, but doesn't set errno itself;
    // EIO stands in when that is 0.
    if (::write(fd.get(), text.data(), text.size()) != static_cast<ssize_t>(text.size())) return fail_os(errno ? errno : EIO);
    return {};
}

}  // namespace

Result<Json> list_chat_sessions(const WorkspaceStore& store, const std::optional<std::string>& workspace_id,
                                const std::string& cwd) {
    if (cwd.empty() || cwd.front() != '/') return fail("invalid folder: " + cwd);
    auto projects = transcript_project_dirs(store, workspace_id, TranscriptFolders::workspace);
    if (!projects) return std::unexpected(projects.error());

    // A folder reached through a link can have two project folders, one named after the path as
    // given and one after the resolved path; both are searched. If the path can't be resolved, as
    // when the folder is gone, the given one alone is used.
    std::vector<std::string> names = {project_folder_name(cwd)};
    std::error_code ec;
    fs::path canonical = fs::canonical(cwd, ec);
    if (!ec) {
        std::string other = project_folder_name(canonical.string());
        if (other != names[0]) names.push_back(other);
    }
    struct Candidate {
        std::string session_id;
        fs::path path;
        std::uint64_t modified;
    };
    std::vector<Candidate> candidates;
    for (const auto& dir : *projects) {
        std::vector<fs::path> folders;
        // Drops repeats and whatever isn't a folder, so no project folder is scanned twice for the
        // same `dir`.
        auto take = [&](const fs::path& folder) {
            std::error_code e;
            if (!fs::is_directory(folder, e)) return;
            if (std::find(folders.begin(), folders.end(), folder) == folders.end()) folders.push_back(folder);
        };
        for (const auto& name : names) {
            // Names of up to 200 characters must match exactly. A longer one matches each folder
            // that starts with its first 200 characters and a "-", whatever follows: a name of 250
            // characters is looked up by a prefix of 201.
            if (utf8_length(name) <= 200) {
                take(dir / name);
                continue;
            }
            const std::string prefix = std::string(utf8_prefix(name, 200)) + "-";
            for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
                if (it->path().filename().string().starts_with(prefix)) take(it->path());
            }
        }
        for (const auto& folder : folders) {
            for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
                const std::string name = it->path().filename().string();
                if (!is_transcript_name(name)) continue;
                struct stat st {};
                // lstat doesn't follow links, so a link with a transcript's name isn't listed.
                if (::lstat(it->path().c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
                candidates.push_back({name.substr(0, 36), it->path(), mtime_ms(st)});
            }
        }
    }
    // Newest first; the loop below relies on it for both its limits and its choice among copies.
    // Equal times keep the order in which they were found.
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const Candidate& a, const Candidate& b) { return a.modified > b.modified; });
    Json out = Json::array();
    std::unordered_set<std::string> seen;
    std::size_t looked = 0;
    for (const auto& candidate : candidates) {
        // A session may lie in several folders. The first one met is the newest, and older copies
        // are passed over even when the newest gives no summary.
        if (!seen.insert(candidate.session_id).second) continue;
        // At most 200 transcripts are read and 50 listed. One without a summary uses up the first
        // limit but not the second: if the first 160 have none, at most 40 can be listed.
        if (looked >= 200 || out.size() >= 50) break;
        ++looked;
        auto summary = read_session_summary(candidate.path);
        if (!summary) continue;
        Json entry = Json::object();
        entry["sessionId"] = candidate.session_id;
        entry["modifiedAt"] = candidate.modified;
        entry["firstPrompt"] = summary->first_prompt;
        entry["title"] = summary->title ? Json(*summary->title) : Json(nullptr);
        out.push_back(std::move(entry));
    }
    return out;
}

Result<std::vector<std::string>> delete_chats(const WorkspaceStore& store, const std::optional<std::string>& workspace_id,
                                              const std::vector<std::string>& session_ids, const ClockNow& clock) {
    // A negative stamp becomes 0, because the readers of the record accept only an unsigned
    // "deletedAt".
    const auto stamp = static_cast<std::uint64_t>(std::max<std::int64_t>(0, clock.stamp));
    auto projects = transcript_project_dirs(store, workspace_id, TranscriptFolders::workspace);
    if (!projects) return std::unexpected(projects.error());
    // The trash is moved into and out of by path: not while the data folder is away.
    if (auto writable = data_folder_writable(chat_trash()); !writable) return std::unexpected(writable.error());
    std::vector<std::string> moved;
    for (const auto& dir : *projects) {
        // Expiry goes by the trusted clock, while the new records below carry the plain stamp.
        purge_expired_chat_trash(clock.trusted);
        for (const auto& id : session_ids) {
            // Skips an id already moved, be it from an earlier folder or because the caller listed
            // it twice; going on could replace the fresh trash entry.
            if (std::find(moved.begin(), moved.end(), id) != moved.end()) continue;
            // Must come before the id is joined to any path: the trash entry under that name is
            // removed with all its content below.
            if (auto valid = check_session_id(id); !valid) return std::unexpected(valid.error());
            auto transcript = find_session_transcript(dir, id);
            if (!transcript) continue;
            const fs::path project = transcript->parent_path();
            const std::string project_name = project.filename().string();
            // The name goes into the JSON record, whose dump() throws on invalid UTF-8, and
            // restore_chats later joins it to a path. A project with an unfit name is left where
            // it is.
            if (!is_valid_utf8(project_name) || !is_plain_file_name(project_name)) continue;
            const fs::path entry = chat_trash() / id;
            std::error_code ec;
            // The trash holds one entry for each id, so an older one is replaced as a whole and
            // its files don't mix with the new ones.
            fs::remove_all(entry, ec);
            if (auto made = create_data_folders(entry); !made) return std::unexpected(made.error());
            Json record = Json::object();
            record["project"] = project_name;
            record["workspaceId"] = workspace_id ? Json(*workspace_id) : Json(nullptr);
            record["deletedAt"] = stamp;
            // The record is written before the transcript moves. In the other order, a failed
            // write would leave a transcript that restore_chats skips and the purge judges as
            // deleted in 1970.
            if (auto written = write_entry(entry / "entry.json", record.dump()); !written) return std::unexpected(written.error());
            fs::rename(*transcript, entry / "transcript.jsonl", ec);
            if (ec) return std::unexpected(system_error(ec));
            // The side folder is optional and the outcome of its move isn't checked; the chat
            // counts as moved once its transcript is.
            if (fs::is_directory(project / id, ec)) fs::rename(project / id, entry / "files", ec);
            moved.push_back(id);
        }
    }
    return moved;
}

Result<std::uint64_t> restore_chats(const WorkspaceStore& store, const std::optional<std::string>& workspace_id,
                                    const std::vector<std::string>& session_ids) {
    fs::path target;
    if (workspace_id) {
        // The workspace must still exist, so chats aren't put back into the folder of one that is
        // gone.
        if (!is_valid_id(*workspace_id) || !find_workspace(store, *workspace_id)) {
            return fail("unknown workspace: " + *workspace_id);
        }
        target = workspace_config_dir(*workspace_id) / "projects";
    } else {
        fs::path home = home_dir();
        if (home.empty()) return fail("no home dir");
        target = home / ".claude/projects";
    }
    if (auto writable = data_folder_writable(chat_trash()); !writable) return std::unexpected(writable.error());
    std::uint64_t restored = 0;
    for (const auto& id : session_ids) {
        if (auto valid = check_session_id(id); !valid) return std::unexpected(valid.error());
        const fs::path entry = chat_trash() / id;
        Json record = read_entry_record(entry);
        // The typed reads below would throw on a missing or wrong member. An entry that doesn't
        // fit is skipped, and the other ids are still restored.
        if (!record.is_object() || !record.contains("project") || !record["project"].is_string() ||
            !record.contains("deletedAt") || !record["deletedAt"].is_number_unsigned()) {
            continue;
        }
        const Json stored_workspace = record.value("workspaceId", Json(nullptr));
        if (!stored_workspace.is_null() && !stored_workspace.is_string()) continue;
        // A chat goes back only to where it was deleted from: a stored "a" needs workspace "a",
        // and a stored null needs a call without a workspace.
        const bool same_workspace = workspace_id ? stored_workspace == Json(*workspace_id) : stored_workspace.is_null();
        const std::string project = record["project"].get<std::string>();
        if (!same_workspace || !is_plain_file_name(project)) continue;
        const fs::path folder = target / project;
        const fs::path transcript = folder / (id + ".jsonl");
        std::error_code ec;
        // A rename would replace an existing transcript, so the chat is left in the trash instead.
        if (fs::exists(transcript, ec)) continue;
        if (auto made = create_data_folders(folder); !made) return std::unexpected(made.error());
        fs::rename(entry / "transcript.jsonl", transcript, ec);
        if (ec) return std::unexpected(system_error(ec));
        // A side folder that can't go back keeps its entry, so nothing of it is lost.
        bool keep_entry = false;
        if (fs::is_directory(entry / "files", ec)) {
            if (fs::exists(folder / id, ec)) keep_entry = true;
            else fs::rename(entry / "files", folder / id, ec);
            // A failed rename of the side folder keeps the entry as well, or remove_all would
            // delete the files still in it.
            if (ec) keep_entry = true;
        }
        if (!keep_entry) fs::remove_all(entry, ec);
        // Counts restored transcripts, including those whose side folder had to stay in the trash.
        ++restored;
    }
    return restored;
}

Result<Json> read_precompact(const WorkspaceStore& store, const std::optional<std::string>& workspace_id,
                             const std::string& session_id) {
    if (auto valid = check_session_id(session_id); !valid) return std::unexpected(valid.error());
    auto projects = transcript_project_dirs(store, workspace_id, TranscriptFolders::resume);
    if (!projects) return std::unexpected(projects.error());
    std::optional<fs::path> transcript;
    for (const auto& dir : *projects) {
        // The assignment is meant: the first folder that has the session ends the search and
        // leaves its transcript here.
        if ((transcript = find_session_transcript(dir, session_id))) break;
    }
    if (!transcript) return Json(nullptr);
    const auto now = std::chrono::system_clock::now();
    const fs::path project = transcript->parent_path();
    std::optional<fs::path> file;
    struct stat st {};
    // The file inside the session's folder comes first, the one beside the transcript second;
    // links are passed over.
    for (const fs::path& candidate : {project / session_id / "precompact.json", project / (session_id + ".precompact.json")}) {
        if (::lstat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
            file = candidate;
            break;
        }
    }
    // `file` must be tested first: only after a match does `st` describe the chosen file, because
    // the loop stops there. Both its size and its time are read from it.
    if (!file || st.st_size > 8'000'000) return Json(nullptr);
    const auto modified = std::chrono::system_clock::time_point(std::chrono::seconds(st.st_mtim.tv_sec) +
                                                                std::chrono::nanoseconds(st.st_mtim.tv_nsec));
    // 604'800 seconds are 7 days; a summary older than that is no longer offered.
    if (modified < now - std::chrono::seconds(604'800)) return Json(nullptr);
    Json data = read_json_value(*file);
    if (!data.is_object()) return Json(nullptr);
    // Three outcomes: the string itself, an empty one when the key is absent, and nullopt for
    // another type. The check below turns down the last two alike, since an empty id, summary or
    // uuid doesn't pass.
    auto text = [&](const char* key) -> std::optional<std::string> {
        auto it = data.find(key);
        if (it == data.end()) return std::string();
        if (!it->is_string()) return std::nullopt;
        return it->get<std::string>();
    };
    auto id = text("sessionId");
    auto summary = text("summaryText");
    auto at = text("precomputedAtUuid");
    std::uint64_t tokens = 0;
    // The token count may be absent and is then 0, but one of the wrong type rejects the whole
    // file.
    if (auto it = data.find("preCompactTokens"); it != data.end()) {
        if (!it->is_number_unsigned()) return Json(nullptr);
        tokens = it->get<std::uint64_t>();
    }
    if (!id || !summary || !at || *id != session_id || trim_unicode(*summary).empty() || at->empty()) return Json(nullptr);
    // The summary counts only if the entry it was computed at is found in the transcript. The
    // lines are searched as raw text without parsing, so the key and value must be written with no
    // space at the colon.
    const std::string needle = "\"uuid\":\"" + *at + "\"";
    bool found = false;
    auto read = for_each_window_line(*transcript, [&](std::string& line) {
        // Set anew for each line, so a hit survives only because the false returned with it ends
        // the reading.
        found = line.find(needle) != std::string::npos;
        return !found;
    });
    if (!read || !found) return Json(nullptr);
    Json out = Json::object();
    out["summary"] = *summary;
    out["preCompactTokens"] = tokens;
    return out;
}

namespace {

// Counts characters, not bytes. The "…" comes on top of the limit, so a cut text has limit + 1
// characters.
std::string cut(const std::string& text, std::size_t limit) {
    if (utf8_length(text) <= limit) return text;
    return std::string(utf8_prefix(text, limit)) + "\u2026";
}

std::optional<std::string> string_member(const Json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

// Picks one string of the input as a short label. A known tool without its expected keys falls
// through to the general rule at the end, as an unknown tool does.
std::string tool_preview(const std::string& name, const Json& input) {
    if (!input.is_object()) return "";
    std::string lower = name;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    auto first_of = [&](std::initializer_list<const char*> keys) -> std::optional<std::string> {
        for (const char* key : keys) {
            if (auto value = string_member(input, key)) return value;
        }
        return std::nullopt;
    };
    if (lower == "bash") {
        if (auto v = first_of({"command"})) return cut(*v, 80);
    } else if (lower == "read" || lower == "edit" || lower == "write" || lower == "notebookedit") {
        if (auto v = first_of({"file_path", "path"})) {
            // Keeps the last two parts of the path: "/home/src/main.cpp" becomes "src/main.cpp",
            // while "main.cpp" and "src/main.cpp" stay whole.
            auto last = v->rfind('/');
            if (last == std::string::npos) return *v;
            // With the only slash at 0, last - 1 would wrap round and the search would find that
            // same slash again; the test keeps "/main.cpp" whole.
            auto before = last == 0 ? std::string::npos : v->rfind('/', last - 1);
            return before == std::string::npos ? *v : v->substr(before + 1);
        }
    } else if (lower == "webfetch" || lower == "websearch") {
        if (auto v = first_of({"url", "query"})) return cut(*v, 60);
    } else if (lower == "grep") {
        if (auto v = first_of({"pattern"})) return cut(*v, 60);
    } else if (lower == "glob") {
        if (auto v = first_of({"pattern"})) return *v;
    } else if (lower == "task") {
        if (auto v = first_of({"description", "prompt"})) return cut(*v, 70);
    }
    // General rule: the string whose key sorts first, so {"b": "x", "a": "y"} shows "y". Values of
    // other types are ignored.
    std::map<std::string, std::string> strings;  // ascending byte order of the keys
    for (auto it = input.begin(); it != input.end(); ++it) {
        if (it->is_string() && !strings.contains(it.key())) strings.emplace(it.key(), it->get<std::string>());
    }
    return strings.empty() ? std::string() : cut(strings.begin()->second, 60);
}

}  // namespace

// Looks only at the transcript written last in any of the workspace's project folders. Every
// failure gives an empty or shorter list, never an error.
Json list_tool_calls(const std::string& workspace_id, std::uint64_t limit) {
    Json out = Json::array();
    if (!is_valid_id(workspace_id)) return out;
    const fs::path projects = workspace_config_dir(workspace_id) / "projects";
    std::optional<fs::path> newest;
    fs::file_time_type newest_time;
    std::error_code ec;
    for (fs::directory_iterator it(projects, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code e;
        if (!fs::is_directory(it->path(), e)) continue;
        for (fs::directory_iterator file(it->path(), e), fend; !e && file != fend; file.increment(e)) {
            const std::string name = file->path().filename().string();
            const auto dot = name.rfind('.');
            // Any name with this extension counts here, not just session ids; a bare ".jsonl"
            // doesn't.
            if (dot == std::string::npos || dot == 0 || name.substr(dot + 1) != "jsonl") continue;
            std::error_code te;
            auto time = fs::last_write_time(file->path(), te);
            if (te) continue;
            // newest_time has no meaning until `newest` is set, hence the order of the tests. Of
            // equal times the first one listed stays.
            if (!newest || time > newest_time) {
                newest = file->path();
                newest_time = time;
            }
        }
    }
    if (!newest) return out;
    std::ifstream in(*newest, std::ios::binary);
    if (!in) return out;
    struct Call {
        std::string name;
        std::string preview;
        Json timestamp;
        std::string status = "running";
    };
    std::vector<Call> calls;
    // From a tool call's id to its place in `calls`. Indexes stay valid when the vector grows;
    // pointers to its elements would not.
    std::map<std::string, std::size_t> pending;
    std::string line;
    while (std::getline(in, line)) {
        if (line.ends_with('\r')) line.pop_back();
        // Invalid UTF-8 ends the reading but keeps the calls found so far; a line that merely
        // doesn't parse is skipped.
        if (!is_valid_utf8(line)) break;
        Json value = parse_reply(line).value_or(Json(nullptr));
        if (!value.is_object() || !value.contains("type") || !value["type"].is_string()) continue;
        const std::string type = value["type"];
        const Json timestamp = value.contains("timestamp") && value["timestamp"].is_string() ? value["timestamp"] : Json(nullptr);
        const Json* content = nullptr;
        if (auto m = value.find("message"); m != value.end() && m->is_object()) {
            if (auto c = m->find("content"); c != m->end() && c->is_array()) content = &*c;
        }
        if (!content) continue;
        for (const auto& block : *content) {
            if (!block.is_object()) continue;
            const auto block_type = string_member(block, "type");
            if (type == "assistant" && block_type == "tool_use") {
                const std::string name = string_member(block, "name").value_or("tool");
                const std::string id = string_member(block, "id").value_or("");
                // A null for calls without "input", static so that the expression below can refer
                // to it; tool_preview answers it with an empty text.
                static const Json no_input;
                const auto input = block.find("input");
                calls.push_back({name, tool_preview(name, input != block.end() ? *input : no_input), timestamp});
                // A call without an id can't be matched to a result and stays "running". An id
                // used again points to the later call.
                if (!id.empty()) pending[id] = calls.size() - 1;
            } else if (type == "user" && block_type == "tool_result") {
                // A result without an id looks up "", which is never stored, and so is skipped.
                auto it = pending.find(string_member(block, "tool_use_id").value_or(""));
                if (it == pending.end()) continue;
                const auto error = block.find("is_error");
                // Only a literal true means an error; a missing "is_error" counts as "ok".
                calls[it->second].status = error != block.end() && *error == Json(true) ? "error" : "ok";
                // The first result settles the call; a second with the same id finds nothing,
                // unless a later call has reused that id.
                pending.erase(it);
            }
        }
    }
    // The limit keeps the latest calls: of 12 with a limit of 5, those from index 7 on; a limit of
    // 0 gives none. It is applied last because a result may come many lines after its call.
    const std::size_t from = calls.size() > limit ? calls.size() - static_cast<std::size_t>(limit) : 0;
    for (std::size_t i = from; i < calls.size(); ++i) {
        Json entry = Json::object();
        entry["name"] = calls[i].name;
        entry["preview"] = calls[i].preview;
        entry["timestamp"] = calls[i].timestamp;
        entry["status"] = calls[i].status;
        out.push_back(std::move(entry));
    }
    return out;
}

}  // namespace caldrow
