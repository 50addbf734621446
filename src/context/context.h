#pragma once
// The application context: the build-time configuration the shell needs to open the window and
// serve the page (identity, window, security policy, icons, plugin settings, the asset table and
// the window's permission set). Built once at start-up and never changed.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "context/assets.h"
#include "support/result.h"

namespace caldrow {

enum class TitleBarStyle { visible = 0, transparent = 1, overlay = 2 };

// "transparent" and "overlay" in any letter case; anything else is visible.
TitleBarStyle title_bar_style_from(std::string_view text);

struct WindowConfig {
    std::string label = "main";
    std::string url = "index.html";
    std::string title = "Caldrow";
    int width = 1200;
    int height = 760;
    int min_width = 860;
    int min_height = 540;
    bool resizable = true;
    bool maximizable = true;
    bool minimizable = true;
    bool closable = true;
    bool center = false;
    bool fullscreen = false;
    bool focus = true;
    bool maximized = false;
    bool visible = true;
    bool decorations = true;
    bool drag_drop_enabled = true;
    bool zoom_hotkeys_enabled = false;
    TitleBarStyle title_bar_style = TitleBarStyle::overlay;
    bool hidden_title = true;
};

struct UpdaterConfig {
    std::vector<std::string> endpoints;
    std::string pubkey;  // Base64 of the two-line minisign public key
};

struct GeneratedContext {
    std::string product_name = "Caldrow";
    std::string version;
    std::string identifier = "dev.caldrow.app";
    std::string package_name = "caldrow";
    std::string description;
    std::vector<WindowConfig> windows;
    std::string csp;
    std::vector<std::string> icons;
    bool opener_require_literal_leading_dot = false;
    UpdaterConfig updater;
    AssetTable assets;
    std::vector<std::string> granted_plugin_commands;
};

// The construction routine. Never fails with the built-in values.
Result<std::unique_ptr<GeneratedContext>> build_context();

// build_context on a thread with an 8 MiB stack, waited for; the failures of start-up are
// "unable to create thread with 8MiB stack" and the construction's own.
Result<std::unique_ptr<GeneratedContext>> build_context_on_big_stack();

// The window of the context with that label, or null.
const WindowConfig* find_window(const GeneratedContext& context, std::string_view label);

}  // namespace caldrow
