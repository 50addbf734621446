/*
 * Decides which plugin commands may run, from one static table of plugins and their commands.
 * parse_plugin_call splits a name into a pair; check_plugin_call looks that pair up in a hash set
 * as "plugin|command" and compares the window label and origin. The list and the set are both
 * built from the table on first use and stay unchanged, so a grant is added or withdrawn in the
 * table alone. opener_url_allowed stands apart and goes by a URL's scheme.
 */
#include "core/plugin_permissions.h"

#include <algorithm>
#include <cctype>
#include <unordered_set>

#include <fmt/core.h>

namespace caldrow {
namespace {

// The views own nothing, so their text must outlive the table. The rows use string literals, which
// last as long as the program; a row built from a temporary string would dangle.
struct Grant {
    std::string_view plugin;
    std::vector<std::string_view> commands;
};

const std::vector<Grant>& grants() {
    // Names are compared byte for byte, so they stand here as calls spell them, with underscores:
    // "read_text" is found, "read-text" is not.
    static const std::vector<Grant> table{
        {"app", {"bundle_type", "identifier", "name", "register_listener", "remove_listener",
                 "supports_multiple_windows", "version", "shell_version"}},
        {"event", {"emit", "emit_to", "listen", "unlisten"}},
        {"image", {"from_bytes", "from_path", "new", "rgba", "size"}},
        {"menu", {"append", "create_default", "get", "insert", "is_checked", "is_enabled", "items",
                  "new", "popup", "prepend", "remove", "remove_at", "set_accelerator",
                  "set_as_app_menu", "set_as_help_menu_for_nsapp", "set_as_window_menu",
                  "set_as_windows_menu_for_nsapp", "set_checked", "set_enabled", "set_icon",
                  "set_text", "text"}},
        {"path", {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve",
                  "resolve_directory"}},
        {"resources", {"close"}},
        {"tray", {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template",
                  "set_icon_with_as_template", "set_menu", "set_show_menu_on_left_click",
                  "set_temp_dir_path", "set_title", "set_tooltip", "set_visible"}},
        {"webview", {"get_all_webviews", "internal_toggle_devtools", "webview_position",
                     "webview_size"}},
        {"window", {"activity_name", "available_monitors", "current_monitor", "cursor_position",
                    "get_all_windows", "inner_position", "inner_size", "internal_toggle_maximize",
                    "is_always_on_top", "is_closable", "is_decorated", "is_enabled", "is_focused",
                    "is_fullscreen", "is_maximizable", "is_maximized", "is_minimizable",
                    "is_minimized", "is_resizable", "is_visible", "monitor_from_point",
                    "outer_position", "outer_size", "primary_monitor", "scale_factor",
                    "scene_identifier", "theme", "title", "minimize", "set_badge_count",
                    "set_caret_blink", "start_dragging", "toggle_maximize"}},
        {"clipboard-manager", {"read_image", "read_text", "write_text"}},
        {"dialog", {"open"}},
        {"notification", {"batch", "cancel", "check_permissions", "create_channel",
                          "delete_channel", "get_active", "get_pending", "is_permission_granted",
                          "list_channels", "notify", "permission_state", "register_action_types",
                          "register_listener", "remove_active", "request_permission", "show"}},
        {"opener", {"open_url", "reveal_item_in_dir"}},
        {"process", {"exit", "restart"}},
        {"sentry", {"breadcrumb", "envelope"}},
        {"updater", {"check", "download", "download_and_install", "install"}},
    };
    return table;
}

const std::unordered_set<std::string>& granted_set() {
    // Both iterators belong to one vector because granted_plugin_commands returns a reference to
    // its static list; returned by value, they would come from two different temporaries.
    static const std::unordered_set<std::string> set(granted_plugin_commands().begin(),
                                                     granted_plugin_commands().end());
    return set;
}

// Folds the case of `text` but not of `prefix`, so the prefix must be given in lower case.
bool starts_with_nocase(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        // std::tolower is undefined for negative values other than EOF, which a plain char above
        // 0x7F can be; hence the cast.
        if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i]) return false;
    }
    return true;
}

}  // namespace

std::optional<PluginCall> parse_plugin_call(std::string_view name) {
    constexpr std::string_view prefix = "plugin:";
    if (!name.starts_with(prefix)) return std::nullopt;
    name.remove_prefix(prefix.size());
    // The first bar splits, so a later one stays in the command: "plugin:a|b|c" gives "a" and
    // "b|c", which matches no grant.
    const auto bar = name.find('|');
    // Both halves must be non-empty. For "app|" the bar is at 3 and the size is 4, so 3 + 1 == 4
    // turns it away.
    if (bar == std::string_view::npos || bar == 0 || bar + 1 == name.size()) return std::nullopt;
    return PluginCall{std::string(name.substr(0, bar)), std::string(name.substr(bar + 1))};
}

const std::vector<std::string>& granted_plugin_commands() {
    static const std::vector<std::string> list = [] {
        std::vector<std::string> out;
        for (const auto& grant : grants()) {
            for (auto command : grant.commands) out.push_back(fmt::format("{}|{}", grant.plugin, command));
        }
        return out;
    }();
    return list;
}

bool plugin_command_granted(const PluginCall& call) {
    // The key must have the same shape as the entries granted_plugin_commands builds, or nothing
    // would match.
    return granted_set().contains(fmt::format("{}|{}", call.plugin, call.command));
}

Result<void> check_plugin_call(const PluginCall& call, std::string_view window_label,
                               std::string_view origin) {
    const std::string permission = fmt::format("{}:allow-{}", call.plugin, call.command);
    // An unknown command, another window and another origin get the same sentence. Label and
    // origin must match exactly, so even a trailing slash on the origin is refused.
    if (!plugin_command_granted(call) || window_label != kMainWindow || origin != kAppOrigin) {
        std::string name = permission;
        // Permission names take hyphens where commands have underscores. Replacing starts at the
        // colon, offset 17 for "clipboard-manager", so the plugin's own name is left as it is:
        // "clipboard-manager:allow-read_text" becomes "clipboard-manager:allow-read-text".
        std::replace(name.begin() + static_cast<long>(call.plugin.size()), name.end(), '_', '-');
        return fail(fmt::format("{}.{} not allowed. Permissions associated with this command: {}",
                                call.plugin, call.command, name));
    }
    return {};
}

bool opener_url_allowed(std::string_view url) {
    for (std::string_view scheme : {"mailto:", "tel:", "http://", "https://"}) {
        // Something must follow the scheme: "mailto:" alone has 7 characters, not more than 7, and
        // is refused.
        if (starts_with_nocase(url, scheme) && url.size() > scheme.size()) return true;
    }
    return false;
}

}  // namespace caldrow
