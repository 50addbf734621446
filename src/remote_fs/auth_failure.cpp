#include "remote_fs/auth_failure.h"

#include "support/ascii_case.h"

namespace caldrow {

bool looks_like_auth_failure(std::string_view text) {
    const std::string lower = ascii_lower(text);
    for (std::string_view phrase : {"permission denied", "publickey", "batch mode", "password"}) {
        if (lower.find(phrase) != std::string::npos) return true;
    }
    return false;
}

}  // namespace caldrow
