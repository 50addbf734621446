/*
 * Keeps a list of the variables set for the web view and filters them out of the environment
 * handed to other programs. A variable is left out only while both its name and its value match
 * the list.
 */
#include "support/inherited_env.h"

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <string_view>

extern char** environ;

namespace caldrow {

namespace {

std::mutex web_view_settings_mutex;
std::vector<std::pair<std::string, std::string>> web_view_settings;  // guarded by web_view_settings_mutex

// Answers a copy, so callers walk the list without holding the lock.
std::vector<std::pair<std::string, std::string>> web_view_settings_so_far() {
    std::lock_guard lock(web_view_settings_mutex);
    return web_view_settings;
}

}  // namespace

void set_for_web_view(const char* name, const char* value) {
    // A variable set to an empty text counts as set and is kept.
    if (std::getenv(name)) return;
    setenv(name, value, 1);
    std::lock_guard lock(web_view_settings_mutex);
    web_view_settings.emplace_back(name, value);
}

std::vector<std::string> web_view_variables() {
    std::vector<std::string> out;
    for (const auto& [name, value] : web_view_settings_so_far()) {
        const char* now = std::getenv(name.c_str());
        // Compares the text, not the pointers, since `value` is a std::string.
        if (now && now == value) out.push_back(name);
    }
    return out;
}

std::vector<std::pair<std::string, std::string>> inherited_environment() {
    const auto own = web_view_settings_so_far();
    std::vector<std::pair<std::string, std::string>> out;
    for (char** entry = environ; entry && *entry; ++entry) {
        const std::string_view text(*entry);
        const auto equals = text.find('=');
        // Skips entries with no "=" or no name before it.
        if (equals == std::string_view::npos || equals == 0) continue;
        const auto name = text.substr(0, equals);
        // Splits at the first "=": "A=b=c" gives the name "A" and the value "b=c".
        const auto value = text.substr(equals + 1);
        if (std::ranges::any_of(own, [&](const auto& set) { return set.first == name && set.second == value; })) continue;
        out.emplace_back(std::string(name), std::string(value));
    }
    return out;
}

std::vector<std::string> inherited_environment_entries() {
    std::vector<std::string> out;
    for (const auto& [name, value] : inherited_environment()) out.push_back(name + "=" + value);
    return out;
}

}  // namespace caldrow
