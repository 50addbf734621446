/*
 * Keeps an account and a single-use token for each registered process id, and separately finds or
 * strips askpass assignments in a command run through /usr/bin/env. The grants live in one map
 * behind one mutex, from registering through spending to unregistering. The functions that work on
 * an argument list don't touch that map.
 */
#include "pty/askpass_registry.h"

#include <algorithm>
#include <map>
#include <mutex>

#include "core/data_dir.h"
#include "support/ids.h"
#include "support/uuid.h"

namespace caldrow {
namespace {

struct Grant {
    std::string account;
    std::string token;
    bool spent = false;
};

struct Registry {
    std::mutex mutex;
    std::map<std::uint32_t, Grant> grants;
};

Registry& registry() {
    static Registry instance;
    return instance;
}

// The number of leading "NAME=value" arguments after "/usr/bin/env".
std::size_t leading_assignments(const std::vector<std::string>& argv) {
    // The result is an end index that counts argv[0]: for /usr/bin/env A=1 B=2 /bin/ssh C=3 it is
    // 3. Callers make sure argv isn't empty, as the result is at least 1.
    std::size_t end = 1;
    while (end < argv.size() && !argv[end].empty() && argv[end].find('=') != std::string::npos &&
           argv[end].front() != '/')
        ++end;
    return end;
}

}  // namespace

std::string new_askpass_token() { return uuid_v4_simple(); }

void askpass_register(std::uint32_t pid, std::string account, std::string token) {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    // Registering a process id again replaces its grant, and the new token starts unspent.
    r.grants[pid] = Grant{std::move(account), std::move(token), false};
}

void askpass_unregister(std::uint32_t pid) {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    r.grants.erase(pid);
}

std::optional<std::string> askpass_account_of(std::uint32_t pid) {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    auto it = r.grants.find(pid);
    if (it == r.grants.end()) return std::nullopt;
    // Returned as a copy, so it stays valid after the lock is released and the grant erased.
    return it->second.account;
}

bool askpass_spend_token(std::uint32_t pid, std::string_view token) {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    auto it = r.grants.find(pid);
    // An empty stored token is refused outright, or an empty argument would match it. Checking and
    // marking happen under one lock, so of two callers with the same token only one gets true.
    if (it == r.grants.end() || it->second.spent || it->second.token.empty() || it->second.token != token)
        return false;
    it->second.spent = true;
    return true;
}

std::optional<std::string> askpass_account_in(const std::vector<std::string>& argv) {
    if (argv.empty() || argv[0] != "/usr/bin/env") return std::nullopt;
    const std::string script = "SSH_ASKPASS=" + (app_data_dir() / "caldrow-askpass.sh").string();
    const std::string account_prefix = "CALDROW_ASKPASS_ACCOUNT=";
    bool has_script = false;
    std::optional<std::string> account;
    const std::size_t end = leading_assignments(argv);
    for (std::size_t i = 1; i < end; ++i) {
        const std::string& arg = argv[i];
        if (arg == script) has_script = true;
        // The first account assignment counts; if its id turns out invalid, the answer is nothing
        // even when a later one would do.
        if (!account && arg.starts_with(account_prefix)) account = arg.substr(account_prefix.size());
    }
    if (!has_script || !account || !is_valid_id(*account)) return std::nullopt;
    return account;
}

void drop_askpass_token(std::vector<std::string>& argv) {
    if (argv.empty() || argv[0] != "/usr/bin/env") return;
    const std::string prefix = std::string(kAskpassTokenVariable) + "=";
    const auto end = argv.begin() + static_cast<std::ptrdiff_t>(leading_assignments(argv));
    // The range leaves out argv[0] and everything from the program's own name on, so an argument
    // of the program that looks like the token assignment is kept.
    argv.erase(std::remove_if(argv.begin() + 1, end, [&](const std::string& arg) { return arg.starts_with(prefix); }),
               end);
}

}  // namespace caldrow
