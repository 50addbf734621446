#include "ssh/saved_password.h"

#include <mutex>
#include <vector>

#include "askpass/service.h"
#include "creds/passwords.h"
#include "offload/offload.h"
#include "pty/askpass_registry.h"
#include "ssh/runs.h"

namespace caldrow {

Result<std::optional<std::string>> saved_password_account(const HostStore& store, const Host& host) {
    if (host.authMethod != "password") return std::optional<std::string>();
    auto accounts = host_keychain_accounts(store, host.id);
    return offload([accounts]() -> Result<std::optional<std::string>> {
        for (const auto& account : accounts)
            if (keychain_has_item(account)) return std::optional<std::string>(account);
        return std::optional<std::string>();
    });
}

struct AskpassGrant::Children {
    std::mutex mutex;
    std::vector<std::uint32_t> pids;
};

Result<AskpassGrant> AskpassGrant::of(const HostStore& store, const Host& host) {
    AskpassGrant grant;
    if (host.authMethod != "password") return grant;
    auto account = saved_password_account(store, host);
    if (!account) return std::unexpected(account.error());
    grant.password_host_ = true;
    if (*account) {
        grant.account_ = std::move(**account);
        grant.children_ = std::make_shared<Children>();
    }
    return grant;
}

AskpassGrant::~AskpassGrant() {
    if (!children_) return;
    std::lock_guard lock(children_->mutex);
    for (auto pid : children_->pids) askpass_unregister(pid);
}

void AskpassGrant::apply(ChildCommand& command) const {
    // ssh keeps the first value of an option, and sftp and scp pass their own batch mode and host
    // key checking on after whatever came before them: in front, these win for all three. Without
    // a terminal nobody can be shown a new host key, so it is refused.
    if (password_host_) command.args.insert(command.args.begin(), {"-o", "StrictHostKeyChecking=yes"});
    if (!account_) return;
    command.args.insert(command.args.begin(), {"-o", "BatchMode=no", "-o", "NumberOfPasswordPrompts=1"});
    // The same variables as a terminal's command line, minus the "/usr/bin/env" in front.
    auto assignments = askpass_env_argv(*account_);
    for (auto it = assignments.begin() + 1; it != assignments.end(); ++it) {
        const auto equals = it->find('=');
        command.env_extra[it->substr(0, equals)] = it->substr(equals + 1);
    }
    const std::string token = new_askpass_token();
    command.env_extra[kAskpassTokenVariable] = token;
    // Without a controlling terminal the script has no one to ask when the service doesn't answer.
    command.own_session = true;
    command.started = [children = children_, account = *account_, token](pid_t pid) {
        askpass_register(static_cast<std::uint32_t>(pid), account, token);
        std::lock_guard lock(children->mutex);
        children->pids.push_back(static_cast<std::uint32_t>(pid));
    };
}

Result<SignedInHost> signed_in_host(const HostStore& store, const std::string& id) {
    auto host = connectable_host(store, id);
    if (!host) return std::unexpected(host.error());
    auto grant = AskpassGrant::of(store, *host);
    if (!grant) return std::unexpected(grant.error());
    return SignedInHost{std::move(*host), std::move(*grant)};
}

}  // namespace caldrow
