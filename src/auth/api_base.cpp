/*
 * Keeps one override of the service address for the whole process and uses the compiled-in address
 * while that override is empty. Both lose their trailing slashes, so a path beginning with a slash
 * can be appended to either.
 */
#include "auth/api_base.h"

#ifndef CALDROW_ACCOUNT_API_BASE
#define CALDROW_ACCOUNT_API_BASE ""
#endif

namespace caldrow {
namespace {

std::string& automation_override() {
    static std::string base;
    return base;
}

std::string without_trailing_slash(std::string base) {
    while (!base.empty() && base.back() == '/') base.pop_back();
    return base;
}

}  // namespace

std::string built_api_base() { return without_trailing_slash(CALDROW_ACCOUNT_API_BASE); }

std::string configured_api_base() {
    const std::string& override_base = automation_override();
    return override_base.empty() ? built_api_base() : override_base;
}

// An address of slashes alone becomes empty and so counts as no override.
void set_automation_api_base(std::string base) { automation_override() = without_trailing_slash(std::move(base)); }

}  // namespace caldrow
