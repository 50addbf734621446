#include "shell/single_instance.h"

#include <gtk/gtk.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "context/context.h"
#include "core/data_dir.h"
#include "support/text.h"

namespace caldrow {
namespace {

constexpr const char* kAlreadyRunning = "Caldrow is already running for this user on another display";
constexpr const char* kWhatToDo =
    "It may be in another login, an ssh -X session or another desktop session. Quit it there, then start "
    "Caldrow here: two copies on one data folder would overwrite each other's workspaces, hosts and snippets.";

std::string application_id() {
    auto context = build_context_on_big_stack();
    return context ? (*context)->identifier : GeneratedContext{}.identifier;
}

// Asks the instance that owns the application's name on this session bus to come forward.
// Answers false when no instance answers here.
bool hand_over_on_this_bus() {
    GApplication* probe = g_application_new(application_id().c_str(), G_APPLICATION_DEFAULT_FLAGS);
    GError* error = nullptr;
    bool handed = false;
    if (g_application_register(probe, nullptr, &error) && g_application_get_is_remote(probe)) {
        g_application_activate(probe);
        if (GDBusConnection* bus = g_application_get_dbus_connection(probe)) {
            g_dbus_connection_flush_sync(bus, nullptr, nullptr);
        }
        handed = true;
    }
    g_clear_error(&error);
    g_object_unref(probe);  // gives the name up again where it took it
    return handed;
}

[[noreturn]] void refuse_to_start(const std::filesystem::path& data_dir) {
    std::fprintf(stderr, "caldrow: %s, using %s. %s\n", kAlreadyRunning, path_text(data_dir).c_str(), kWhatToDo);
    std::fflush(stderr);
    if (gtk_init_check(nullptr, nullptr)) {
        GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR, GTK_BUTTONS_CLOSE,
                                                   "%s", kAlreadyRunning);
        gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", kWhatToDo);
        gtk_window_set_title(GTK_WINDOW(dialog), "Caldrow");
        gtk_dialog_run(GTK_DIALOG(dialog));
        gtk_widget_destroy(dialog);
    }
    std::exit(1);
}

}  // namespace

std::optional<DataFolderLock> own_data_folder(bool automation) {
    const std::filesystem::path data_dir = app_data_dir();
    auto lock = lock_data_folder(data_dir);
    if (lock) return std::move(*lock);
    if (lock.error().os_error != EWOULDBLOCK) {
        std::fprintf(stderr, "caldrow: couldn't lock the data folder %s (%s); going on without the lock\n",
                     path_text(data_dir).c_str(), lock.error().message.c_str());
        return std::nullopt;
    }
    if (!automation && hand_over_on_this_bus()) std::exit(0);
    refuse_to_start(data_dir);
}

}  // namespace caldrow
