/*
 * Hands URLs and files to the desktop's default handlers through GIO. open_path runs
 * check_openable, turns the path into a file URI and passes it to open_url, which itself makes no
 * such check. Revealing an item asks the file manager over the session bus first and falls back to
 * open_path on the parent folder.
 */
#include "platform/opener.h"

#include <gio/gio.h>
#include <sys/stat.h>

#include <fmt/core.h>

#include "support/ascii_case.h"
#include "support/inherited_env.h"

namespace caldrow {
namespace fs = std::filesystem;

Result<void> check_openable(const fs::path& path) {
    struct stat st {};
    // stat follows symbolic links, so the mode bits tested below are those of the target.
    if (::stat(path.c_str(), &st) != 0) return fail_os(errno);
    if (ascii_lower(path.filename().native()).ends_with(".desktop")) return fail(fmt::format("Not opening {}: it is an application launcher", path.string()));
    // 0111 covers the execute bits of owner, group and others. Folders carry them too, as search
    // permission, hence the test for a regular file.
    if (S_ISREG(st.st_mode) && (st.st_mode & 0111)) {
        return fail(fmt::format("Not opening {}: it is an executable", path.string()));
    }
    return {};
}

Result<void> open_url(const std::string& url) {
    // The handler (a browser, a file manager) starts with the user's environment, not the web
    // view's tuning.
    GAppLaunchContext* context = g_app_launch_context_new();
    for (const auto& name : web_view_variables()) g_app_launch_context_unsetenv(context, name.c_str());
    GError* error = nullptr;
    const bool launched = g_app_info_launch_default_for_uri(url.c_str(), context, &error);
    g_object_unref(context);
    if (!launched) {
        std::string message = error ? error->message : "no handler";
        if (error) g_error_free(error);
        return fail(fmt::format("Couldn't open {}: {}", url, message));
    }
    return {};
}

Result<void> open_path(const fs::path& path) {
    if (auto ok = check_openable(path); !ok) return ok;
    // g_filename_to_uri takes only absolute paths and returns null for a relative one.
    gchar* uri = g_filename_to_uri(fs::absolute(path).c_str(), nullptr, nullptr);
    if (!uri) return fail(fmt::format("Couldn't open {}", path.string()));
    auto result = open_url(uri);
    g_free(uri);
    return result;
}

Result<void> reveal_item(const fs::path& path) {
    const fs::path absolute = fs::absolute(path);
    gchar* uri = g_filename_to_uri(absolute.c_str(), nullptr, nullptr);
    if (uri) {
        GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
        if (bus) {
            // The "^as" in the call's format reads a null-terminated array, so the closing nullptr
            // is needed.
            const gchar* uris[] = {uri, nullptr};
            // Waits at most 2000 ms. A null reply means the call failed or timed out, and like a
            // missing bus or URI it leads on to opening the folder.
            GVariant* reply = g_dbus_connection_call_sync(
                bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(^ass)", uris, ""),
                nullptr, G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
            g_object_unref(bus);
            if (reply) {
                g_variant_unref(reply);
                g_free(uri);
                return {};
            }
        }
        g_free(uri);
    }
    // A folder is never an executable, so opening the one that holds the item is safe.
    return open_path(absolute.parent_path());
}

}  // namespace caldrow
