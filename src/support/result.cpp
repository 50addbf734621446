#include "support/result.h"

#include <cstring>

#include <fmt/core.h>

namespace caldrow {

std::string os_error_text(int code) {
    char buffer[256];
    // GNU strerror_r may return a static string instead of filling the buffer.
    const char* text = strerror_r(code, buffer, sizeof buffer);
    return fmt::format("{} (os error {})", text, code);
}

Error os_error(int code) { return Error(os_error_text(code), code); }

}  // namespace caldrow
