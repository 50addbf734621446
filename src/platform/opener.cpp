#include "platform/opener.h"

#include <cerrno>
#include <cstdio>
#include <string>

#include <gio/gio.h>

#include <fmt/core.h>

#include "support/ascii_case.h"

namespace caldrow {
namespace {

std::string file_uri(const std::filesystem::path& path) {
    GFile* file = g_file_new_for_path(path.c_str());
    char* uri = g_file_get_uri(file);
    std::string out = uri ? uri : "";
    g_free(uri);
    g_object_unref(file);
    return out;
}

// Launches the default handler of `uri`; answers the desktop's reason on failure.
Result<void> launch_default(const std::string& uri) {
    GError* error = nullptr;
    if (g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error)) return {};
    std::string reason = error ? error->message : "no application";
    if (error) g_error_free(error);
    return fail(reason);
}

Result<void> show_items(const std::string& uri) {
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!bus) {
        std::string reason = error ? error->message : "no session bus";
        if (error) g_error_free(error);
        return fail(reason);
    }
    GVariantBuilder uris;
    g_variant_builder_init(&uris, G_VARIANT_TYPE("as"));
    g_variant_builder_add(&uris, "s", uri.c_str());
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1",
        "ShowItems", g_variant_new("(ass)", &uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
    g_object_unref(bus);
    if (reply) {
        g_variant_unref(reply);
        return {};
    }
    std::string reason = error ? error->message : "no file manager";
    if (error) g_error_free(error);
    return fail(reason);
}

}  // namespace

bool is_launchable_file(const std::filesystem::path& path, const struct stat& st) {
    if (S_ISDIR(st.st_mode)) return false;
    if (S_ISREG(st.st_mode) && (st.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH))) return true;
    return ascii_lower(path.filename().string()).ends_with(".desktop");
}

Result<void> open_with_default_app(const std::filesystem::path& path) {
    struct stat st{};
    if (::stat(path.c_str(), &st) != 0) return fail_os(errno);
    if (is_launchable_file(path, st)) return fail(fmt::format("refusing to launch {}", path.string()));
    return launch_default(file_uri(path));
}

Result<void> reveal_in_file_manager(const std::filesystem::path& path) {
    const std::string uri = file_uri(path);
    auto shown = show_items(uri);
    if (shown) return {};
    std::fprintf(stderr, "caldrow: opener: no file manager to show %s (%s); opening its folder\n", path.c_str(),
                 shown.error().message.c_str());
    return launch_default(file_uri(path.parent_path()));
}

}  // namespace caldrow
