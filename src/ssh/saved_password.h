#pragma once
// The runs of ssh, sftp and scp behind a host's files and checks sign in with the host's saved
// password the way its terminal does: through the askpass service, with a fresh token each run.
// A host that signs in by password never has a new host key accepted without the user: the key
// is confirmed in its terminal, where ssh shows its fingerprint, before any password goes out.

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

// What the commands of one request carry for the host's sign-in. The default grant (a host that
// signs in by key or agent) leaves them in batch mode, accepting a new host key. A password
// host's grant has them refuse a host key that isn't known yet; with the account of its saved
// password, each command applied also gets the askpass variables and a token of its own, may
// prompt (batch mode off, one prompt) and runs without a terminal to fall back to, and each
// child it starts is registered with the account until the grant ends.
class AskpassGrant {
public:
    AskpassGrant() = default;
    ~AskpassGrant();
    AskpassGrant(AskpassGrant&&) = default;
    AskpassGrant& operator=(AskpassGrant&&) = default;

    // The grant of `host`: its saved password looked up in the keyring.
    static Result<AskpassGrant> of(const HostStore& store, const Host& host);

    void apply(ChildCommand& command) const;
    ChildCommand applied(ChildCommand command) const {
        apply(command);
        return command;
    }

private:
    struct Children;
    bool password_host_ = false;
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
