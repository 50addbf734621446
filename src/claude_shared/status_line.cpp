/*
 * Prepares a Claude configuration folder in two steps. The first writes the script and only then
 * points settings.json at it, so the settings aren't changed for a script that couldn't be
 * written. The second links the user's own entries in, one by one for folders, so that a shared
 * folder can also hold entries of its own. Both can be repeated on the same folder: a settings
 * entry that already names the script is kept.
 */
#include "claude_shared/status_line.h"

#include <string>

#include <nlohmann/json.hpp>

#include "claude_shared/config_dirs.h"
#include "claude_shared/managed_file.h"
#include "claude_shared/shell_startup.h"
#include "core/atomic_write.h"
#include "core/data_dir.h"
#include "core/data_file.h"
#include "support/strict_json.h"
#include "support/text.h"

namespace fs = std::filesystem;

namespace caldrow {
namespace {

constexpr const char* kScriptName = "caldrow-statusline.sh";

void share_folder_entries(const fs::path& user_dir, const fs::path& target_dir) {
    std::error_code ec;
    // Links into the user's folder whose destination is gone are cleaned up first.
    if (fs::is_directory(target_dir, ec)) {
        const std::string prefix = user_dir.string();
        // Only links whose stored destination begins with the user's folder are candidates, so a
        // relative link or one pointing elsewhere is left alone.
        for (fs::directory_iterator it(target_dir, ec), end; !ec && it != end; it.increment(ec)) {
            std::error_code e;
            if (!it->is_symlink(e)) continue;
            const fs::path link = fs::read_symlink(it->path(), e);
            if (e || !link.string().starts_with(prefix)) continue;
            // exists() follows the link: false without an error means its destination is gone. On
            // any other error the link stays.
            if (!fs::exists(it->path(), e) && !e) fs::remove(it->path(), e);
        }
    }
    ec.clear();
    for (fs::directory_iterator it(user_dir, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = utf8_lossy(it->path().filename().string());
        if (name.starts_with('.') || name == "synced") continue;
        // Made inside the loop, so a user folder that is absent or has nothing to share leaves no
        // empty folder here.
        if (!create_data_folders(target_dir)) return;
        link_if_missing(it->path(), target_dir / it->path().filename(), false);
    }
}

}  // namespace

Result<void> install_status_line(const fs::path& config_dir) {
    if (auto made = create_data_folders(config_dir); !made) return made;
    if (auto written = write_file_atomic(config_dir / kScriptName, status_line_script_text(), 0700); !written) {
        return written;
    }

    const fs::path settings_path = config_dir / "settings.json";
    nlohmann::json settings = nlohmann::json::object();
    const DataFileText read = read_data_file(settings_path);
    using Outcome = DataFileText::Outcome;
    // Not ours either: a link, a FIFO or a file too large in its place is left as it is.
    if (read.outcome == Outcome::odd) return {};
    // Reported instead of taken as empty, since going on would replace the user's settings with an
    // object holding only "statusLine".
    if (read.outcome == Outcome::unreadable) return fail("couldn't read " + settings_path.string() + ": " + read.error);
    if (read.outcome == Outcome::read) {
        const std::string& text = read.text;
        if (!trim_unicode(text).empty()) {
            // Not ours to repair: a file that isn't a JSON object (or is nested deeper than the
            // shared reader reads) is left as it is.
            if (!parse_reply(text)) return {};
            settings = nlohmann::json::parse(text, nullptr, false);
            if (settings.is_discarded() || !settings.is_object()) return {};
        }
    }

    auto line = settings.find("statusLine");
    if (line != settings.end() && line->is_object()) {
        auto command = line->find("command");
        // A command that merely contains the script's name counts, so one the user wrapped or
        // extended is kept.
        if (command != line->end() && command->is_string() &&
            command->get<std::string>().find(kScriptName) != std::string::npos) {
            return {};
        }
    }
    // Any other status line is replaced. The inner quotes keep a folder with spaces one word, and
    // the variable is expanded when the command runs.
    settings["statusLine"] = {{"type", "command"},
                              {"command", std::string("\"$CLAUDE_CONFIG_DIR/") + kScriptName + "\""}};
    // nlohmann::json (not the ordered kind) writes object keys sorted.
    (void)write_file_atomic(settings_path, settings.dump(2), 0600);
    return {};
}

void share_ide_and_memory(const fs::path& config_dir) {
    auto user_dir = user_claude_dir();
    if (!user_dir) return;
    // When both are the same folder, the links would point at themselves.
    if (!same_folder(*user_dir, config_dir)) {
        link_if_missing(*user_dir / "CLAUDE.md", config_dir / "CLAUDE.md", false);
        for (const char* name : {"skills", "agents", "commands", "output-styles"}) {
            share_folder_entries(*user_dir / name, config_dir / name);
        }
    }
    const fs::path home = home_dir();
    if (!home.empty()) link_if_missing(home / ".claude" / "ide", config_dir / "ide", true);
}

}  // namespace caldrow
