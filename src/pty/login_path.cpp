/*
 * Runs a shell interactively to learn the PATH its start-up files build, and looks for a program
 * along such a PATH and then in usual installation folders. login_shell_path consults a
 * process-wide cache first; on a miss it runs the shell under a deadline, has
 * path_from_probe_output pick out the marked line and stores the answer. find_agent_program works
 * on whatever PATH it is handed and falls back on fixed folders and on version folders, newest
 * first. path_with_program_dir builds a PATH that also covers the folder of a program.
 */
#include "pty/login_path.h"

#include <sys/stat.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <map>
#include <mutex>

#include "proc/deadline.h"
#include "support/text.h"

namespace fs = std::filesystem;

namespace caldrow {
namespace {

// The printf command in login_shell_path spells this text out again; the two must stay the same or
// no probe finds its answer.
constexpr std::string_view kMarker = "__CALDROW_PATH__=";
constexpr auto kCacheLife = std::chrono::seconds(600);

// The mutex guards the map. Each entry pairs a PATH with the moment it was stored, on the steady
// clock so that changes of the wall clock don't alter its age.
struct PathCache {
    std::mutex mutex;
    std::map<std::string, std::pair<std::string, std::chrono::steady_clock::time_point>> entries;
};

PathCache& path_cache() {
    static PathCache cache;
    return cache;
}

// Keeps empty entries: "/a::/b" gives "/a", "" and "/b", and an empty string gives one empty
// entry. The loop runs while start equals the size too, so a trailing colon also yields its empty
// entry.
std::vector<std::string> split_path(const std::string& path_var) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start <= path_var.size()) {
        std::size_t end = path_var.find(':', start);
        if (end == std::string::npos) end = path_var.size();
        out.push_back(path_var.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

// stat follows symbolic links, so a link counts by its target and a dangling one is refused.
// Folders carry execute bits too, hence the test for a regular file.
bool is_executable_file(const fs::path& path) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) return false;
    return S_ISREG(st.st_mode) && (st.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) != 0;
}

// Turns "v20.11.1" into {20, 11, 1}. Each piece between dots must be a whole number that fits 64
// bits, so "20.x", "20..1" and "v" give nothing.
std::optional<std::vector<std::uint64_t>> parse_version(std::string name) {
    name.erase(0, name.find_first_not_of('v'));
    if (name.empty()) return std::nullopt;
    std::vector<std::uint64_t> parts;
    std::size_t start = 0;
    while (start <= name.size()) {
        std::size_t end = name.find('.', start);
        if (end == std::string::npos) end = name.size();
        std::string_view piece(name.data() + start, end - start);
        if (piece.starts_with('+')) piece.remove_prefix(1);
        std::uint64_t value = 0;
        auto [ptr, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), value);
        if (piece.empty() || ec != std::errc() || ptr != piece.data() + piece.size()) return std::nullopt;
        parts.push_back(value);
        start = end + 1;
    }
    return parts;
}

}  // namespace

std::optional<std::string> path_from_probe_output(const std::string& output) {
    const std::string text = utf8_lossy(output);
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string_view line(text.data() + start, end - start);
        // A terminal-style line end leaves a carriage return, which would otherwise become part of
        // the last PATH entry.
        if (line.ends_with('\r')) line.remove_suffix(1);
        if (line.starts_with(kMarker)) {
            line.remove_prefix(kMarker.size());
            if (line.empty()) return std::nullopt;
            return std::string(line);
        }
        start = end + 1;
    }
    return std::nullopt;
}

std::optional<std::string> login_shell_path(const std::string& cache_key, const std::string& shell,
                                            const PreparedEnv& prepared, unsigned deadline_seconds) {
    EnvPairs env = process_environment();
    apply_env_pairs(env, prepared.env);
    apply_env_pairs(env, prepared.shell_env);
    // The answer depends on the shell, the home its start-up files come from and the PATH it
    // starts with, so an answer is reused only while all three are the same.
    auto value_of = [&](std::string_view name) {
        auto it = std::find_if(env.begin(), env.end(), [&](const auto& kv) { return kv.first == name; });
        return it == env.end() ? std::string() : it->second;
    };
    // The NUL separators keep neighbouring parts from running together: "a" with "bc" and "ab"
    // with "c" give different keys.
    const std::string key = cache_key + '\0' + shell + '\0' + value_of("HOME") + '\0' + value_of("PATH");

    auto& cache = path_cache();
    {
        // The lock is let go before the shell runs, so a slow start-up doesn't block other
        // callers. Two callers that miss at once both run the shell, and the later answer replaces
        // the earlier.
        std::lock_guard lock(cache.mutex);
        auto it = cache.entries.find(key);
        if (it != cache.entries.end() && std::chrono::steady_clock::now() - it->second.second < kCacheLife) {
            return it->second.first;
        }
    }
    ChildCommand command;
    command.program = shell;
    command.args = prepared.shell_args;
    // The leading newline puts the marker at the start of a line even when a start-up file printed
    // text without ending its line. The shell itself expands $PATH, after its interactive
    // start-up.
    command.args.insert(command.args.end(), {"-i", "-c", "printf '\\n__CALDROW_PATH__=%s\\n' \"$PATH\""});
    command.env.emplace(env.begin(), env.end());

    auto output = run_with_deadline(command, deadline_seconds);
    // Only the presence of a status counts, not its value. Failures are not cached, so the next
    // call runs the shell again.
    if (!output || !output->status) return std::nullopt;
    auto path = path_from_probe_output(output->stdout_bytes);
    if (!path) return std::nullopt;
    std::lock_guard lock(cache.mutex);
    cache.entries[key] = {*path, std::chrono::steady_clock::now()};
    return path;
}

std::vector<fs::path> version_folders(const fs::path& dir) {
    std::vector<std::pair<std::vector<std::uint64_t>, fs::path>> found;
    std::error_code ec;
    // A folder that is missing or can't be read gives an empty list; an error midway ends the walk
    // and keeps what was found.
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        auto version = parse_version(utf8_lossy(it->path().filename().string()));
        if (version) found.emplace_back(std::move(*version), it->path());
    }
    // Compares number by number, so 20.11.1 comes before 20.9.0, which sorting by text would
    // reverse.
    std::stable_sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    std::vector<fs::path> out;
    for (auto& [version, path] : found) out.push_back(std::move(path));
    return out;
}

std::optional<fs::path> find_agent_program(const std::string& name, const std::string& path_var,
                                           const std::optional<fs::path>& home, const std::vector<fs::path>& extra) {
    for (const auto& entry : split_path(path_var)) {
        // Relative entries (".", "bin") would resolve against the project folder, where a
        // repository could plant a program under an agent's name.
        if (entry.empty() || entry.front() != '/') continue;
        fs::path candidate = fs::path(entry) / name;
        if (is_executable_file(candidate)) return candidate;
    }
    std::vector<fs::path> candidates;
    if (home) candidates.push_back(*home / ".local/bin" / name);
    // These are complete paths, tried as they are without `name` appended.
    candidates.insert(candidates.end(), extra.begin(), extra.end());
    if (home) {
        for (const auto& dir : version_folders(*home / ".nvm/versions/node")) candidates.push_back(dir / "bin" / name);
        // fnm keeps its versions under the XDG data folder on Linux.
        for (const auto& dir : version_folders(*home / ".local/share/fnm/node-versions")) {
            candidates.push_back(dir / "installation/bin" / name);
        }
        for (const char* dir : {".volta/bin", ".bun/bin", ".local/share/pnpm", ".npm-global/bin", ".npm-packages/bin",
                                ".npm/bin", ".local/share/mise/shims", ".asdf/shims"}) {
            candidates.push_back(*home / dir / name);
        }
    }
    candidates.push_back(fs::path("/home/linuxbrew/.linuxbrew/bin") / name);
    candidates.push_back(fs::path("/usr/local/bin") / name);
    for (const auto& candidate : candidates) {
        if (is_executable_file(candidate)) return candidate;
    }
    return std::nullopt;
}

std::string path_with_program_dir(const fs::path& program, const std::string& path_var) {
    const std::string text = program.string();
    const auto slash = text.rfind('/');
    // A bare name has no folder to add, so PATH comes back unchanged.
    if (slash == std::string::npos || text == "/") return path_var;
    const std::string dir = slash == 0 ? "/" : text.substr(0, slash);
    for (const auto& entry : split_path(path_var)) {
        if (entry == dir) return path_var;
    }
    // An empty PATH gives the folder alone, since a trailing colon would add an empty entry, which
    // means the current folder.
    return path_var.empty() ? dir : dir + ":" + path_var;
}

}  // namespace caldrow
