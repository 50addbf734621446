#include "shell/single_instance.h"

#include <gtk/gtk.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include <fmt/core.h>

#include "context/context.h"
#include "core/data_folder_lock.h"
#include "core/data_dir.h"
#include "support/text.h"

namespace caldrow {
namespace {

constexpr const char* kAlreadyRunning = "Caldrow is already running for this user on another display";
constexpr const char* kWhatToDo =
    "It may be in another login, an ssh -X session or another desktop session. Quit it there, then start "
    "Caldrow here: two copies on one data folder would overwrite each other's workspaces, hosts and snippets.";
constexpr const char* kCantLock = "Caldrow can't lock its data folder";
constexpr const char* kWhyLocked =
    "Caldrow doesn't start without the lock: two copies on one data folder would overwrite each other's "
    "workspaces, hosts and snippets.";
constexpr const char* kTakenOver = "Another Caldrow took over the data folder";
constexpr const char* kTakenOverWhy =
    "{} was deleted or moved away while this Caldrow ran, and another Caldrow started on it before this one "
    "could lock it again. This one ends now, so that the two don't overwrite each other's workspaces, hosts "
    "and snippets; the other goes on.";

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

// The sentence on standard error and, when there is a display, in a small window the user closes.
void say_why(const std::string& headline, const std::string& detail) {
    std::fprintf(stderr, "caldrow: %s. %s\n", headline.c_str(), detail.c_str());
    std::fflush(stderr);
    if (gtk_init_check(nullptr, nullptr)) {
        GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR, GTK_BUTTONS_CLOSE,
                                                   "%s", headline.c_str());
        gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", detail.c_str());
        gtk_window_set_title(GTK_WINDOW(dialog), "Caldrow");
        gtk_dialog_run(GTK_DIALOG(dialog));
        gtk_widget_destroy(dialog);
    }
}

std::string with_stop(std::string sentence) {
    if (!sentence.ends_with('.')) sentence += '.';
    return sentence;
}

// Ends the program at once when another process took the data folder: the shutdown would save
// into the other's folder.
void end_without_the_folder(const std::filesystem::path& data_dir) {
    auto* folder = new std::string(path_text(data_dir));
    g_idle_add(+[](gpointer data) -> gboolean {
        const std::unique_ptr<std::string> folder(static_cast<std::string*>(data));
        say_why(kTakenOver, fmt::format(kTakenOverWhy, *folder));
        std::_Exit(1);
    }, folder);
}

}  // namespace

void own_data_folder(bool automation) {
    const std::filesystem::path data_dir = app_data_dir();
    auto lock = lock_data_folder(data_dir);
    if (lock) {
        static DataFolderLock held = std::move(*lock);
        static DataFolderWatch watch(held, data_dir, [data_dir](const Error&) { end_without_the_folder(data_dir); });
        return;
    }
    const int code = lock.error().os_error;
    if (code == EROFS) {
        std::fprintf(stderr, "caldrow: the data folder %s is read-only (%s); going on without its lock\n",
                     path_text(data_dir).c_str(), lock.error().message.c_str());
        return;
    }
    if (code == EWOULDBLOCK) {
        if (!automation && hand_over_on_this_bus()) std::exit(0);
        say_why(kAlreadyRunning, fmt::format("It uses the data folder {}. {}", path_text(data_dir), kWhatToDo));
    } else {
        say_why(kCantLock, with_stop(lock.error().message) + " " + kWhyLocked);
    }
    std::exit(1);
}

}  // namespace caldrow
