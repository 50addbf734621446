/*
 * Turns a saved host into bounded ssh runs. A host is looked up and checked first, a command line
 * is then built from it, and the child runs on the blocking pool while its output is collected up
 * to a cap.
 */
#include "ssh/runs.h"

#include "hosts/ssh_args.h"
#include "hosts/store.h"
#include "offload/offload.h"
#include "ssh/saved_password.h"

namespace caldrow {

Result<Host> connectable_host(const HostStore& store, const std::string& id) {
    auto host = host_store_get(store, id);
    if (!host) return fail("unknown host: " + id);
    // Both refusals come before the host is handed out, so callers that start here can't build a
    // command for a refused target.
    if (auto refusal = target_unconfirmed_message(*host)) return fail(*refusal);
    if (auto ok = check_ssh_target(*host); !ok) return std::unexpected(ok.error());
    return *host;
}

Result<CappedOutput> run_capped_offloaded(ChildCommand command, std::chrono::seconds deadline) {
    return offload([command = std::move(command), deadline]() -> Result<CappedOutput> {
        return run_child_capped(command, {}, deadline, kStderrCap);
    });
}

ChildCommand ssh_batch_command(const Host& host, unsigned connect_timeout, std::string remote_command) {
    ChildCommand command;
    command.program = "/usr/bin/ssh";
    ssh_batch_options(command.args, connect_timeout);
    auto target = ssh_host_args(host);
    command.args.insert(command.args.end(), target.begin(), target.end());
    command.args.push_back(std::move(remote_command));
    return command;
}

Result<CappedOutput> run_remote_script(const Host& host, const AskpassGrant& grant, std::string script,
                                       std::chrono::seconds limit) {
    ChildCommand command;
    command.program = "/usr/bin/ssh";
    ssh_batch_options(command.args, 10);
    command.args.push_back("-T");
    auto target = ssh_host_args(host);
    command.args.insert(command.args.end(), target.begin(), target.end());
    command.args.push_back("sh -s");
    // Applied once the arguments are in place: the grant inserts its options at the front, where
    // ssh takes the first value it sees.
    grant.apply(command);
    return offload([command = std::move(command), script = std::move(script), limit]() -> Result<CappedOutput> {
        // The script is the child's standard input, which "sh -s" reads as its program. Standard
        // output is capped at 33554432 bytes, or 32 MiB, to leave room for long listings.
        auto run = run_child_capped(command, script, limit, 33554432);
        if (!run) return fail("ssh failed: " + run.error().message);
        return run;
    });
}

}  // namespace caldrow
