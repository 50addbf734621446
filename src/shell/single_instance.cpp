#include "shell/single_instance.h"

#include <gtk/gtk.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include <fmt/core.h>

#include "context/context.h"
#include "core/data_dir.h"
#include "core/data_folder_lock.h"
#include "support/text.h"

namespace caldrow {
namespace {

constexpr const char* kAlreadyRunning = "Caldrow is already running for this user on another display";
constexpr const char* kWhatToDo =
    "It may be in another login, an ssh -X session or another desktop session. Quit it there, then start "
    "Caldrow here: two copies on one data folder would overwrite each other's workspaces, hosts and snippets. "
    "This one starts by itself once the other has quit.";
constexpr const char* kCantLock = "Caldrow can't lock its data folder";
constexpr const char* kWhyLocked =
    "Caldrow doesn't start without the lock: two copies on one data folder would overwrite each other's "
    "workspaces, hosts and snippets.";
// The argument of the program started in place of one whose folder was taken over: it only says so.
constexpr const char* kTakenOverArgument = "--data-folder-taken-over";

// Two starts at the same moment in one session: the one that lost the lock asks the other to come
// forward, but the other answers on the bus only once its window is being made. So the loser
// tries again for a while before it concludes that the other runs elsewhere.
constexpr auto kSameSessionWait = std::chrono::seconds(4);
constexpr auto kSameSessionStep = std::chrono::milliseconds(100);
// How often a start waiting in its window tries again.
constexpr unsigned kWaitingLookMillis = 500;

std::string application_id() {
    auto context = build_context_on_big_stack();
    return context ? (*context)->identifier : GeneratedContext().identifier;
}

// GApplication's object path for an application id: "/" and the id with "." as "/" and "-" as "_".
std::string object_path(const std::string& id) {
    std::string path = "/" + id;
    for (char& c : path) {
        if (c == '.') c = '/';
        if (c == '-') c = '_';
    }
    return path;
}

// Asks the instance that owns the application's name on this session bus to come forward.
// Answers false when no instance answers here. Only asks: taking the name to ask would make the
// other, should it register just then, find the name taken and end.
bool hand_over_on_this_bus(const std::string& id) {
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (!bus) return false;
    GVariantBuilder platform_data;
    g_variant_builder_init(&platform_data, G_VARIANT_TYPE("a{sv}"));
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(
        bus, id.c_str(), object_path(id).c_str(), "org.freedesktop.Application", "Activate",
        g_variant_new("(a{sv})", &platform_data), nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START, 2000, nullptr, &error);
    const bool handed = reply != nullptr;
    if (reply) g_variant_unref(reply);
    g_clear_error(&error);
    g_object_unref(bus);
    return handed;
}

// The sentence on standard error and, when there is a display, in a small window the user closes,
// in front of the other windows. While it shows, `gone` is asked every half second whether what
// it says is over; then it closes by itself and this answers true.
bool say_why(const std::string& headline, const std::string& detail, const std::function<bool()>& gone = {}) {
    std::fprintf(stderr, "caldrow: %s. %s\n", headline.c_str(), detail.c_str());
    std::fflush(stderr);
    if (!gtk_init_check(nullptr, nullptr)) return false;
    GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR, GTK_BUTTONS_CLOSE, "%s",
                                               headline.c_str());
    gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", detail.c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), "Caldrow");
    gtk_window_set_keep_above(GTK_WINDOW(dialog), TRUE);
    gtk_window_set_urgency_hint(GTK_WINDOW(dialog), TRUE);
    gtk_window_present(GTK_WINDOW(dialog));
    struct Waiting {
        GtkDialog* dialog;
        const std::function<bool()>* gone;
        bool over = false;
    } waiting{GTK_DIALOG(dialog), &gone};
    const guint timer = gone ? g_timeout_add(kWaitingLookMillis, +[](gpointer data) -> gboolean {
        auto& w = *static_cast<Waiting*>(data);
        if (!(*w.gone)()) return G_SOURCE_CONTINUE;
        w.over = true;
        gtk_dialog_response(w.dialog, GTK_RESPONSE_NONE);
        return G_SOURCE_REMOVE;
    }, &waiting) : 0;
    gtk_dialog_run(GTK_DIALOG(dialog));
    if (timer && !waiting.over) g_source_remove(timer);
    gtk_widget_destroy(dialog);
    while (gtk_events_pending()) gtk_main_iteration();
    return waiting.over;
}

std::string with_stop(std::string sentence) {
    if (!sentence.ends_with('.')) sentence += '.';
    return sentence;
}

// Who hears of the folder's moves once the window is there, and what it missed before.
struct Listener {
    std::mutex mutex;
    std::function<void(const DataFolderChange&)> tell;
    std::optional<DataFolderChange> missed;
    std::optional<DataFolderChange> last;
};
Listener& listener() {
    static Listener* one = new Listener;  // the watch's thread may report until the process ends
    return *one;
}

// Another process took the data folder: this one ends without another write. The writes were
// stopped already (the guard is lost); the program then replaces itself with one that only says
// why, so that no timer, command, child or web process of this one goes on meanwhile.
[[noreturn]] void end_without_the_folder(const std::filesystem::path& data_dir) {
    std::fflush(nullptr);
    end_data_folder_lasting_paths();
    std::string program = "caldrow";
    std::string argument = kTakenOverArgument;
    std::string folder = path_text(data_dir);
    char* args[] = {program.data(), argument.data(), folder.data(), nullptr};
    ::execv("/proc/self/exe", args);
    const DataFolderNotice notice = data_folder_notice(DataFolderState::lost, data_dir, std::nullopt);
    say_why(notice.title, notice.body);
    std::_Exit(1);
}

void report(const std::filesystem::path& data_dir, const DataFolderChange& change) {
    // First, before anyone hears of it: from here on no write of this process lands there.
    set_data_folder_state(change.state);
    if (change.state == DataFolderState::lost) end_without_the_folder(data_dir);
    const DataFolderNotice notice = data_folder_notice(change.state, data_dir, change.now_at);
    std::fprintf(stderr, "caldrow: data folder: %s. %s\n", notice.title.c_str(), notice.body.c_str());
    Listener& l = listener();
    const std::lock_guard hold(l.mutex);
    l.last = change;
    if (l.tell) {
        l.tell(change);
    } else {
        l.missed = change;
    }
}

}  // namespace

void own_data_folder(bool automation) {
    const std::filesystem::path data_dir = app_data_dir();
    auto lock = lock_data_folder(data_dir);
    const std::string id = automation || lock ? std::string() : application_id();
    // Held by another: the same session's start of a moment ago, or another session's.
    const auto deadline = std::chrono::steady_clock::now() + kSameSessionWait;
    while (!lock && lock.error().os_error == EWOULDBLOCK && std::chrono::steady_clock::now() < deadline) {
        if (!automation && hand_over_on_this_bus(id)) std::exit(0);
        std::this_thread::sleep_for(kSameSessionStep);
        lock = lock_data_folder(data_dir);
    }
    if (!lock && lock.error().os_error == EWOULDBLOCK) {
        // The window waits for the other to quit, and this start goes on when it has.
        const bool other_quit =
            say_why(kAlreadyRunning, fmt::format("It uses the data folder {}. {}", path_text(data_dir), kWhatToDo), [&] {
                if (!automation && hand_over_on_this_bus(id)) std::exit(0);
                lock = lock_data_folder(data_dir);
                return lock || lock.error().os_error != EWOULDBLOCK;
            });
        if (!other_quit) std::exit(1);
    }
    if (lock) {
        static DataFolderLock held = std::move(*lock);
        guard_data_folder_writes(held.folder.get(), data_dir);
        static DataFolderWatch watch(held, data_dir, [data_dir](const DataFolderChange& change) { report(data_dir, change); });
        return;
    }
    const int code = lock.error().os_error;
    if (code == EROFS) {
        std::fprintf(stderr, "caldrow: the data folder %s is read-only (%s); going on without its lock\n",
                     path_text(data_dir).c_str(), lock.error().message.c_str());
        return;
    }
    say_why(kCantLock, with_stop(lock.error().message) + " " + kWhyLocked);
    std::exit(1);
}

void on_data_folder_changes(std::function<void(const DataFolderChange&)> tell) {
    Listener& l = listener();
    const std::lock_guard hold(l.mutex);
    l.tell = std::move(tell);
    if (l.missed) l.tell(*std::exchange(l.missed, std::nullopt));
}

std::optional<DataFolderChange> data_folder_away_now() {
    Listener& l = listener();
    const std::lock_guard hold(l.mutex);
    if (l.last && l.last->state == DataFolderState::away) return l.last;
    return std::nullopt;
}

bool said_data_folder_taken_over(int argc, char** argv) {
    if (argc != 3 || std::strcmp(argv[1], kTakenOverArgument) != 0) return false;
    const DataFolderNotice notice = data_folder_notice(DataFolderState::lost, argv[2], std::nullopt);
    say_why(notice.title, notice.body);
    return true;
}

}  // namespace caldrow
