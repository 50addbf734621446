/*
 * Checks how the window's size and place are kept between runs. The geometry is written as JSON,
 * parsed back with strict rules, read from a file, and at last fitted to the screen it will appear
 * on. Parsing and reading give an empty result for unusable input, while fitting always returns a
 * geometry, without a position when the old one can't be used.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "shell/window_geometry.h"

namespace caldrow {
namespace {

TEST(WindowGeometry, ComesBackAsItWasWritten) {
    const WindowGeometry kept[] = {
        {.width = 1400, .height = 900, .x = 40, .y = 30, .maximized = true},
        {.width = 860, .height = 540},  // no position, as on Wayland
    };
    // Writer and parser are tested as a pair, so a field added to one of them alone shows up here.
    // The second case makes sure a missing position stays missing and doesn't come back as 0, 0.
    for (const auto& g : kept) EXPECT_EQ(parse_window_geometry(window_geometry_json(g)), g);
}

TEST(WindowGeometry, ReadsNothingFromWhatIsNoGeometry) {
    // In order: no text, no object, a zero width, a missing height, a number given as a string, a
    // fraction, a size beyond reason, and an object that is cut off.
    const char* texts[] = {"", "[]", "{\"width\":0,\"height\":500}", "{\"width\":900}", "{\"width\":\"900\",\"height\":500}",
                           "{\"width\":900.5,\"height\":500}", "{\"width\":90000000,\"height\":500}", "{\"width\":900,\"height\":500,"};
    for (const char* text : texts) EXPECT_FALSE(parse_window_geometry(text)) << text;
    // Half a position is no position.
    auto g = parse_window_geometry(R"({"width":900,"height":500,"x":12})");
    ASSERT_TRUE(g);
    // The bad position is dropped by itself; the size beside it is still used.
    EXPECT_FALSE(g->x || g->y);
}

TEST(WindowGeometry, LeavesAFileThatIsNoRegularFileUnread) {
    const auto dir = std::filesystem::path(::testing::TempDir()) / "window-geometry";
    std::filesystem::create_directories(dir);
    const auto fifo = dir / "window-state.json";
    // The test folder can outlive a run, and mkfifo fails when the name is already taken.
    std::filesystem::remove(fifo);
    // A plain open for reading on a pipe waits until somebody opens it for writing, which nobody
    // does here.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_FALSE(read_window_geometry(fifo));  // and doesn't hang in open
    std::filesystem::remove(fifo);
    // The same path now holds a regular file and is read, so it was the file's type that was
    // refused. The unnamed stream closes at the end of the statement, which puts the text on disk
    // before the next line reads it.
    std::ofstream(fifo) << R"({"width":900,"height":500})";
    EXPECT_EQ(read_window_geometry(fifo), (WindowGeometry{.width = 900, .height = 500}));
}

TEST(WindowGeometry, FitsTheWorkAreaItLandsIn) {
    const Bounds screen{0, 0, 1280, 800};
    // Size is settled first, between the least size and the screen; then the position is moved so
    // that the window fits. At x 1000 a width of 900 would end at 1900, past 1280, so x becomes
    // 1280 - 900 = 380, and y becomes 800 - 600 = 200. A window at x 2500 lies wholly outside, so
    // its position is dropped.
    struct Case {
        const char* what;
        WindowGeometry kept;
        WindowGeometry shown;
    } cases[] = {
        {"as it was", {.width = 900, .height = 600, .x = 100, .y = 50}, {.width = 900, .height = 600, .x = 100, .y = 50}},
        {"larger than the screen", {.width = 3000, .height = 2000, .x = 0, .y = 0}, {.width = 1280, .height = 800, .x = 0, .y = 0}},
        {"below the least size", {.width = 100, .height = 100}, {.width = 860, .height = 540}},
        {"on a monitor that is gone", {.width = 900, .height = 600, .x = 2500, .y = 100}, {.width = 900, .height = 600}},
        {"hanging over the edge", {.width = 900, .height = 600, .x = 1000, .y = 700}, {.width = 900, .height = 600, .x = 380, .y = 200}},
        {"maximised", {.width = 900, .height = 600, .x = 10, .y = 10, .maximized = true},
         {.width = 900, .height = 600, .x = 10, .y = 10, .maximized = true}},
    };
    for (const auto& c : cases) EXPECT_EQ(fit_window_geometry(c.kept, 860, 540, screen), c.shown) << c.what;
    // Without a known work area the position can't be checked, so the size alone is kept.
    EXPECT_EQ(fit_window_geometry({.width = 900, .height = 600, .x = 5, .y = 5}, 860, 540, std::nullopt),
              (WindowGeometry{.width = 900, .height = 600}));
}

}  // namespace
}  // namespace caldrow
