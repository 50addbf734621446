/*
 * Checks how a command name is split into plugin and command, which of those pairs may run, and
 * which addresses the opener accepts. The parser is tested on raw names, while the permission
 * check is given ready-made pairs together with a window label and an origin. The tests keep no
 * state between them, so their order doesn't matter.
 */
#include <gtest/gtest.h>

#include <set>

#include "core/plugin_permissions.h"

namespace caldrow {
namespace {

TEST(PluginPermissions, ParsesPluginCommandNames) {
    auto call = parse_plugin_call("plugin:clipboard-manager|read_text");
    ASSERT_TRUE(call);
    EXPECT_EQ(call->plugin, "clipboard-manager");
    EXPECT_EQ(call->command, "read_text");
    // Each name breaks one part of the form: no prefix, nothing after it, no bar, an empty plugin,
    // an empty command, and a capital P, since the prefix is matched by case.
    for (const char* name : {"workspace_list", "plugin:", "plugin:x", "plugin:|y", "plugin:x|", "Plugin:a|b"}) {
        EXPECT_FALSE(parse_plugin_call(name)) << name;
    }
}

TEST(PluginPermissions, MainWindowHoldsTheTableOfGrants) {
    const auto& granted = granted_plugin_commands();
    // The count is exact, so adding or removing a grant means changing it here too. The set on the
    // next line catches repeats: one name listed twice would leave 126 distinct entries against
    // 127.
    EXPECT_EQ(granted.size(), 127u);
    EXPECT_EQ(std::set<std::string>(granted.begin(), granted.end()).size(), granted.size());
    for (const char* name : {"clipboard-manager|read_image", "dialog|open", "opener|open_url",
                             "process|restart", "window|set_badge_count", "window|set_caret_blink", "sentry|envelope",
                             "event|listen"}) {
        EXPECT_NE(std::find(granted.begin(), granted.end(), name), granted.end()) << name;
    }
}

TEST(PluginPermissions, RefusesUngrantedCommandsOtherWindowsAndOrigins) {
    EXPECT_TRUE(check_plugin_call({"clipboard-manager", "read_text"}, "main", "caldrow://localhost"));

    auto refused = check_plugin_call({"global-shortcut", "register"}, "main", "caldrow://localhost");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message,
              "global-shortcut.register not allowed. Permissions associated with this command: "
              "global-shortcut:allow-register");
    // Same pair as the granted call above, with just the window changed here and just the origin
    // changed below, so each refusal has one cause.
    EXPECT_FALSE(check_plugin_call({"clipboard-manager", "read_text"}, "other", "caldrow://localhost"));
    EXPECT_FALSE(check_plugin_call({"clipboard-manager", "read_text"}, "main", "https://example.com"));
    EXPECT_FALSE(check_plugin_call({"updater", "no_such"}, "main", "caldrow://localhost"));
}

TEST(PluginPermissions, OpenerScopeAdmitsMailTelAndWebAddressesOnly) {
    for (const char* url : {"https://example.com/x", "http://localhost:8080", "mailto:a@b.c", "tel:+1555",
                            "HTTPS://EXAMPLE.COM"}) {
        EXPECT_TRUE(opener_url_allowed(url)) << url;
    }
    for (const char* url : {"file:///etc/passwd", "javascript:alert(1)", "caldrow://localhost/x", "https://",
                            "ftp://x", "/usr/bin/xterm", "smb://host/share"}) {
        EXPECT_FALSE(opener_url_allowed(url)) << url;
    }
}

}  // namespace
}  // namespace caldrow
