#include "pty/askpass_registry.h"

#include <map>
#include <mutex>

#include "core/data_dir.h"
#include "support/ids.h"

namespace caldrow {
namespace {

struct Registry {
    std::mutex mutex;
    std::map<std::uint32_t, std::string> accounts;
};

Registry& registry() {
    static Registry instance;
    return instance;
}

}  // namespace

void askpass_register(std::uint32_t pid, std::string account) {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    r.accounts[pid] = std::move(account);
}

void askpass_unregister(std::uint32_t pid) {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    r.accounts.erase(pid);
}

std::optional<std::string> askpass_account_of(std::uint32_t pid) {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    auto it = r.accounts.find(pid);
    if (it == r.accounts.end()) return std::nullopt;
    return it->second;
}

std::optional<std::string> askpass_account_in(const std::vector<std::string>& argv) {
    if (argv.empty() || argv[0] != "/usr/bin/env") return std::nullopt;
    const std::string script = "SSH_ASKPASS=" + (app_data_dir() / "caldrow-askpass.sh").string();
    const std::string account_prefix = "CALDROW_ASKPASS_ACCOUNT=";
    bool has_script = false;
    std::optional<std::string> account;
    for (std::size_t i = 1; i < argv.size(); ++i) {
        const std::string& arg = argv[i];
        if (arg.empty() || arg.find('=') == std::string::npos || arg.front() == '/') break;
        if (arg == script) has_script = true;
        if (!account && arg.starts_with(account_prefix)) account = arg.substr(account_prefix.size());
    }
    if (!has_script || !account || !is_valid_id(*account)) return std::nullopt;
    return account;
}

}  // namespace caldrow
