/*
 * Builds the command line for an interactive ssh terminal to a saved host and registers the ssh
 * commands. The host record is turned into options first, then the target, then a remote command
 * if there is one. When a saved password applies, the askpass words are put in front of the
 * finished line.
 */
#include "ssh/commands.h"

#include "askpass/service.h"
#include "core/command.h"
#include "hosts/ssh_args.h"
#include "hosts/store.h"
#include "ssh/keys.h"
#include "ssh/known_hosts.h"
#include "ssh/probe.h"
#include "ssh/remote_files.h"
#include "ssh/runs.h"
#include "ssh/saved_password.h"
#include "support/text.h"

namespace caldrow {
namespace {

// NAME=value with a shell-style name and no control characters in the value.
bool is_env_entry(std::string_view entry) {
    // The first "=" splits the entry, so "A=b=c" is the name A with the value "b=c".
    auto eq = entry.find('=');
    if (eq == std::string_view::npos || eq == 0) return false;
    for (std::size_t i = 0; i < eq; ++i) {
        char c = entry[i];
        bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
        // Digits may not come first: "A1=x" passes, "1A=x" doesn't.
        if (!letter && !(i > 0 && c >= '0' && c <= '9')) return false;
    }
    for (std::size_t i = eq + 1; i < entry.size(); ++i) {
        auto c = static_cast<unsigned char>(entry[i]);
        if (c < 0x20 || c == 0x7f) return false;
        // In UTF-8 the control characters U+0080 to U+009F are 0xc2 and a byte up to 0x9f; U+00A0,
        // coded 0xc2 0xa0, passes.
        if (c == 0xc2 && i + 1 < entry.size() && static_cast<unsigned char>(entry[i + 1]) <= 0x9f) return false;
    }
    return true;
}

Result<std::vector<std::string>> host_resolve_argv(HostStore& store, std::string id,
                                                   std::optional<std::string> remoteCommand) {
    auto host = connectable_host(store, id);
    if (!host) return pass_error(host);
    const bool password = host->authMethod == "password";
    // A host key not known yet is accepted without a word for a sign-in by key; before a
    // password (the saved one, or one typed) ssh shows the key's fingerprint in the terminal and
    // waits for the user's yes.
    const char* host_keys = password ? "StrictHostKeyChecking=ask" : "StrictHostKeyChecking=accept-new";
    std::vector<std::string> argv{"/usr/bin/ssh", "-tt", "-o", host_keys};
    // ssh gives up after three unanswered probes 30 seconds apart, about 90 seconds of silence.
    if (host->keepAlive) argv.insert(argv.end(), {"-o", "ServerAliveInterval=30", "-o", "ServerAliveCountMax=3"});
    if (host->compression) argv.push_back("-C");
    if (host->agentForward) argv.push_back("-A");
    if (host->x11Forward) argv.push_back("-X");
    for (const auto& entry : host->env) {
        std::string trimmed(trim_unicode(entry));
        // An entry that doesn't pass is left out; the connection goes ahead without it.
        if (is_env_entry(trimmed)) argv.insert(argv.end(), {"-o", "SetEnv=" + trimmed});
    }
    if (auto cert = trimmed_non_blank(host->certificateFile))
        argv.insert(argv.end(), {"-o", "CertificateFile=" + *host->certificateFile});
    if (password) argv.insert(argv.end(), {"-o", "PreferredAuthentications=password,keyboard-interactive"});
    auto target = ssh_host_args(*host);
    // These arguments end with "--" and the target, so options must be added before them and the
    // remote command after.
    argv.insert(argv.end(), target.begin(), target.end());
    // A command from the caller wins over the host's own. The host's command is followed by a
    // login shell, so the terminal stays open once it has run.
    if (auto command = trimmed_non_blank(remoteCommand)) argv.push_back(*command);
    else if (auto on_connect = trimmed_non_blank(host->onConnectCommand))
        argv.push_back(*on_connect + "; exec ${SHELL:-/bin/sh} -l");
    auto saved = saved_password_account(store, *host);
    if (!saved) return std::unexpected(saved.error());
    // With no saved password the plain line is the answer; a failed lookup has already ended the
    // call.
    if (!*saved) return argv;
    auto prefixed = askpass_env_argv(**saved);
    prefixed.insert(prefixed.end(), argv.begin(), argv.end());
    return prefixed;
}

}  // namespace

void register_ssh_commands(Dispatcher& dispatcher) {
    async_command(dispatcher, "host_resolve_argv", {"id", "remoteCommand"}, host_resolve_argv);
    register_probe_commands(dispatcher);
    register_key_commands(dispatcher);
    register_known_hosts_commands(dispatcher);
    register_remote_file_commands(dispatcher);
}

}  // namespace caldrow
