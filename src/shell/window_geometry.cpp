/*
 * Restores a window's geometry from a JSON file and keeps that file in step with the window. At
 * start the file is read, checked, fitted to the work area of a monitor and applied to the window
 * before the signal handlers are connected. From then on GTK's signals update one Keeper, and a
 * timer writes its geometry once the changes pause. The handlers and the timer run on GTK's main
 * loop, so the Keeper they share has no lock.
 */
#include "shell/window_geometry.h"

#include <gtk/gtk.h>

#include <algorithm>
#include <cstdio>

#include "core/atomic_write.h"
#include "core/data_file.h"
#include "support/json.h"
#include "support/strict_json.h"

namespace caldrow {

namespace {

constexpr std::size_t kMaxFileBytes = 4096;
// Enough to gather a drag or a resize into one write, short enough that a crash soon after a
// change keeps it.
constexpr guint kSaveDelayMs = 500;

// Nothing for a missing key, a value that isn't an integer, or one beyond a million either way.
// The range keeps later sums, such as an area's right edge less the window's width, well inside an
// int.
std::optional<int> int_field(const Json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end() || !it->is_number_integer()) return std::nullopt;
    const auto value = it->get<long long>();
    if (value < -1'000'000 || value > 1'000'000) return std::nullopt;
    return static_cast<int>(value);
}

}  // namespace

// Width and height must both be there and positive, or the whole text is refused. The other fields
// are forgiving: a bad position or maximised flag costs only itself.
std::optional<WindowGeometry> parse_window_geometry(std::string_view text) {
    auto json = parse_strict(text);
    if (!json || !json->is_object()) return std::nullopt;
    WindowGeometry g;
    auto width = int_field(*json, "width");
    auto height = int_field(*json, "height");
    if (!width || !height || *width <= 0 || *height <= 0) return std::nullopt;
    g.width = *width;
    g.height = *height;
    g.x = int_field(*json, "x");
    g.y = int_field(*json, "y");
    // A position counts only as a pair: with x 40 and no usable y, both are dropped.
    if (!g.x || !g.y) g.x = g.y = std::nullopt;
    auto maximized = json->find("maximized");
    g.maximized = maximized != json->end() && maximized->is_boolean() && maximized->get<bool>();
    return g;
}

std::string window_geometry_json(const WindowGeometry& g) {
    Json json = Json::object();
    json["width"] = g.width;
    json["height"] = g.height;
    if (g.x && g.y) {
        json["x"] = *g.x;
        json["y"] = *g.y;
    }
    json["maximized"] = g.maximized;
    return json.dump(2) + "\n";
}

std::optional<WindowGeometry> read_window_geometry(const std::filesystem::path& file) {
    auto text = read_remade_data_file(file, kMaxFileBytes);
    if (!text) return std::nullopt;
    return parse_window_geometry(*text);
}

// The cap to the area comes before the raise to the least size, so the least size wins on a
// monitor smaller than it. Without an area the size is only raised, and a position is dropped.
WindowGeometry fit_window_geometry(WindowGeometry g, int min_width, int min_height, const std::optional<Bounds>& area) {
    if (area) {
        g.width = std::min(g.width, area->width);
        g.height = std::min(g.height, area->height);
    }
    g.width = std::max(g.width, min_width);
    g.height = std::max(g.height, min_height);
    if (g.x && g.y) {
        // The right and bottom edges are outside: on an area 1920 wide starting at 0, x 1919 is on
        // it and x 1920 is not.
        const bool on_area = area && *g.x >= area->x && *g.y >= area->y && *g.x < area->x + area->width &&
                             *g.y < area->y + area->height;
        if (!on_area) {
            g.x = g.y = std::nullopt;
        } else {
            // Keep the whole window on the area it lands in.
            g.x = std::min(*g.x, area->x + area->width - g.width);
            g.y = std::min(*g.y, area->y + area->height - g.height);
            // A 1200 by 800 window at 1500,600 on a 1920 by 1080 area at 0,0 has just moved to
            // 720,280. These two lines must come last: for a window wider than the area the step
            // before gives an x left of it, and this brings the left edge back.
            g.x = std::max(*g.x, area->x);
            g.y = std::max(*g.y, area->y);
        }
    }
    return g;
}

namespace {

// What the signal handlers, the timer and the shutdown handler share. `current` follows the
// window, `saved` is what was last read from or written to the file, and `pending` is the waiting
// timer's id, 0 when none waits.
struct Keeper {
    std::filesystem::path file;
    WindowGeometry current;
    WindowGeometry saved;
    guint pending = 0;
};

std::optional<Bounds> work_area_at(GdkDisplay* display, std::optional<int> x, std::optional<int> y) {
    if (!display) return std::nullopt;
    // For a point on no monitor GDK answers with one close by; fit_window_geometry then finds the
    // point off that area and drops the position.
    GdkMonitor* monitor = x && y ? gdk_display_get_monitor_at_point(display, *x, *y) : gdk_display_get_primary_monitor(display);
    if (!monitor) monitor = gdk_display_get_monitor(display, 0);
    if (!monitor) return std::nullopt;
    GdkRectangle r;
    gdk_monitor_get_workarea(monitor, &r);
    return Bounds{r.x, r.y, r.width, r.height};
}

// Also takes back a waiting timer, so a direct call at shutdown leaves none behind. After a failed
// write `saved` stays as it was, so the next call tries again.
void save_now(Keeper& keeper) {
    if (keeper.pending) g_source_remove(keeper.pending);
    keeper.pending = 0;
    if (keeper.current == keeper.saved) return;
    if (auto written = write_file_atomic(keeper.file, window_geometry_json(keeper.current), 0600); !written) {
        std::fprintf(stderr, "caldrow: window: the window's size wasn't saved: %s\n", written.error().message.c_str());
    } else {
        keeper.saved = keeper.current;
    }
}

void save_soon(Keeper& keeper) {
    // Each change starts the delay anew: changes at 0, 200 and 400 ms give one write at about 900
    // ms.
    if (keeper.pending) g_source_remove(keeper.pending);
    keeper.pending = g_timeout_add(kSaveDelayMs, +[](gpointer data) -> gboolean {
        auto& keeper = *static_cast<Keeper*>(data);
        // This timer ends by its return value, so its id is cleared first and save_now doesn't
        // remove it as well.
        keeper.pending = 0;
        save_now(keeper);
        return G_SOURCE_REMOVE;
    }, &keeper);
}

// A maximised window's own size and place are the screen's: the ones kept are those it comes
// back to when it is made normal again.
gboolean on_configure(GtkWidget* widget, GdkEvent*, gpointer data) {
    auto& keeper = *static_cast<Keeper*>(data);
    auto* window = GTK_WINDOW(widget);
    if (gtk_window_is_maximized(window)) return FALSE;
    int x = 0;
    int y = 0;
    gtk_window_get_size(window, &keeper.current.width, &keeper.current.height);
    gtk_window_get_position(window, &x, &y);
    keeper.current.x = x;
    keeper.current.y = y;
    save_soon(keeper);
    return FALSE;
}

gboolean on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer data) {
    auto& keeper = *static_cast<Keeper*>(data);
    if (!(event->changed_mask & GDK_WINDOW_STATE_MAXIMIZED)) return FALSE;
    keeper.current.maximized = (event->new_window_state & GDK_WINDOW_STATE_MAXIMIZED) != 0;
    save_soon(keeper);
    return FALSE;
}

}  // namespace

void keep_window_geometry(GtkWindow* window, const std::filesystem::path& file, int min_width, int min_height) {
    // Lives as long as the window, which is as long as the program.
    auto* keeper = new Keeper{.file = file};
    if (auto kept = read_window_geometry(file)) {
        keeper->saved = *kept;
        auto g = fit_window_geometry(*kept, min_width, min_height, work_area_at(gdk_display_get_default(), kept->x, kept->y));
        gtk_window_set_default_size(window, g.width, g.height);
        if (g.x && g.y) gtk_window_move(window, *g.x, *g.y);
        if (g.maximized) gtk_window_maximize(window);
    }
    {
        int w = 0, h = 0;
        gtk_window_get_default_size(window, &w, &h);
        // The size is the one just applied, or the window's own default when no file was read. The
        // maximised flag is carried over because its handler hears only of changes.
        keeper->current = {.width = w, .height = h, .maximized = keeper->saved.maximized};
    }
    g_signal_connect(window, "configure-event", G_CALLBACK(on_configure), keeper);
    g_signal_connect(window, "window-state-event", G_CALLBACK(on_window_state), keeper);
    // The program ends (Quit, the window closed, a signal) through the application's shutdown: a
    // move or resize still waiting for its write is written then, not lost with the loop.
    if (GtkApplication* app = gtk_window_get_application(window)) {
        g_signal_connect(app, "shutdown", G_CALLBACK(+[](GApplication*, gpointer data) { save_now(*static_cast<Keeper*>(data)); }),
                         keeper);
    }
}

}  // namespace caldrow
