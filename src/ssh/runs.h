#pragma once
// Running OpenSSH programs for a saved host: the host looked up and checked again before any
// command line is built, and the bounded runs on the blocking pool.

#include <chrono>
#include <string>

#include "hosts/records.h"
#include "proc/deadline.h"
#include "support/result.h"

namespace caldrow {

class AskpassGrant;
class HostStore;

// The host by id ("unknown host: <id>"), refused before any connection while its target, changed
// on another computer, waits for the user's confirmation, and when its address, user or jump host
// could change what ssh does.
Result<Host> connectable_host(const HostStore& store, const std::string& id);

// run_child_capped on the blocking pool, with no input and 64 KiB of standard output.
Result<CappedOutput> run_capped_offloaded(ChildCommand command, std::chrono::seconds deadline);

// Pipes `script` into "sh -s" on the host through batch-mode ssh (signed in with the grant's
// password when it has one), within `limit`.
Result<CappedOutput> run_remote_script(const Host& host, const AskpassGrant& grant, std::string script,
                                       std::chrono::seconds limit);

// "/usr/bin/ssh" with batch options (connect time-out `connect_timeout`), the host's arguments
// and the remote command as one argument after them.
ChildCommand ssh_batch_command(const Host& host, unsigned connect_timeout, std::string remote_command);

}  // namespace caldrow
