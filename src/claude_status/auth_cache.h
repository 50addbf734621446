#pragma once
// Agent sign-in status answers, cached per workspace (and account) so that the page's polling
// starts the agent seldom; one run per key at a time and at most three runs at once.

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace caldrow {

struct AuthStatus {
    bool logged_in = false;
    std::optional<std::string> email;
    std::optional<std::string> auth_method;
    std::optional<std::string> org_name;
    std::optional<std::string> subscription_type;
    bool cli_missing = false;
};

struct AuthCache {
    struct Entry {
        AuthStatus status;
        std::chrono::steady_clock::time_point fetched;
    };
    std::mutex entries_mutex;
    std::map<std::string, Entry> entries;
    std::mutex key_locks_mutex;
    std::map<std::string, std::shared_ptr<std::mutex>> key_locks;
};

}  // namespace caldrow
