/*
 * Builds what a child process of a workspace needs: variables, shell arguments and a working
 * folder. Values copied from the application come first, then the workspace's own redirections,
 * and last the variables from its settings, so a later pair wins once apply_env_pairs lays the
 * list over a base. On the way, prepare_workspace_env also refreshes the files in the workspace's
 * home that those variables point to. Failures there don't stop it; the result is then built
 * without the part that failed.
 */
#include "claude_shared/workspace_env.h"

#include <locale.h>
#include <pwd.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string_view>

#include <fmt/core.h>

#include "claude_shared/config_dirs.h"
#include "claude_shared/managed_file.h"
#include "claude_shared/shell_startup.h"
#include "claude_shared/socket_dirs.h"
#include "claude_shared/status_line.h"
#include "core/atomic_write.h"
#include "support/ascii_case.h"
#include "support/inherited_env.h"
#include "support/text.h"
#include "workspace/record_json.h"
#include "workspace/store.h"

namespace fs = std::filesystem;

namespace caldrow {
namespace {

// Unset and invalid UTF-8 both give nullopt, but a variable set to nothing gives an empty string.
// Callers that need content use env_non_empty, which looks at the raw bytes.
std::optional<std::string> env_text(const char* name) {
    const char* value = std::getenv(name);
    if (!value || !is_valid_utf8(value)) return std::nullopt;
    return std::string(value);
}

bool env_non_empty(const char* name) {
    const char* value = std::getenv(name);
    return value && *value;
}

// Variables that workspace settings may not change: each decides where a shell, agent or
// multiplexer keeps its files, so overriding one would undo the isolation.
constexpr std::array<std::string_view, 7> kGuardedNames = {
    "HOME", "ZDOTDIR", "SCREENDIR", "CODEX_HOME", "TMUX_TMPDIR", "CLAUDE_CONFIG_DIR", "CURSOR_CONFIG_DIR"};

bool is_guarded(std::string_view name) {
    for (auto guarded : kGuardedNames) {
        // Compared without regard to case, so "Codex_Home" is refused as well.
        if (ascii_iequals(name, guarded)) return true;
    }
    return false;
}

// The locale configured for the whole system, from the files Debian and systemd keep it in.
std::optional<std::string> configured_lang() {
    for (const char* file : {"/etc/default/locale", "/etc/locale.conf"}) {
        std::ifstream in(file);
        std::string line;
        while (std::getline(in, line)) {
            if (!line.starts_with("LANG=")) continue;
            std::string value = line.substr(5);
            // LANG="de_DE.UTF-8" gives de_DE.UTF-8. The size test keeps a lone quote from counting
            // as both the opening and the closing one.
            if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front()) {
                value = value.substr(1, value.size() - 2);
            }
            // An empty LANG= doesn't end the search; later lines and then the second file are
            // still tried.
            if (!value.empty()) return value;
        }
    }
    return std::nullopt;
}

bool locale_exists(const std::string& name) {
    // newlocale fails for a locale this machine doesn't have. It leaves the process's own locale
    // unchanged, and what it returns must be freed.
    locale_t loc = newlocale(LC_ALL_MASK, name.c_str(), static_cast<locale_t>(0));
    if (!loc) return false;
    freelocale(loc);
    return true;
}

bool password_manager_installed() { return fs::is_directory("/opt/1Password"); }

}  // namespace

const std::string& system_locale() {
    // Initialised once even with several threads calling, so a change to the system's locale files
    // is seen only after a restart.
    static const std::string locale = [] {
        auto lang = configured_lang();
        if (lang && is_valid_utf8(*lang) && locale_exists(*lang)) return *lang;
        return std::string("C.UTF-8");
    }();
    return locale;
}

std::string default_shell() {
    std::array<char, 4096> buffer{};
    struct passwd entry {};
    struct passwd* found = nullptr;
    // A return of 0 with a null `found` means the user has no entry. pw_shell points into
    // `buffer`, so it is copied into the returned string before the buffer goes. An entry too long
    // for the buffer ends in the fallback.
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found &&
        found->pw_shell && *found->pw_shell) {
        return found->pw_shell;
    }
    return "/bin/bash";
}

std::string user_shell() {
    if (auto shell = env_text("SHELL")) return *shell;
    return default_shell();
}

// Names match exactly, case included, and a replaced entry keeps its place. Base A=1, B=2 with
// pairs A=3, C=4, C=5 becomes A=3, B=2, C=5. Only the first entry of a name is changed, so `base`
// should hold each name once.
void apply_env_pairs(EnvPairs& base, const EnvPairs& pairs) {
    for (const auto& [name, value] : pairs) {
        bool replaced = false;
        for (auto& entry : base) {
            if (entry.first == name) {
                entry.second = value;
                replaced = true;
                break;
            }
        }
        if (!replaced) base.emplace_back(name, value);
    }
}

EnvPairs process_environment() { return inherited_environment(); }

PreparedEnv prepare_workspace_env(const std::optional<Workspace>& workspace,
                                  const std::optional<std::string>& cwd, const std::string& shell) {
    PreparedEnv out;
    const auto app_home = env_text("HOME");
    fs::path home;
    if (workspace) home = workspace_home_dir(workspace->id);

    // Working folder: the caller's, else the workspace's folder, else HOME; never the
    // isolation folder itself.
    if (cwd) out.cwd = *cwd;
    else if (workspace) out.cwd = local_folder(*workspace);
    if (!out.cwd) out.cwd = app_home;
    if (workspace && out.cwd) {
        // "…/home/" and "…/home/." name the same folder as "…/home".
        fs::path normal = fs::path(*out.cwd).lexically_normal();
        if (!normal.has_filename()) normal = normal.parent_path();
        fs::path home_normal = home.lexically_normal();
        if (!home_normal.has_filename()) home_normal = home_normal.parent_path();
        // The comparison is by text only; links are not resolved. Without a HOME the working
        // folder ends up absent.
        if (normal == home_normal) out.cwd = app_home;
    }

    for (const char* name : {"LANG", "LC_ALL", "PATH", "USER", "SHELL", "HOME"}) {
        if (auto value = env_text(name)) out.env.emplace_back(name, *value);
    }
    // An empty LANG was already copied above; the pair added here comes after it and so wins when
    // the list is applied in order.
    if (!env_non_empty("LC_ALL") && !env_non_empty("LC_CTYPE") && !env_non_empty("LANG")) {
        out.env.emplace_back("LANG", system_locale());
    }
    if (password_manager_installed()) out.env.emplace_back("OP_BIOMETRIC_UNLOCK_ENABLED", "true");

    if (!workspace) return out;

    // While the data folder is away these are refused, and the shell starts without them.
    for (const char* sub : {"", ".claude", ".codex", ".cursor"}) (void)create_data_folders(*sub ? home / sub : home);

    // Only the last part of the path counts, so /usr/bin/zsh is "zsh". Any other shell gets no
    // start-up files but still gets all the variables below.
    const std::string shell_name = utf8_lossy(fs::path(shell).filename().string());
    if (shell_name == "bash") {
        write_managed_file(home / ".bashrc", bashrc_text());
        // HOME stays the user's, so bash would read the user's own .bashrc; --rcfile makes an
        // interactive bash read this one instead.
        out.shell_args = {"--rcfile", path_text(home / ".bashrc")};
    } else if (shell_name == "zsh") {
        write_managed_file(home / ".zshenv", zshenv_text());
        write_managed_file(home / ".zshrc", zshrc_text());
        out.shell_env.emplace_back("ZDOTDIR", path_text(home));
        // Passes on the application's own ZDOTDIR, which the pair above would otherwise hide from
        // the start-up files.
        if (env_non_empty("ZDOTDIR")) out.shell_env.emplace_back("CALDROW_ZDOTDIR", std::getenv("ZDOTDIR"));
    }

    const fs::path config_dir = workspace_config_dir(workspace->id);
    (void)install_status_line(config_dir);
    share_ide_and_memory(config_dir);

    const std::string home_text = path_text(home);
    out.env.emplace_back("CLAUDE_CONFIG_DIR", path_text(config_dir));
    out.env.emplace_back("CODEX_HOME", fmt::format("{}/.codex", home_text));
    out.env.emplace_back("CURSOR_CONFIG_DIR", fmt::format("{}/.cursor", home_text));
    // Without a private runtime folder the sockets stay in the home: a multiplexer that fails to
    // start is better than one that attaches to the user's own sessions.
    auto sockets = workspace_socket_dirs(workspace->id);
    if (!sockets) {
        fmt::print(stderr, "caldrow: {} This workspace's tmux and screen keep their sockets in its home.\n",
                   sockets.error().message);
        sockets = SocketDirs{home / ".tmux", home / ".screen"};
        (void)create_data_folders(sockets->tmux);
        (void)create_data_folders(sockets->screen);
    }
    out.env.emplace_back("TMUX_TMPDIR", path_text(sockets->tmux));
    out.env.emplace_back("SCREENDIR", path_text(sockets->screen));
    // The start-up files put the name in the prompt: a name stored before control characters
    // were refused, or kept by an older machine, must not write to the terminal from there.
    out.env.emplace_back("CALDROW_WORKSPACE", without_control_characters(workspace->name));
    out.env.emplace_back("CALDROW_AGENT", workspace->agent);
    // Comes last, so a workspace can override PATH or LANG from above. Guarded names are skipped
    // with a message and the rest still apply.
    for (const auto& [name, value] : workspace->envVars) {
        if (name.empty()) continue;
        if (is_guarded(name)) {
            fmt::print(stderr, "caldrow: refusing to apply isolation-guarded env var {} from workspace settings\n", name);
            continue;
        }
        out.env.emplace_back(name, value);
    }
    return out;
}

}  // namespace caldrow
