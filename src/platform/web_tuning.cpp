/*
 * Works out whether OpenGL is software-only, turns the answer into a list of environment settings
 * and passes each one to set_for_web_view.
 */
#include "platform/web_tuning.h"

#include <cstdlib>
#include <string_view>
#include <system_error>

#include "support/ascii_case.h"
#include "support/inherited_env.h"

namespace caldrow {

namespace {

// Mesa reads a boolean option as false for these words, true for any other value.
bool mesa_true(std::string_view value) {
    for (std::string_view no : {"", "0", "n", "no", "f", "false"}) {
        if (ascii_iequals(value, no)) return false;
    }
    return true;
}

}  // namespace

bool gl_is_software_only(const std::filesystem::path& dri, const char* always_software) {
    // A value such as "no" does not settle it: the search for a render node still decides.
    if (always_software && mesa_true(always_software)) return true;
    std::error_code ec;
    // An entry renderD128 answers false at once; card0 alone, or a folder that can't be opened,
    // leaves true.
    for (std::filesystem::directory_iterator it(dri, ec), end; !ec && it != end; it.increment(ec)) {
        if (it->path().filename().string().starts_with("renderD")) return false;
    }
    return true;
}

std::vector<WebViewSetting> web_view_tuning(bool software_gl) {
    std::vector<WebViewSetting> out;
    // With a render node and no software switch the list stays empty, so tune_web_view sets
    // nothing.
    if (software_gl) {
        out.push_back({"WEBKIT_SKIA_ENABLE_CPU_RENDERING", "1"});
        out.push_back({"WEBKIT_DISABLE_DMABUF_RENDERER", "1"});
    }
    return out;
}

void tune_web_view() {
    for (const auto& setting : web_view_tuning(gl_is_software_only("/dev/dri", std::getenv("LIBGL_ALWAYS_SOFTWARE")))) {
        set_for_web_view(setting.variable, setting.value);
    }
}

}  // namespace caldrow
