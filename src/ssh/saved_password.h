#pragma once
// The runs of ssh, sftp and scp behind a host's files and checks sign in with the host's saved
// password the way its terminal does: through the askpass service, with a fresh token each run.

#include <memory>
#include <optional>
#include <string>

#include "hosts/records.h"
#include "proc/deadline.h"
#include "support/result.h"

namespace caldrow {

class HostStore;

// The keyring account that holds the host's saved password; nothing when the host signs in
// otherwise or no password is saved for it.
Result<std::optional<std::string>> saved_password_account(const HostStore& store, const Host& host);

// Lets the commands of one request ask for the saved password of `account`. Each command applied
// gets the askpass variables and a token of its own, may prompt (batch mode off, one prompt) and
// runs without a terminal to fall back to; each child it starts is registered with the account
// until the grant ends. A grant without an account leaves commands in batch mode.
class AskpassGrant {
public:
    AskpassGrant() = default;
    explicit AskpassGrant(std::string account);
    ~AskpassGrant();
    AskpassGrant(AskpassGrant&&) = default;
    AskpassGrant& operator=(AskpassGrant&&) = default;

    void apply(ChildCommand& command) const;
    ChildCommand applied(ChildCommand command) const {
        apply(command);
        return command;
    }

private:
    struct Children;
    std::optional<std::string> account_;
    std::shared_ptr<Children> children_;
};

// A host ready for the non-interactive runs: looked up and checked (connectable_host), with the
// grant of its saved password.
struct SignedInHost {
    Host host;
    AskpassGrant grant;
};
Result<SignedInHost> signed_in_host(const HostStore& store, const std::string& id);

}  // namespace caldrow
