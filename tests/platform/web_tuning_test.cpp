/*
 * Checks how software-only OpenGL is recognised and which WebKit variables follow from it. The
 * first two tests pass their inputs in, so the machine's own GPU plays no part; the last goes
 * through the process environment, where tune_web_view reads and writes.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <algorithm>
#include <filesystem>
#include <string_view>
#include <vector>

#include "platform/web_tuning.h"
#include "support/env_guard.h"
#include "support/temp_home.h"
#include "support/test_files.h"

namespace caldrow::testing {
namespace {

namespace fs = std::filesystem;

TEST(WebTuning, SoftwareOnlyWithoutARenderNodeOrWhenMesaIsToldSo) {
    TempDir dir;
    const fs::path& root = dir.path();
    const fs::path gpu = root / "gpu";
    const fs::path display_only = root / "display-only";
    write_text(gpu / "card0", "");
    write_text(gpu / "renderD128", "");
    write_text(display_only / "card0", "");  // a display controller with no GPU to render with
    fs::create_directories(root / "empty");
    struct Case {
        fs::path dri;
        // Null stands for a variable that is not set.
        const char* always_software;
        bool software;
    };
    const Case cases[] = {
        {gpu, nullptr, false},
        {gpu, "0", false},
        {gpu, "false", false},
        {gpu, "No", false},
        {gpu, "", false},
        {gpu, "1", true},
        {gpu, "true", true},
        {display_only, nullptr, true},
        {root / "empty", nullptr, true},
        {root / "missing", nullptr, true},
        {root / "missing", "0", true},
    };
    // A renderD entry is what counts as a GPU; card0 alone does not. "0", "false", "No" and the
    // empty text do not ask for software, yet "0" cannot bring hardware back where the folder is
    // missing.
    for (const auto& c : cases) {
        EXPECT_EQ(gl_is_software_only(c.dri, c.always_software), c.software)
            << c.dri << " LIBGL_ALWAYS_SOFTWARE=" << (c.always_software ? c.always_software : "(unset)");
    }
}

TEST(WebTuning, PaintsOnTheCpuAndSharesFramesInMemoryOnlyWhereOpenGlIsSoftware) {
    const auto has = [](const std::vector<WebViewSetting>& tuning, std::string_view variable, std::string_view value) {
        return std::ranges::any_of(tuning, [&](const auto& s) { return s.variable == variable && s.value == value; });
    };
    for (std::string_view variable : {"WEBKIT_SKIA_ENABLE_CPU_RENDERING", "WEBKIT_DISABLE_DMABUF_RENDERER"}) {
        SCOPED_TRACE(variable);
        EXPECT_TRUE(has(web_view_tuning(true), variable, "1"));
        // With hardware OpenGL the variable is left out altogether, not listed with another value.
        EXPECT_FALSE(std::ranges::any_of(web_view_tuning(false), [&](const auto& s) { return s.variable == variable; }));
    }
}

TEST(WebTuning, LeavesTheUsersOwnChoiceAlone) {
    EnvGuard env({"WEBKIT_SKIA_ENABLE_CPU_RENDERING", "LIBGL_ALWAYS_SOFTWARE"});
    // Forces the software case on a machine with a GPU too.
    setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
    setenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING", "0", 1);
    tune_web_view();
    EXPECT_STREQ(std::getenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING"), "0");

    unsetenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING");
    tune_web_view();
    // The same call does set the variable once it is free, so the "0" above was kept by choice and
    // not because the tuning did nothing.
    EXPECT_STREQ(std::getenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING"), "1");
}

}  // namespace
}  // namespace caldrow::testing
