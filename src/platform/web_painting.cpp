/*
 * Turns on WebKit's CPU painting through the process environment when Mesa is told to render in
 * software or no GPU render node is found.
 */
#include "platform/web_painting.h"

#include <cstdlib>
#include <string_view>
#include <system_error>

#include "support/ascii_case.h"

namespace caldrow {

namespace {

constexpr const char* kCpuPainting = "WEBKIT_SKIA_ENABLE_CPU_RENDERING";

// Mesa reads a boolean option as false for these words, true for any other value.
bool mesa_true(std::string_view value) {
    for (std::string_view no : {"", "0", "n", "no", "f", "false"}) {
        if (ascii_iequals(value, no)) return false;
    }
    return true;
}

}  // namespace

bool gl_is_software_only(const std::filesystem::path& dri, const char* always_software) {
    if (always_software && mesa_true(always_software)) return true;
    std::error_code ec;
    // With the error code nothing is thrown for a missing or unreadable folder: the loop ends and
    // the answer is true.
    for (std::filesystem::directory_iterator it(dri, ec), end; !ec && it != end; it.increment(ec)) {
        if (it->path().filename().string().starts_with("renderD")) return false;
    }
    return true;
}

void choose_web_painting() {
    // Any value counts as the user's choice, even "0" or an empty one.
    if (std::getenv(kCpuPainting)) return;
    if (gl_is_software_only("/dev/dri", std::getenv("LIBGL_ALWAYS_SOFTWARE"))) setenv(kCpuPainting, "1", 0);
}

}  // namespace caldrow
