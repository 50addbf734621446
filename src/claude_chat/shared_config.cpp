/*
 * Gathers what a chat may take over from the user's own Claude setup and moves session files
 * between Claude folders. shared_claude_config reads the JSON of both sides, leaves out what the
 * chat's side already names, and turns the rest into arguments plus one generated file in the
 * chat's folder. adopt_resumed_session finds a transcript and hands it, then its side folders, to
 * move_path, which tries a rename first and copies when that fails. Nothing is kept in memory
 * between calls, so each result depends on the files as they are then.
 */
#include "claude_chat/shared_config.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <map>

#include <nlohmann/json.hpp>

#include "claude_chat/transcripts.h"
#include "claude_shared/config_dirs.h"
#include "core/atomic_write.h"
#include "core/data_dir.h"
#include "support/json_file.h"
#include "support/move_aside.h"
#include "support/pretty_json.h"
#include "support/text.h"

namespace fs = std::filesystem;

namespace caldrow {
namespace {

constexpr const char* kSharedMcpFile = "caldrow-shared-mcp.json";

// An empty CLAUDE_CONFIG_DIR counts as unset. When it is set, the file lies inside that folder;
// otherwise it lies directly in the home folder, not in .claude.
std::optional<fs::path> user_main_file() {
    if (const char* dir = std::getenv("CLAUDE_CONFIG_DIR"); dir && *dir) return fs::path(dir) / ".claude.json";
    fs::path home = home_dir();
    if (home.empty()) return std::nullopt;
    return home / ".claude.json";
}

// The pointer leads into `value`, so it holds only while that Json lives unchanged. Anything but
// an object gives null, which lets callers pass on an unusable file as if it were empty.
const Json* member(const Json& value, std::string_view key) {
    if (!value.is_object()) return nullptr;
    auto it = value.find(key);
    return it == value.end() ? nullptr : &*it;
}

const Json* object_member(const Json& value, std::string_view key) {
    const Json* found = member(value, key);
    return found && found->is_object() ? found : nullptr;
}

// Asks for the key, not its value: a plugin the chat has set to false is still "has", and so the
// user's copy isn't added over that choice.
bool has_key(const Json& value, std::string_view outer, std::string_view key) {
    const Json* object = object_member(value, outer);
    return object && object->contains(key);
}

// The chat's project folders: its working folder, then its repository root when that differs.
std::vector<fs::path> project_folders(const std::optional<std::string>& cwd) {
    std::vector<fs::path> out;
    if (!cwd) return out;
    fs::path folder(*cwd);
    out.push_back(folder);
    // Climbs until a level has a ".git", be it a folder, a file or a link. With the chat in /a/b/c
    // and only /a/.git present, the result is /a/b/c, then /a.
    for (fs::path dir = folder;; dir = dir.parent_path()) {
        std::error_code ec;
        if (fs::symlink_status(dir / ".git", ec).type() != fs::file_type::not_found && !ec) {
            if (dir != folder) out.push_back(dir);
            break;
        }
        // The root is its own parent, as is the empty path a relative folder ends in; without this
        // test the climb would never stop.
        if (dir == dir.parent_path()) break;
    }
    return out;
}

std::vector<std::string> plugin_dirs(const Json& user_settings, const Json& user_plugins,
                                     const Json& chat_settings, const Json& chat_plugins) {
    std::vector<std::string> collected;
    const Json* enabled = object_member(user_settings, "enabledPlugins");
    if (!enabled) return collected;
    std::map<std::string, bool> keys;  // ascending order of the plugin key
    // Only a literal true turns a plugin on; a string, number or object counts as off.
    for (auto it = enabled->begin(); it != enabled->end(); ++it) keys[it.key()] = it.value() == Json(true);
    for (const auto& [key, on] : keys) {
        if (!on || has_key(chat_settings, "enabledPlugins", key) || has_key(chat_plugins, "plugins", key)) continue;
        const Json* installs = object_member(user_plugins, "plugins");
        const Json* record = installs ? member(*installs, key) : nullptr;
        if (!record) continue;
        const Json* chosen = nullptr;
        if (record->is_array()) {
            // A plugin may have several installs: the first with scope "user" wins, else the first
            // of the list. From a "project" install followed by a "user" one, the second is taken.
            for (const auto& item : *record) {
                if (item.is_object() && item.value("scope", Json()) == Json("user")) {
                    chosen = &item;
                    break;
                }
            }
            if (!chosen && !record->empty()) chosen = &record->front();
        } else if (record->is_object()) {
            chosen = record;
        }
        const Json* path = chosen ? member(*chosen, "installPath") : nullptr;
        if (!path || !path->is_string()) continue;
        const std::string dir = path->get<std::string>();
        std::error_code ec;
        if (!fs::is_directory(dir, ec)) continue;
        bool seen = false;
        // Compared as paths, not text, so "/a//b" and "/a/b" give one argument.
        for (const auto& known : collected) seen = seen || fs::path(known) == fs::path(dir);
        if (!seen) collected.push_back(dir);
    }
    return collected;
}

void names_of(const Json* servers, std::vector<std::string>& out) {
    if (!servers || !servers->is_object()) return;
    for (auto it = servers->begin(); it != servers->end(); ++it) out.push_back(it.key());
}

const Json* project_servers(const Json& main, const std::string& folder) {
    const Json* projects = object_member(main, "projects");
    const Json* project = projects ? object_member(*projects, folder) : nullptr;
    return project ? object_member(*project, "mcpServers") : nullptr;
}

}  // namespace

std::vector<std::string> shared_claude_config(const fs::path& config_dir, const std::optional<std::string>& cwd) {
    std::vector<std::string> args;
    auto user_dir = user_claude_dir();
    auto user_main = user_main_file();
    if (!user_dir || !user_main) return args;
    // A chat that runs on the user's own folder has nothing to borrow, and leaving here also keeps
    // the generated file from being written or removed there.
    if (same_folder(*user_dir, config_dir)) return args;

    const Json user_settings = read_json_value(*user_dir / "settings.json");
    const Json user_plugins = read_json_value(*user_dir / "plugins/installed_plugins.json");
    const Json chat_settings = read_json_value(config_dir / "settings.json");
    const Json chat_plugins = read_json_value(config_dir / "plugins/installed_plugins.json");
    for (const auto& dir : plugin_dirs(user_settings, user_plugins, chat_settings, chat_plugins)) {
        args.insert(args.end(), {"--plugin-dir", dir});
    }

    const Json main = read_json_value(*user_main);
    const Json chat_main = read_json_value(config_dir / ".claude.json");
    const auto folders = project_folders(cwd);
    // Names the chat's side defines already: in its main file, in that file's project entries, and
    // in the .mcp.json of each project folder. They must be complete before collect runs.
    std::vector<std::string> blocked;
    names_of(object_member(chat_main, "mcpServers"), blocked);
    for (const auto& folder : folders) {
        const std::string key = path_text(folder);
        names_of(project_servers(chat_main, key), blocked);
        names_of(object_member(read_json_value(folder / ".mcp.json"), "mcpServers"), blocked);
    }
    std::map<std::string, Json> collected;  // written in ascending byte order of the names
    // The first definition of a name stays, so the order of the calls below is the precedence:
    // working folder, repository root, then the user's general servers. A "db" in both the project
    // entry and the general list keeps the project's definition.
    auto collect = [&](const Json* servers) {
        if (!servers) return;
        for (auto it = servers->begin(); it != servers->end(); ++it) {
            if (!it.value().is_object() || collected.contains(it.key())) continue;
            if (std::find(blocked.begin(), blocked.end(), it.key()) != blocked.end()) continue;
            collected.emplace(it.key(), it.value());
        }
    };
    for (const auto& folder : folders) collect(project_servers(main, path_text(folder)));
    collect(object_member(main, "mcpServers"));

    const fs::path file = config_dir / kSharedMcpFile;
    // An earlier call may have written the file; with nothing to share now it must not linger with
    // old servers. A failed removal is ignored.
    if (collected.empty()) {
        std::error_code ec;
        fs::remove(file, ec);
        return args;
    }
    Json servers = Json::object();
    for (auto& [name, definition] : collected) servers[name] = std::move(definition);
    Json root = Json::object();
    root["mcpServers"] = std::move(servers);
    // The argument is added only after the write succeeded, so it never names a file this call
    // failed to write; the plugin arguments stay either way.
    if (write_file_atomic(file, write_pretty(root), 0600)) args.insert(args.end(), {"--mcp-config", path_text(file)});
    return args;
}

Result<void> move_path(const fs::path& from, const fs::path& to) {
    const auto already_there = [&] { return fail("already there: " + path_text(to)); };
    // The agent may write the target meanwhile: a rename that checked first could replace it.
    auto renamed = rename_no_replace(from, to);
    if (renamed) return {};
    // Only an existing target ends the move here; any other rename error, such as one across file
    // systems, goes on to copying.
    if (renamed.error().os_error == EEXIST) return already_there();
    std::error_code ec;
    // Across file systems nothing refuses a copy's target on its own.
    if (fs::exists(to, ec)) return already_there();
    auto os_text = [](const std::error_code& e) { return Error(os_error_text(e.value()), e.value()); };
    if (fs::is_directory(from, ec)) {
        // Each child goes through move_path again and so gets its own rename first. The first
        // failure stops the move, with earlier children already in the target and the rest still
        // in the source.
        if (auto made = create_data_folders(to); !made) return made;
        for (fs::directory_iterator it(from, ec), end; !ec && it != end; it.increment(ec)) {
            if (auto moved = move_path(it->path(), to / it->path().filename()); !moved) return moved;
        }
        // Must come before remove_all: a listing cut short by an error leaves children unmoved,
        // and removing the source would delete them.
        if (ec) return std::unexpected(os_text(ec));
        fs::remove_all(from, ec);
    } else {
        fs::copy_file(from, to, ec);
        // The source is removed only after a complete copy, so a failed one leaves the original in
        // place.
        if (ec) return std::unexpected(os_text(ec));
        fs::remove(from, ec);
    }
    if (ec) return std::unexpected(os_text(ec));
    return {};
}

Result<void> adopt_resumed_session(const std::vector<fs::path>& candidates, const fs::path& config_dir,
                                   const std::string& session_id) {
    const fs::path home_projects = config_dir / "projects";
    if (find_session_transcript(home_projects, session_id)) return {};
    std::optional<fs::path> source;
    std::optional<fs::path> transcript;
    for (const auto& candidate : candidates) {
        // The chat's own folder was searched just above. Of the others, the first that holds the
        // session wins, so the order of candidates matters.
        if (same_folder(candidate, config_dir)) continue;
        if (auto found = find_session_transcript(candidate / "projects", session_id)) {
            source = candidate;
            transcript = found;
            break;
        }
    }
    // A session found nowhere is a success with nothing moved, not an error.
    if (!transcript) return {};
    const fs::path target = home_projects / transcript->parent_path().filename();
    if (auto made = create_data_folders(target); !made) return made;
    std::error_code ec;
    // Only the transcript's failure reaches the caller. The companion folder and the file history
    // follow after it, and their results are dropped.
    if (auto moved = move_path(*transcript, target / transcript->filename()); !moved) return moved;
    const fs::path companion = transcript->parent_path() / session_id;
    if (fs::is_directory(companion, ec)) (void)move_path(companion, target / session_id);
    const fs::path history = *source / "file-history" / session_id;
    if (fs::is_directory(history, ec)) {
        (void)create_data_folders(config_dir / "file-history");
        (void)move_path(history, config_dir / "file-history" / session_id);
    }
    return {};
}

}  // namespace caldrow
