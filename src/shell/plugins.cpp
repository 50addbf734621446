/*
 * Answers the plugin calls the page makes. run_plugin_command joins plugin and command into one
 * key, looks it up in the table built by handlers(), parses the payload into JSON and hands the
 * handler a reference to the Responder. Most handlers do their work and answer before they return.
 * The clipboard reads and the file chooser finish in a GTK callback, so they move the Responder to
 * the heap and answer from there. Window, application and context are reached through Shell, which
 * also receives the exit code and the restart flag.
 */
#include "shell/plugins.h"

#include <functional>
#include <map>
#include <optional>
#include <string>

#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include "crash_reports/client.h"
#include "core/command.h"
#include "platform/opener.h"
#include "shell/shell.h"

namespace caldrow {
namespace {

using Handler = std::function<void(Shell&, const Json&, Responder&)>;

// With no argument the value is JSON null, the answer of commands that have nothing to return.
Answer ok(const Json& value = Json()) { return answer_json(value); }

// For optional arguments: a missing key, a value that is not a string and arguments that are not
// an object all count as absent, so the caller falls back to its default instead of failing.
std::optional<std::string> string_arg(const Json& args, std::string_view key) {
    if (!args.is_object()) return std::nullopt;
    auto it = args.find(key);
    if (it == args.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

// A required argument, read with the command dispatcher's own sentences; when it can't be read
// the call is answered with the failure and nothing is returned.
template <class T>
std::optional<T> required_arg(const Json& args, std::string_view command, std::string_view key,
                              Responder& respond) {
    auto value = read_arg<T>(CommandInput{command, &args, nullptr}, key);
    if (!value) {
        // The responder is used up here. A caller that gets nothing back must return without
        // answering a second time.
        respond(Answer::error(value.error().message));
        return std::nullopt;
    }
    return std::move(*value);
}

// ---- clipboard-manager

constexpr const char* kClipboardEmpty =
    "The clipboard contents were not available in the requested format or the clipboard is empty.";

// The text arrives later, from the main loop. By then the caller's Responder is gone, so it is
// moved to the heap and its pointer travels through GTK as the callback's data.
void clipboard_read_text(Shell&, const Json&, Responder& respond) {
    GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
    gtk_clipboard_request_text(
        clipboard,
        [](GtkClipboard*, const gchar* text, gpointer data) {
            // Takes ownership back from the raw pointer, so the Responder is freed on leaving the
            // callback. A null text gives the error, while an empty but present text is a normal
            // answer.
            std::unique_ptr<Responder> respond(static_cast<Responder*>(data));
            (*respond)(text ? ok(Json(std::string(text))) : Answer::error(kClipboardEmpty));
        },
        new Responder(std::move(respond)));
}

void clipboard_write_text(Shell&, const Json& args, Responder& respond) {
    auto text = required_arg<std::string>(args, "write_text", "text", respond);
    if (!text) return;
    GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
    // The length is passed in bytes, so GTK does not have to look for a terminator.
    gtk_clipboard_set_text(clipboard, text->data(), static_cast<gint>(text->size()));
    // Asks the desktop's clipboard manager to keep the text, so that it can still be pasted after
    // the application has quit.
    gtk_clipboard_store(clipboard);
    respond(ok());
}

// Answers {width, height, rgba}: the image as Base64 of 8-bit RGBA rows.
void clipboard_read_image(Shell&, const Json&, Responder& respond) {
    GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
    gtk_clipboard_request_image(
        clipboard,
        [](GtkClipboard*, GdkPixbuf* pixbuf, gpointer data) {
            // Owned from here on, so the early return for a missing image frees the Responder as
            // well.
            std::unique_ptr<Responder> respond(static_cast<Responder*>(data));
            if (!pixbuf) {
                (*respond)(Answer::error(kClipboardEmpty));
                return;
            }
            // Both branches yield a reference this callback owns, which is why one unref below
            // fits either case. The pixbuf passed in belongs to GTK and must not be released. An
            // image without alpha is copied into one with opaque pixels; FALSE means no colour is
            // turned transparent.
            GdkPixbuf* rgba = gdk_pixbuf_get_has_alpha(pixbuf) ? g_object_ref(pixbuf)
                                                               : gdk_pixbuf_add_alpha(pixbuf, FALSE, 0, 0, 0);
            const int width = gdk_pixbuf_get_width(rgba);
            const int height = gdk_pixbuf_get_height(rgba);
            const int stride = gdk_pixbuf_get_rowstride(rgba);
            const guchar* pixels = gdk_pixbuf_read_pixels(rgba);
            std::string packed;
            packed.reserve(static_cast<std::size_t>(width) * height * 4);
            // Rows in a pixbuf may be padded up to the stride, and the last row may lack the
            // padding. Copying width * 4 bytes per row drops it: an image 3 pixels wide adds 12
            // bytes per row, whatever the stride is.
            for (int y = 0; y < height; ++y) {
                packed.append(reinterpret_cast<const char*>(pixels + static_cast<std::size_t>(y) * stride),
                              static_cast<std::size_t>(width) * 4);
            }
            g_object_unref(rgba);
            gchar* encoded = g_base64_encode(reinterpret_cast<const guchar*>(packed.data()), packed.size());
            Json answer = {{"width", width}, {"height", height}, {"rgba", encoded}};
            // The JSON value holds its own copy of the Base64 text, so GLib's buffer can go before
            // the answer is sent.
            g_free(encoded);
            (*respond)(ok(answer));
        },
        new Responder(std::move(respond)));
}

// ---- dialog

void dialog_open(Shell& shell, const Json& args, Responder& respond) {
    // The settings may sit under "options" or directly in the arguments; both forms are read the
    // same way.
    const Json options = args.is_object() && args.contains("options") ? args["options"] : args;
    const bool directory = options.is_object() && options.value("directory", false);
    const bool multiple = options.is_object() && options.value("multiple", false);
    const std::string title = options.is_object() && options.contains("title") && options["title"].is_string()
                                  ? options["title"].get<std::string>()
                                  : std::string(directory ? "Choose a folder" : "Open");
    GtkFileChooserNative* chooser = gtk_file_chooser_native_new(
        title.c_str(), shell.window,
        directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN, nullptr, nullptr);
    gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(chooser), multiple);
    if (auto start = string_arg(options, "defaultPath")) {
        gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(chooser), start->c_str());
    }
    // What the response handler needs after this function has returned. It is owned by the signal
    // connection and deleted by the destroy function given there, when the dialog goes away.
    struct Pending {
        Responder respond;
        bool multiple;
    };
    g_signal_connect_data(
        chooser, "response",
        G_CALLBACK(+[](GtkNativeDialog* dialog, gint response, gpointer data) {
            auto* pending = static_cast<Pending*>(data);
            // Stays null when the user cancels, so the page sees a successful call with a null
            // result, not an error.
            Json answer;
            if (response == GTK_RESPONSE_ACCEPT) {
                GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
                Json paths = Json::array();
                for (GSList* f = files; f; f = f->next) {
                    // The JSON array copies the name, so each string is freed right away and the
                    // list itself after the loop.
                    paths.push_back(static_cast<char*>(f->data));
                    g_free(f->data);
                }
                g_slist_free(files);
                // The shape follows the request, not the number of files: with multiple set, one
                // chosen file gives ["/a"], without it "/a".
                if (pending->multiple) answer = paths;
                else if (!paths.empty()) answer = paths[0];
            }
            pending->respond(ok(answer));
            // Drops the reference gained when the chooser was created. It comes last because
            // destroying the dialog also deletes pending.
            g_object_unref(dialog);
        }),
        new Pending{std::move(respond), multiple},
        [](gpointer data, GClosure*) { delete static_cast<Pending*>(data); }, GConnectFlags(0));
    // Returns at once without waiting for the user; the answer comes from the response handler.
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
}

// ---- notification

void notification_granted(Shell&, const Json&, Responder& respond) { respond(ok(true)); }
// Serves both the query and the request for permission, so asking never shows a prompt.
void notification_state(Shell&, const Json&, Responder& respond) { respond(ok("granted")); }

void notification_notify(Shell& shell, const Json& args, Responder& respond) {
    const Json options = args.is_object() && args.contains("options") ? args["options"] : args;
    const std::string title = string_arg(options, "title").value_or("Caldrow");
    GNotification* notification = g_notification_new(title.c_str());
    if (auto body = string_arg(options, "body")) g_notification_set_body(notification, body->c_str());
    // With a null id a later notification does not replace this one, and it cannot be withdrawn by
    // id.
    g_application_send_notification(G_APPLICATION(shell.app), nullptr, notification);
    g_object_unref(notification);
    respond(ok());
}

// ---- opener

void opener_open_url(Shell&, const Json& args, Responder& respond) {
    auto url = required_arg<std::string>(args, "open_url", "url", respond);
    if (!url) return;
    // The check must stay ahead of open_url: a refused address is answered with an error and never
    // reaches the opener.
    if (!opener_url_allowed(*url)) {
        respond(Answer::error(fmt::format("Not allowed to open url {}", *url)));
        return;
    }
    auto opened = open_url(*url);
    respond(opened ? ok() : Answer::error(opened.error().message));
}

void opener_reveal(Shell&, const Json& args, Responder& respond) {
    std::optional<std::string> path;
    // A "paths" list is used only when "path" is absent, and only its first entry counts:
    // {"paths": ["/a", "/b"]} reveals /a. An empty list or a first entry that is not a string
    // falls through to the required "path", which answers with the failure.
    if (args.is_object() && args.contains("paths") && args["paths"].is_array() && !args["paths"].empty() &&
        args["paths"][0].is_string() && !args.contains("path")) {
        path = args["paths"][0].get<std::string>();
    } else {
        path = required_arg<std::string>(args, "reveal_item_in_dir", "path", respond);
    }
    if (!path) return;
    auto revealed = reveal_item(*path);
    respond(revealed ? ok() : Answer::error(revealed.error().message));
}

// ---- process

void process_exit(Shell& shell, const Json& args, Responder& respond) {
    // A missing code, or one that is not an integer, means 0. It is stored before quitting, as is
    // the restart flag in process_restart.
    shell.exit_code = args.is_object() && args.contains("code") && args["code"].is_number_integer()
                          ? args["code"].get<int>()
                          : 0;
    // Answered before the quit request, while the main loop is still running.
    respond(ok());
    g_application_quit(G_APPLICATION(shell.app));
}

void process_restart(Shell& shell, const Json&, Responder& respond) {
    shell.restart = true;
    respond(ok());
    g_application_quit(G_APPLICATION(shell.app));
}

// ---- window

void window_start_dragging(Shell& shell, const Json&, Responder& respond) {
    // The call comes from the page with no GDK event at hand, so the pointer's current root
    // coordinates and GDK_CURRENT_TIME stand in for the event's. The drag is started for button 1.
    GdkSeat* seat = gdk_display_get_default_seat(gdk_display_get_default());
    GdkDevice* pointer = gdk_seat_get_pointer(seat);
    gint x = 0, y = 0;
    gdk_device_get_position(pointer, nullptr, &x, &y);
    gtk_window_begin_move_drag(shell.window, 1, x, y, GDK_CURRENT_TIME);
    respond(ok());
}

void window_toggle_maximize(Shell& shell, const Json&, Responder& respond) {
    // The state is read from GTK at the time of the call. The window manager applies the change
    // later, so the answer does not mean the window has already changed size.
    if (gtk_window_is_maximized(shell.window)) gtk_window_unmaximize(shell.window);
    else gtk_window_maximize(shell.window);
    respond(ok());
}

// The launcher-entry signal docks and panels read; where none listens nothing happens.
void window_set_badge_count(Shell& shell, const Json& args, Responder& respond) {
    // Without an integer count this stays 0, which hides the badge.
    gint64 count = 0;
    if (args.is_object() && args.contains("count") && args["count"].is_number_integer()) {
        count = args["count"].get<gint64>();
    }
    GDBusConnection* bus = g_application_get_dbus_connection(G_APPLICATION(shell.app));
    // The application may have no bus connection; the call then still succeeds.
    if (bus) {
        GVariantBuilder props;
        g_variant_builder_init(&props, G_VARIANT_TYPE("a{sv}"));
        g_variant_builder_add(&props, "{sv}", "count", g_variant_new_int64(count));
        // A count of 3 is shown; 0 or a negative count sends the number but marks it hidden.
        g_variant_builder_add(&props, "{sv}", "count-visible", g_variant_new_boolean(count > 0));
        const std::string app_uri = fmt::format("application://{}.desktop", shell.context->identifier);
        // A null destination broadcasts the signal. g_variant_new ends the builder and the emit
        // call takes over the floating variant, so neither is released here.
        g_dbus_connection_emit_signal(bus, nullptr, "/", "com.canonical.Unity.LauncherEntry", "Update",
                                      g_variant_new("(sa{sv})", app_uri.c_str(), &props), nullptr);
    }
    respond(ok());
}

// The terminals take their keys through a hidden text field whose caret blinks like any other, and
// each blink makes the web view draw a frame. Resting lengthens the blink period past any idle spell
// rather than turning blinking off: with blinking off WebKit re-arms its caret timer at once, which
// costs more than blinking. Waking hands the setting back to the desktop's.
void window_set_caret_blink(Shell&, const Json& args, Responder& respond) {
    auto blink = required_arg<bool>(args, "set_caret_blink", "blink", respond);
    if (!blink) return;
    GtkSettings* settings = gtk_settings_get_default();
    if (*blink) gtk_settings_reset_property(settings, "gtk-cursor-blink-time");
    else g_object_set(settings, "gtk-cursor-blink-time", G_MAXINT, nullptr);
    respond(ok());
}

// ---- app, event, resources

void app_version(Shell& shell, const Json&, Responder& respond) { respond(ok(shell.context->version)); }

// Listeners live in the page's bridge; the back end only hands out ids.
void event_listen(Shell&, const Json&, Responder& respond) {
    // One counter for the whole process, incremented before use, so the first id is 1. It has no
    // lock and relies on commands running on the main thread.
    static std::uint64_t next = 0;
    respond(ok(++next));
}

// No listener is recorded on this side, so there is nothing to remove.
void event_unlisten(Shell&, const Json&, Responder& respond) { respond(ok()); }

// Serves both emit and emit_to. Without a string "target" the event goes out as if meant for the
// main window.
void event_emit(Shell& shell, const Json& args, Responder& respond) {
    auto event = required_arg<std::string>(args, "emit", "event", respond);
    if (!event) return;
    // An event for another target is dropped, yet answered as a success.
    if (auto target = string_arg(args, "target"); target && *target != "main") {
        respond(ok());
        return;
    }
    shell.emitter.emit(*event, args.is_object() && args.contains("payload") ? args["payload"] : Json());
    respond(ok());
}

// Acknowledges the call and does nothing else.
void resources_close(Shell&, const Json&, Responder& respond) { respond(ok()); }

// ---- sentry

void sentry_envelope(Shell&, const Json& args, Responder& respond) {
    // The envelope must be a string and is passed on as it came; the breadcrumb below is handed
    // over as a JSON value.
    auto envelope = required_arg<std::string>(args, "envelope", "envelope", respond);
    if (!envelope) return;
    auto sent = forward_crash_envelope(*envelope);
    respond(sent ? ok() : Answer::error(sent.error().message));
}

void sentry_breadcrumb(Shell&, const Json& args, Responder& respond) {
    auto breadcrumb = required_arg<Json>(args, "breadcrumb", "breadcrumb", respond);
    if (!breadcrumb) return;
    auto sent = forward_crash_breadcrumb(*breadcrumb);
    respond(sent ? ok() : Answer::error(sent.error().message));
}

// Built on the first call and constant afterwards. Keys must have the form run_plugin_command
// builds, "plugin|command"; a command without an entry here is answered as not available. Several
// names may share one handler.
const std::map<std::string, Handler, std::less<>>& handlers() {
    static const std::map<std::string, Handler, std::less<>> table{
        {"app|version", app_version},
        {"clipboard-manager|read_image", clipboard_read_image},
        {"clipboard-manager|read_text", clipboard_read_text},
        {"clipboard-manager|write_text", clipboard_write_text},
        {"dialog|open", dialog_open},
        {"event|emit", event_emit},
        {"event|emit_to", event_emit},
        {"event|listen", event_listen},
        {"event|unlisten", event_unlisten},
        {"notification|is_permission_granted", notification_granted},
        {"notification|notify", notification_notify},
        {"notification|permission_state", notification_state},
        {"notification|request_permission", notification_state},
        {"notification|show", notification_notify},
        {"opener|open_url", opener_open_url},
        {"opener|reveal_item_in_dir", opener_reveal},
        {"process|exit", process_exit},
        {"process|restart", process_restart},
        {"resources|close", resources_close},
        {"sentry|breadcrumb", sentry_breadcrumb},
        {"sentry|envelope", sentry_envelope},
        {"window|internal_toggle_maximize", window_toggle_maximize},
        {"window|set_badge_count", window_set_badge_count},
        {"window|set_caret_blink", window_set_caret_blink},
        {"window|start_dragging", window_start_dragging},
        {"window|toggle_maximize", window_toggle_maximize},
    };
    return table;
}

}  // namespace

// Owns the Responder for the length of the call. Handlers get it by reference, so one that answers
// later must move it out before returning.
void run_plugin_command(Shell& shell, const PluginCall& call, const Payload& payload,
                        Responder respond) {
    const auto it = handlers().find(fmt::format("{}|{}", call.plugin, call.command));
    if (it == handlers().end()) {
        respond(Answer::error(fmt::format("{}.{} is not available in this application", call.plugin,
                                          call.command)));
        return;
    }
    Json args = Json::object();
    if (const auto* text = std::get_if<std::string>(&payload); text && !text->empty()) {
        // Parsing without exceptions: broken text becomes an empty object, and a handler with a
        // required argument then reports that as missing. Valid JSON that is not an object, such
        // as [1], is passed through, which is why handlers test is_object() before they look up a
        // key.
        args = Json::parse(*text, nullptr, false);
        if (args.is_discarded()) args = Json::object();
    }
    it->second(shell, args, respond);
}

}  // namespace caldrow
