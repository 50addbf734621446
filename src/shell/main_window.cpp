#include "shell/main_window.h"

#include <gtk/gtk.h>
#include <keybinder.h>
#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif

#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "core/data_dir.h"
#include "core/data_folder_writes.h"
#include "core/trusted_clock.h"
#include "app/menu.h"
#include "core/plugin_permissions.h"
#include "page_storage/page_storage.h"
#include "app/setup.h"
#include "app/shutdown.h"
#include "platform/dropped_files.h"
#include "platform/opener.h"
#include "claude_chat/chat_state.h"
#include "pty/pty_state.h"
#include "pty/session.h"
#include "shell/bridge.h"
#include "shell/bridge_script.h"
#include "shell/page_crashes.h"
#include "shell/scheme.h"
#include "shell/shell.h"
#include "shell/window_geometry.h"
#include "workspace/store.h"

namespace caldrow {
namespace fs = std::filesystem;

namespace {

std::string sha256_base64(const std::string& text) {
    GChecksum* checksum = g_checksum_new(G_CHECKSUM_SHA256);
    g_checksum_update(checksum, reinterpret_cast<const guchar*>(text.data()), static_cast<gssize>(text.size()));
    guint8 digest[32];
    gsize size = sizeof digest;
    g_checksum_get_digest(checksum, digest, &size);
    g_checksum_free(checksum);
    gchar* encoded = g_base64_encode(digest, size);
    std::string out = encoded;
    g_free(encoded);
    return out;
}

// ---- menu

struct MenuAction {
    Shell* shell;
    MenuItem item;
};

void run_menu_item(Shell& shell, MenuItem item) {
    switch (item) {
        case MenuItem::about:
            gtk_show_about_dialog(shell.window, "program-name", shell.context->product_name.c_str(),
                                  "version", shell.context->version.c_str(), nullptr);
            break;
        case MenuItem::preferences: shell.emitter.emit("open-settings", Json::object()); break;
        case MenuItem::quit: g_application_quit(G_APPLICATION(shell.app)); break;
        case MenuItem::undo: webkit_web_view_execute_editing_command(shell.view, WEBKIT_EDITING_COMMAND_UNDO); break;
        case MenuItem::redo: webkit_web_view_execute_editing_command(shell.view, WEBKIT_EDITING_COMMAND_REDO); break;
        case MenuItem::cut: webkit_web_view_execute_editing_command(shell.view, WEBKIT_EDITING_COMMAND_CUT); break;
        case MenuItem::copy: webkit_web_view_execute_editing_command(shell.view, WEBKIT_EDITING_COMMAND_COPY); break;
        case MenuItem::paste: webkit_web_view_execute_editing_command(shell.view, WEBKIT_EDITING_COMMAND_PASTE); break;
        case MenuItem::select_all:
            webkit_web_view_execute_editing_command(shell.view, WEBKIT_EDITING_COMMAND_SELECT_ALL);
            break;
        case MenuItem::minimize: gtk_window_iconify(shell.window); break;
        case MenuItem::toggle_fullscreen: {
            GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(shell.window));
            if (gdk && (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_FULLSCREEN)) gtk_window_unfullscreen(shell.window);
            else gtk_window_fullscreen(shell.window);
            break;
        }
        case MenuItem::separator: break;
    }
}

// Labels without mnemonics and items without accelerators: every Ctrl and Alt combination
// belongs to the page (a focused terminal needs them all). An item's shortcut is only drawn.
GtkWidget* menu_entry(MenuItem item) {
    GtkWidget* entry = gtk_menu_item_new_with_label(std::string(menu_item_label(item)).c_str());
    const std::string_view shortcut = menu_item_shortcut(item);
    if (shortcut.empty()) return entry;
    GtkWidget* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 24);
    GtkWidget* label = gtk_bin_get_child(GTK_BIN(entry));
    g_object_ref(label);
    gtk_container_remove(GTK_CONTAINER(entry), label);
    gtk_box_pack_start(GTK_BOX(row), label, TRUE, TRUE, 0);
    g_object_unref(label);
    GtkWidget* keys = gtk_label_new(std::string(shortcut).c_str());
    gtk_style_context_add_class(gtk_widget_get_style_context(keys), "dim-label");
    gtk_box_pack_end(GTK_BOX(row), keys, FALSE, FALSE, 0);
    gtk_container_add(GTK_CONTAINER(entry), row);
    gtk_widget_show_all(row);
    return entry;
}

GtkWidget* build_menu_bar(Shell& shell) {
    GtkWidget* bar = gtk_menu_bar_new();
    for (const auto& submenu : build_menu(shell.context->product_name)) {
        GtkWidget* top = gtk_menu_item_new_with_label(submenu.title.c_str());
        GtkWidget* menu = gtk_menu_new();
        for (MenuItem item : submenu.items) {
            if (item == MenuItem::separator) {
                gtk_menu_shell_append(GTK_MENU_SHELL(menu), gtk_separator_menu_item_new());
                continue;
            }
            GtkWidget* entry = menu_entry(item);
            g_signal_connect_data(
                entry, "activate",
                G_CALLBACK(+[](GtkMenuItem*, gpointer data) {
                    auto* action = static_cast<MenuAction*>(data);
                    run_menu_item(*action->shell, action->item);
                }),
                new MenuAction{&shell, item}, [](gpointer data, GClosure*) { delete static_cast<MenuAction*>(data); },
                GConnectFlags(0));
            gtk_menu_shell_append(GTK_MENU_SHELL(menu), entry);
        }
        // The page under a closed menu is drawn again at once: the web view repaints only the parts
        // it knows changed, and left alone the menu's place stays blank until the page next moves.
        g_signal_connect(menu, "hide", G_CALLBACK(+[](GtkWidget*, gpointer data) {
            gtk_widget_queue_draw(GTK_WIDGET(static_cast<Shell*>(data)->view));
        }), &shell);
        gtk_menu_item_set_submenu(GTK_MENU_ITEM(top), menu);
        gtk_menu_shell_append(GTK_MENU_SHELL(bar), top);
    }
    return bar;
}

// ---- navigation: the view only ever shows our own page

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    const std::string_view target = uri ? uri : "";
    if (target.starts_with("caldrow://localhost/") || target == "about:blank") return FALSE;
    // A link the user clicked opens in the desktop's handler, as the opener would open it.
    if (webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED &&
        webkit_navigation_action_is_user_gesture(action) && opener_url_allowed(target)) {
        (void)open_url(std::string(target));
    }
    webkit_policy_decision_ignore(decision);
    return TRUE;
}

// ---- web context and view

// The folder of the module we load into the web process: web-process/ beside the program in the
// build tree, lib/caldrow/web-process under its prefix once installed. Without it the page works
// all the same, only never gets a full collection when it asks for one.
fs::path web_process_modules() {
    std::error_code ec;
    const fs::path folder = fs::read_symlink("/proc/self/exe", ec).parent_path();
    if (ec) return {};
    for (fs::path candidate : {folder / "web-process", folder.parent_path() / "lib/caldrow/web-process"})
        if (fs::exists(candidate / "libcaldrow-web-process.so", ec)) return candidate;
    return {};
}

WebKitWebContext* make_web_context(Shell& shell) {
    const fs::path data = web_view_dir();
    std::error_code ec;
    fs::create_directories(data, ec);
    fs::permissions(data, fs::perms::owner_all, fs::perm_options::replace, ec);
    keep_page_storage_through_full_disk(data / "data" / "localstorage");
    // The engine writes by path, from processes of its own, and also while the data folder is
    // moved away: a path through the locked folder's descriptor keeps those writes in this
    // Caldrow's folder and out of a new one made at its path (by another Caldrow, say).
    const fs::path lasting = data_folder_lasting_path(data);
    WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
        "base-data-directory", (lasting / "data").c_str(), "base-cache-directory", (lasting / "cache").c_str(), nullptr);
    // WebKit measures a web process's memory by reading all of /proc/self/smaps, every 30 s by
    // default: tens of milliseconds with 40 terminals open, the largest single piece of work an
    // idle web process does. The page's memory moves over minutes; so does the check here.
    //
    // Past the lower mark the check also releases what the process no longer uses, and the largest
    // such part is malloc's: every terminal that opens and closes leaves its WebGL context's memory
    // freed but kept by the allocator, which only this release gives back to the system. By
    // default the marks follow the machine's memory (a third of up to 3 GB): the process would
    // keep a gigabyte of that before the first release. Fixed marks release it once the page
    // holds more than a busy window's worth; the process is never killed for its size.
    WebKitMemoryPressureSettings* memory = webkit_memory_pressure_settings_new();
    webkit_memory_pressure_settings_set_poll_interval(memory, 120);
    webkit_memory_pressure_settings_set_memory_limit(memory, 1024);
    webkit_memory_pressure_settings_set_conservative_threshold(memory, 0.2);
    webkit_memory_pressure_settings_set_strict_threshold(memory, 0.5);
    webkit_memory_pressure_settings_set_kill_threshold(memory, 0);
    auto* context = WEBKIT_WEB_CONTEXT(
        g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", manager, "memory-pressure-settings", memory, nullptr));
    webkit_memory_pressure_settings_free(memory);
    g_object_unref(manager);
    // One local page served from memory: no pages to go back to, no resources worth keeping a
    // second decoded copy of.
    webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    if (const fs::path modules = web_process_modules(); !modules.empty())
        webkit_web_context_set_web_extensions_directory(context, modules.c_str());

    const std::string script = bridge_script(shell.token);
    std::vector<std::string> hashes{"sha256-" + sha256_base64(script)};
    register_asset_scheme(context, shell.context->assets, std::move(hashes));

    if (shell.automation) {
        webkit_web_context_set_automation_allowed(context, TRUE);
        g_signal_connect(context, "automation-started",
                         G_CALLBACK(+[](WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
                             auto& shell = *static_cast<Shell*>(data);
                             WebKitApplicationInfo* info = webkit_application_info_new();
                             webkit_application_info_set_name(info, shell.context->package_name.c_str());
                             webkit_application_info_set_version(info, 0, 3, 13);
                             webkit_automation_session_set_application_info(session, info);
                             webkit_application_info_unref(info);
                             g_signal_connect(session, "create-web-view",
                                              G_CALLBACK(+[](WebKitAutomationSession*, gpointer data) -> WebKitWebView* {
                                                  return static_cast<Shell*>(data)->view;
                                              }),
                                              data);
                         }),
                         &shell);
    }
    return context;
}

// ---- files dropped on the window
//
// WebKit would open a dropped file as a page and hands the page no paths. Drags of files from
// other programs are taken here instead and reach the page as the event "drag-drop" {paths,
// position}; drags inside the page stay the page's.

bool is_file_drag(GdkDragContext* context) {
    if (gtk_drag_get_source_widget(context)) return false;
    const GdkAtom uri_list = gdk_atom_intern_static_string("text/uri-list");
    for (GList* target = gdk_drag_context_list_targets(context); target; target = target->next) {
        if (GDK_POINTER_TO_ATOM(target->data) == uri_list) return true;
    }
    return false;
}

gboolean on_drag_motion(GtkWidget* widget, GdkDragContext* context, gint, gint, guint time, gpointer) {
    if (!is_file_drag(context)) return FALSE;
    g_signal_stop_emission_by_name(widget, "drag-motion");
    gdk_drag_status(context, GDK_ACTION_COPY, time);
    return TRUE;
}

void on_drag_leave(GtkWidget* widget, GdkDragContext* context, guint, gpointer) {
    if (is_file_drag(context)) g_signal_stop_emission_by_name(widget, "drag-leave");
}

gboolean on_drag_drop(GtkWidget* widget, GdkDragContext* context, gint, gint, guint time, gpointer) {
    if (!is_file_drag(context)) return FALSE;
    g_signal_stop_emission_by_name(widget, "drag-drop");
    gtk_drag_get_data(widget, context, gdk_atom_intern_static_string("text/uri-list"), time);
    return TRUE;
}

void on_drag_data_received(GtkWidget* widget, GdkDragContext* context, gint x, gint y, GtkSelectionData* data,
                           guint, guint time, gpointer user) {
    if (!is_file_drag(context)) return;
    g_signal_stop_emission_by_name(widget, "drag-data-received");
    const guchar* bytes = gtk_selection_data_get_data(data);
    const gint length = gtk_selection_data_get_length(data);
    std::vector<std::string> paths;
    if (bytes && length > 0) paths = paths_from_uri_list(std::string_view(reinterpret_cast<const char*>(bytes), length));
    gtk_drag_finish(context, !paths.empty(), FALSE, time);
    if (paths.empty()) return;
    static_cast<Shell*>(user)->emitter.emit("drag-drop", Json{{"paths", paths}, {"position", {{"x", x}, {"y", y}}}});
}

// ---- the page's web process

// The window after its page's web process died (a crash, the system's out-of-memory killer). A
// crash is not the user's choice to end what runs in the terminals: they wait for the page loaded
// in its place, which takes them over as they run and says that the page was restarted (the load
// names why). A page that keeps dying as it loads is not loaded again and again: the window says
// so in a face of its own, since the page can't draw one, offers Reload and Quit, and loads the
// page again by itself once a load fits in the minute.
struct PageLife {
    Shell* shell = nullptr;
    GtkStack* stack = nullptr;
    GtkWidget* reload = nullptr;  // the face's Reload button, once the face is made
    std::string url;  // the page's address
    PageCrashes crashes;
    const char* reason = "crashed";  // of the last death, as the page reads it
    guint retry = 0;  // the timer of the next load while the face shows
};

// The one place that decides the page is gone by a crash: what it showed runs on for the page
// loaded in its place (the terminals' shells, the chats' agents mid-turn), which takes it over.
void hold_for_next_page(StateRegistry& state) {
    hold_sessions_for_next_page(state.get<PtyState>());
    if (auto* chats = state.try_get<ChatState>()) chats->hold_for_next_page();
}

void load_page_again(PageLife& life) {
    if (life.retry) g_source_remove(std::exchange(life.retry, 0));
    gtk_stack_set_visible_child_name(life.stack, "page");
    const std::string url = life.url + "?restarted=" + life.reason;
    webkit_web_view_load_uri(life.shell->view, url.c_str());
    gtk_widget_grab_focus(GTK_WIDGET(life.shell->view));
}

// The face is drawn in the page's own dark look (its colours in web/src/styles/tokens.css), not
// in the desktop's theme: it stands in for the page, and must not flash white beside it. Scoped to
// the face by its name, so GTK's other windows (a file chooser) keep the desktop's theme.
constexpr const char* kCrashFaceCss = R"(
#caldrow-crash-face { background-color: #0f0f0f; color: #ececec; }
#caldrow-crash-face label { color: #ececec; }
#caldrow-crash-face label.dim { color: #c4c4c4; }
#caldrow-crash-face button {
  background-image: none; background-color: #2c2c2c; color: #ececec; border: 1px solid rgba(255, 255, 255, 0.1);
  border-radius: 9px; box-shadow: none; text-shadow: none; -gtk-icon-shadow: none; padding: 6px 18px;
}
#caldrow-crash-face button:hover { background-color: #383838; }
#caldrow-crash-face button:focus { border-color: rgba(240, 112, 63, 0.6); }
#caldrow-crash-face button.suggested-action { background-color: #f0703f; border-color: #f0703f; }
#caldrow-crash-face button.suggested-action label { color: #0b0b0d; }
#caldrow-crash-face button.suggested-action:hover { background-color: #f59a74; }
)";

void make_crash_face(PageLife& life) {
    GtkCssProvider* css = gtk_css_provider_new();
    gtk_css_provider_load_from_data(css, kCrashFaceCss, -1, nullptr);
    gtk_style_context_add_provider_for_screen(gtk_widget_get_screen(GTK_WIDGET(life.stack)), GTK_STYLE_PROVIDER(css),
                                              GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_object_unref(css);
    GtkWidget* backdrop = gtk_event_box_new();
    gtk_widget_set_name(backdrop, "caldrow-crash-face");
    GtkWidget* face = gtk_box_new(GTK_ORIENTATION_VERTICAL, 12);
    gtk_widget_set_halign(face, GTK_ALIGN_CENTER);
    gtk_widget_set_valign(face, GTK_ALIGN_CENTER);
    gtk_container_add(GTK_CONTAINER(backdrop), face);
    GtkWidget* title = gtk_label_new(nullptr);
    gtk_label_set_markup(GTK_LABEL(title), "<span size='x-large' weight='bold'>The window's page keeps crashing</span>");
    GtkWidget* text = gtk_label_new(
        "Its web process ended several times within a minute, so the page isn't loaded once more "
        "just now. Your terminals and chats keep running. Caldrow loads the page again by itself in a minute.");
    gtk_label_set_line_wrap(GTK_LABEL(text), TRUE);
    gtk_label_set_max_width_chars(GTK_LABEL(text), 52);
    gtk_label_set_justify(GTK_LABEL(text), GTK_JUSTIFY_CENTER);
    gtk_style_context_add_class(gtk_widget_get_style_context(text), "dim");
    GtkWidget* buttons = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 8);
    gtk_widget_set_halign(buttons, GTK_ALIGN_CENTER);
    GtkWidget* reload = gtk_button_new_with_label("Reload");
    gtk_style_context_add_class(gtk_widget_get_style_context(reload), "suggested-action");
    GtkWidget* quit = gtk_button_new_with_label("Quit");
    g_signal_connect(reload, "clicked", G_CALLBACK(+[](GtkButton*, gpointer data) {
                         auto& life = *static_cast<PageLife*>(data);
                         life.crashes.loading(PageCrashes::Clock::now());
                         load_page_again(life);
                     }),
                     &life);
    g_signal_connect(quit, "clicked", G_CALLBACK(+[](GtkButton*, gpointer data) {
                         g_application_quit(G_APPLICATION(static_cast<PageLife*>(data)->shell->app));
                     }),
                     &life);
    gtk_box_pack_start(GTK_BOX(buttons), reload, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(buttons), quit, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(face), title, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(face), text, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(face), buttons, FALSE, FALSE, 8);
    gtk_widget_show_all(backdrop);
    gtk_stack_add_named(life.stack, backdrop, "crashed");
    life.reload = reload;
}

void show_crash_face(PageLife& life, PageCrashes::Clock::duration wait) {
    if (!life.reload) make_crash_face(life);
    gtk_stack_set_visible_child_name(life.stack, "crashed");
    gtk_widget_grab_focus(life.reload);
    if (life.retry) g_source_remove(life.retry);
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(wait).count();
    life.retry = g_timeout_add(static_cast<guint>(std::max<std::int64_t>(ms, 0)), +[](gpointer data) -> gboolean {
        auto& life = *static_cast<PageLife*>(data);
        life.retry = 0;
        life.crashes.loading(PageCrashes::Clock::now());
        load_page_again(life);
        return G_SOURCE_REMOVE;
    }, &life);
}

void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer data) {
    if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;
    auto& life = *static_cast<PageLife*>(data);
    hold_for_next_page(life.shell->state);
    const bool memory = reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT;
    life.reason = memory ? "memory" : "crashed";
    const char* why = memory ? "used too much memory" : "crashed";
    if (auto wait = life.crashes.crashed(PageCrashes::Clock::now())) {
        std::fprintf(stderr,
                     "caldrow: window: the page's process %s again; the window says so and loads the page once more in %lld s\n",
                     why, static_cast<long long>(std::chrono::ceil<std::chrono::seconds>(*wait).count()));
        show_crash_face(life, *wait);
        return;
    }
    std::fprintf(stderr, "caldrow: window: the page's process %s; loading the page again\n", why);
    load_page_again(life);
}

WebKitWebView* make_view(Shell& shell) {
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    connect_bridge(shell, content);
    auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", shell.web_context,
                                              "user-content-manager", content, "is-controlled-by-automation",
                                              shell.automation ? TRUE : FALSE, nullptr));
    g_object_unref(content);
    WebKitSettings* settings = webkit_web_view_get_settings(view);
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    webkit_settings_set_javascript_can_access_clipboard(settings, FALSE);
    g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
    // The page asks to close (WebDriver does): close the window, which runs the close hook.
    g_signal_connect(view, "close", G_CALLBACK(+[](WebKitWebView*, gpointer data) {
                         gtk_window_close(static_cast<Shell*>(data)->window);
                     }),
                     &shell);
    g_signal_connect(view, "drag-motion", G_CALLBACK(on_drag_motion), nullptr);
    g_signal_connect(view, "drag-leave", G_CALLBACK(on_drag_leave), nullptr);
    g_signal_connect(view, "drag-drop", G_CALLBACK(on_drag_drop), nullptr);
    g_signal_connect(view, "drag-data-received", G_CALLBACK(on_drag_data_received), &shell);
    g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
                         auto& shell = *static_cast<Shell*>(data);
                         if (event == WEBKIT_LOAD_STARTED) shell.keys_ahead.rearm();
                         if (event == WEBKIT_LOAD_COMMITTED) shell.page_replaced();
                         if (event != WEBKIT_LOAD_FINISHED) return;
                         // The page's script has run: its key listener takes them as typed.
                         shell.keys_ahead.release([](GdkEvent* key) { gtk_main_do_event(key); });
                         shell.flush_outbox();
                         // Serving the page unpacks its assets and start-up reads its state: several
                         // MB freed between blocks still in use, which malloc keeps resident.
                         malloc_trim(0);
                     }),
                     &shell);
    return view;
}

// ---- global shortcut

// Whether the window holds the keyboard focus. The key grab that delivers the shortcut takes
// the focus away from GTK's point of view, so on X11 the server is asked instead.
bool has_keyboard_focus(GtkWindow* window) {
    if (gtk_window_is_active(window)) return true;
#ifdef GDK_WINDOWING_X11
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
    GdkDisplay* display = gdk_display_get_default();
    if (!gdk || !GDK_IS_X11_DISPLAY(display) || !gtk_widget_get_visible(GTK_WIDGET(window))) return false;
    Display* x = GDK_DISPLAY_XDISPLAY(display);
    const ::Window toplevel = GDK_WINDOW_XID(gdk);
    ::Window focus = 0;
    int revert = 0;
    XGetInputFocus(x, &focus, &revert);
    // The focus may sit on a child of the toplevel (GDK's focus window): walk up to the root.
    for (int depth = 0; focus != None && focus != PointerRoot && depth < 32; ++depth) {
        if (focus == toplevel) return true;
        ::Window root = 0, parent = 0, *children = nullptr;
        unsigned count = 0;
        if (!XQueryTree(x, focus, &root, &parent, &children, &count)) break;
        if (children) XFree(children);
        if (parent == root) break;
        focus = parent;
    }
#endif
    return false;
}

void on_shortcut(const char* keystring, void* data) {
    auto& shell = *static_cast<Shell*>(data);
    GtkWidget* widget = GTK_WIDGET(shell.window);
    switch (on_global_shortcut(true, keystring, gtk_widget_get_visible(widget), has_keyboard_focus(shell.window))) {
        case ShortcutAction::hide: gtk_widget_hide(widget); break;
        case ShortcutAction::show: gtk_window_present(shell.window); break;
        case ShortcutAction::none: break;
    }
}

void register_global_shortcut(Shell& shell) {
#ifdef GDK_WINDOWING_X11
    if (GDK_IS_X11_DISPLAY(gdk_display_get_default())) {
        keybinder_init();
        keybinder_set_use_cooked_accelerators(FALSE);
        // Another program owning the combination is not an error worth a line.
        keybinder_bind(std::string(kGlobalShortcut).c_str(), on_shortcut, &shell);
        return;
    }
#endif
    std::fprintf(stderr, "caldrow: shortcut: no global shortcut on this display server (X11 only)\n");
}

}  // namespace

void create_main_window(Shell& shell) {
    const WindowConfig* config = find_window(*shell.context, "main");
    GtkWidget* window = gtk_application_window_new(shell.app);
    shell.window = GTK_WINDOW(window);
    gtk_window_set_title(shell.window, config->title.c_str());
    gtk_window_set_default_size(shell.window, config->width, config->height);
    GdkGeometry hints{};
    hints.min_width = config->min_width;
    hints.min_height = config->min_height;
    gtk_window_set_geometry_hints(shell.window, nullptr, &hints, GDK_HINT_MIN_SIZE);
    keep_window_geometry(shell.window, app_data_dir() / "window-state.json", config->min_width, config->min_height);
    gtk_window_set_resizable(shell.window, config->resizable);
    gtk_window_set_decorated(shell.window, config->decorations);
    // The icon `make install` puts in the icon theme, beside the desktop entry.
    gtk_window_set_icon_name(shell.window, "caldrow");

    // F10 would open the menu bar: it belongs to the programs in the terminals.
    g_object_set(gtk_settings_get_default(), "gtk-menu-bar-accel", "", nullptr);
    // Keys reach the window before its focused view: those typed before the page is up wait, but
    // for those typed into the terminal it opens on.
    const auto hold_key = +[](GtkWidget*, GdkEvent* event, gpointer data) -> gboolean {
        auto& shell = *static_cast<Shell*>(data);
        if (shell.start_keys.take(event->key)) return TRUE;
        if (!shell.keys_ahead.holding()) return FALSE;
        shell.keys_ahead.hold(gdk_event_copy(event));
        return TRUE;
    };
    g_signal_connect(window, "key-press-event", G_CALLBACK(hold_key), &shell);
    g_signal_connect(window, "key-release-event", G_CALLBACK(hold_key), &shell);
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_box_pack_start(GTK_BOX(box), build_menu_bar(shell), FALSE, FALSE, 0);
    gtk_container_add(GTK_CONTAINER(window), box);
    // On screen before the web view is made: WebKit's own start takes a tenth of a second, and the
    // keys typed meanwhile wait for the loop in order.
    gtk_widget_show_all(window);
    gdk_display_flush(gtk_widget_get_display(window));

    shell.web_context = make_web_context(shell);
    shell.view = make_view(shell);
    // A click chooses where the next keys go.
    g_signal_connect(shell.view, "button-press-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer data) -> gboolean {
                         static_cast<Shell*>(data)->start_keys.stop();
                         return FALSE;
                     }),
                     &shell);
    g_signal_connect(shell.view, "size-allocate", G_CALLBACK(+[](GtkWidget*, GdkRectangle* allocation, gpointer data) {
                         static_cast<Shell*>(data)->start_keys.view_allocated(allocation->width, allocation->height);
                     }),
                     &shell);
    // The page, or the window's own face while the page keeps crashing.
    GtkWidget* stack = gtk_stack_new();
    gtk_stack_add_named(GTK_STACK(stack), GTK_WIDGET(shell.view), "page");
    gtk_box_pack_start(GTK_BOX(box), stack, TRUE, TRUE, 0);
    gtk_widget_show(GTK_WIDGET(shell.view));
    gtk_widget_show(stack);
    auto* life = new PageLife{.shell = &shell, .stack = GTK_STACK(stack), .url = "caldrow://localhost/" + config->url};
    g_object_set_data_full(G_OBJECT(stack), "caldrow-page-life", life, +[](gpointer data) {
        auto* life = static_cast<PageLife*>(data);
        if (life->retry) g_source_remove(life->retry);
        delete life;
    });
    g_signal_connect(shell.view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), life);
    webkit_web_view_load_uri(shell.view, life->url.c_str());
    gtk_widget_grab_focus(GTK_WIDGET(shell.view));
}

void setup(Shell& shell) {
    register_global_shortcut(shell);
    make_data_folder_private(app_data_dir());
    sweep_data_folder(app_data_dir(), shell.state.get<WorkspaceStore>(), clock_now().trusted);
    start_task_board_sweep(shell.state.get<WorkspaceStore>());
    start_worktree_sweep(shell.state);
    start_background_services(shell.state, shell.emitter);
    // The close request runs the shutdown and does not prevent the close.
    g_signal_connect(shell.window, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer data) -> gboolean {
                         // One more reading of the clock: a leap seen at start that held all
                         // session long is trusted from the next start on.
                         (void)clock_now();
                         shutdown_sessions(static_cast<Shell*>(data)->state);
                         return FALSE;
                     }),
                     &shell);
}

}  // namespace caldrow
