// project_run_command: proposes the usual start command of the project in a folder, from its
// well-known project files. It runs nothing and writes nothing.

#include "workspace/run_command.h"

#include <array>
#include <sys/stat.h>

#include "core/command.h"
#include "support/path_checks.h"
#include "support/read_file.h"
#include "support/strict_json.h"
#include "support/text.h"

namespace caldrow {
namespace {

namespace fs = std::filesystem;

// `installs` tells the caller that the command fetches dependencies before it starts the project.
Json run_command(std::string command, bool installs) {
    Json out = Json::object();
    out["command"] = std::move(command);
    out["installs"] = installs;
    return out;
}

std::optional<std::string> read_utf8(const fs::path& path) {
    // Only regular files: a FIFO in a project folder must not hang the main thread.
    struct stat st{};
    // stat follows links, so a link to a regular file is accepted. The check has to come before
    // read_file, which would otherwise open the file first.
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    auto bytes = read_file(path);
    if (!bytes || !is_valid_utf8(*bytes)) return std::nullopt;
    return std::move(*bytes);
}

// The first usable script of "dev", "start", "serve".
std::optional<std::string> node_script(const fs::path& folder) {
    auto text = read_utf8(folder / "package.json");
    if (!text) return std::nullopt;
    // A manifest that can't be parsed becomes null and ends as "no script", so the search goes on
    // with the other project files.
    const Json manifest = parse_reply(*text).value_or(Json(nullptr));
    if (!manifest.is_object()) return std::nullopt;
    auto scripts = manifest.find("scripts");
    if (scripts == manifest.end() || !scripts->is_object()) return std::nullopt;
    for (const char* name : {"dev", "start", "serve"}) {
        auto it = scripts->find(name);
        // Returns the script's name, not its text, and skips blank ones: {"dev": " ", "start":
        // "node a.js"} gives "start".
        if (it != scripts->end() && it->is_string() && !trim_unicode(it->get_ref<const std::string&>()).empty()) {
            return std::string(name);
        }
    }
    return std::nullopt;
}

Json node_command(const fs::path& folder, const std::string& script) {
    // npm is used when none of the lock files below is there. The first match wins, so a folder
    // with both pnpm-lock.yaml and yarn.lock gets pnpm.
    std::string manager = "npm";
    constexpr std::array<std::pair<const char*, const char*>, 4> locks = {
        {{"pnpm-lock.yaml", "pnpm"}, {"yarn.lock", "yarn"}, {"bun.lockb", "bun"}, {"bun.lock", "bun"}}};
    for (const auto& [lock, name] : locks) {
        if (exists_following_links(folder / lock)) {
            manager = name;
            break;
        }
    }
    std::string run;
    // npm takes "start" directly but needs "run" for other scripts: "npm start" and "npm run dev",
    // against "yarn dev".
    if (manager == "npm") run = script == "start" ? "npm start" : "npm run " + script;
    else run = manager + " " + script;
    // An existing node_modules folder is taken as installed; its contents aren't compared with the
    // lock file.
    if (exists_following_links(folder / "node_modules")) return run_command(run, false);
    std::string install = manager + " install";
    // "npm ci" works only with a lock file, hence the check. With package-lock.json, no
    // node_modules and the script "dev", the result is "npm ci && npm run dev".
    if (manager == "npm" && exists_following_links(folder / "package-lock.json")) install = "npm ci";
    return run_command(install + " && " + run, true);
}

std::optional<std::string> make_target(const fs::path& folder) {
    auto text = read_utf8(folder / "Makefile");
    if (!text) return std::nullopt;
    // The lines are views into `text`, which has to stay alive and unchanged while they are used.
    std::vector<std::string_view> lines;
    std::string_view rest = *text;
    for (;;) {
        const auto end = rest.find('\n');
        std::string_view line = rest.substr(0, end);
        if (line.ends_with('\r')) line.remove_suffix(1);
        lines.push_back(line);
        if (end == std::string_view::npos) break;
        rest.remove_prefix(end + 1);
    }
    // The order of the targets outranks the order in the Makefile: with "run:" above "dev:", the
    // answer is still "dev". The colon must follow the name directly at the start of a line, so
    // "dev-all:" doesn't match.
    for (const char* target : {"dev", "run", "serve"}) {
        const std::string rule = std::string(target) + ":";
        for (auto line : lines) {
            if (line.starts_with(rule)) return std::string(target);
        }
    }
    return std::nullopt;
}

Result<Json> project_run_command(std::string path) {
    const fs::path folder(path);
    // No folder, like no recognized project, answers null as a success and not an error.
    if (!is_folder(folder)) return Json(nullptr);
    // The first kind of project that matches decides, so the order matters: a folder with a usable
    // package.json script and a Cargo.toml gets the node command. A package.json without a usable
    // script falls through to the checks below.
    if (auto script = node_script(folder)) return node_command(folder, *script);
    if (auto target = make_target(folder)) return run_command("make " + *target, false);
    for (const char* compose : {"compose.yaml", "compose.yml", "docker-compose.yml", "docker-compose.yaml"}) {
        if (exists_following_links(folder / compose)) return run_command("docker compose up", false);
    }
    if (exists_following_links(folder / "Cargo.toml")) return run_command("cargo run", false);
    if (exists_following_links(folder / "manage.py")) return run_command("python3 manage.py runserver", false);
    if (exists_following_links(folder / "go.mod")) return run_command("go run .", false);
    return Json(nullptr);
}

}  // namespace

void register_project_run_commands(Dispatcher& dispatcher) {
    sync_command(dispatcher, "project_run_command", {"path"}, project_run_command);
}

}  // namespace caldrow
