#pragma once
// The main window's size, position and maximised state, kept in the data folder so that the
// window comes back as the user left it.

#include <filesystem>
#include <optional>
#include <string>

typedef struct _GtkWindow GtkWindow;

namespace caldrow {

struct WindowGeometry {
    int width = 0;
    int height = 0;
    std::optional<int> x, y;  // absent where the display server doesn't tell (Wayland)
    bool maximized = false;   // width and height are then the size it had before

    bool operator==(const WindowGeometry&) const = default;
};

struct Bounds {
    int x = 0, y = 0, width = 0, height = 0;
};

// Nothing for a file that isn't there, isn't ours to read (not a regular file, too long) or
// doesn't hold a geometry: the window then opens at its default size.
std::optional<WindowGeometry> read_window_geometry(const std::filesystem::path& file);
std::string window_geometry_json(const WindowGeometry& geometry);
std::optional<WindowGeometry> parse_window_geometry(std::string_view text);

// The geometry as it may be shown now: at least the window's least size and at most the work
// area it lands in, and a position only while the window's top-left corner lies on that area
// (a monitor that is gone leaves the placing to the window manager).
WindowGeometry fit_window_geometry(WindowGeometry geometry, int min_width, int min_height,
                                   const std::optional<Bounds>& work_area);

// Applies what `file` holds to a window not yet shown, and writes the window's geometry back a
// moment after each change, and at once when the window's application shuts down.
void keep_window_geometry(GtkWindow* window, const std::filesystem::path& file, int min_width, int min_height);

}  // namespace caldrow
