#pragma once
// The pieces of an ssh command line that name a saved host, shared by every feature that
// connects to one, and the checks that keep a stored value from becoming an ssh option.

#include <optional>
#include <string>
#include <vector>

#include "hosts/records.h"
#include "proc/deadline.h"
#include "support/result.h"

namespace caldrow {

// Refuses a host whose address, user or jump host could change what ssh does: a leading "-",
// control characters, and what would break out of the shell lines ssh builds from them (a user
// name may still hold a blank or a backslash). Stored and synced records skip the editor's
// checks, so every command line checks again.
Result<void> check_ssh_target(const Host& host);

// Options of every ssh, sftp and scp run for a HOME that is not the account's home in the
// password database, where ssh itself always looks: the config under HOME ("-F", when there is
// one; ssh_config_import reads it) and the known-hosts files under HOME (the file
// ssh_forget_host_key edits). Empty when HOME is the account's home: then ssh follows the user's
// own settings, pinned keys and known-hosts files included.
std::vector<std::string> home_ssh_options();
// "<home>/.ssh/known_hosts"; empty without a home folder.
std::filesystem::path known_hosts_file();

// The known-hosts option, "-p" unless port 22, identity file, jump host, then "--" and the
// target ("user@host").
std::vector<std::string> ssh_host_args(const Host& host);

// No prompts, new host keys accepted, a connect time-out of `connect_timeout` seconds.
void ssh_batch_options(std::vector<std::string>& args, unsigned connect_timeout);

// "/usr/bin/sftp -b -" with the batch options (10 s) and the host's arguments, options ended by
// "--" before the target, an IPv6 literal in brackets.
ChildCommand sftp_batch_argv(const Host& host);

// scp's options of an upload or download: batch mode, host keys, time-outs, known hosts.
std::vector<std::string> scp_common_options();
// "-P" unless port 22, identity file, jump host.
std::vector<std::string> scp_host_args(const Host& host);
// "user@host" (or the host alone), an IPv6 literal in brackets, for "<target>:<path>".
std::string scp_target(const Host& host);

// The refusal for a host whose target changed on another machine and awaits confirmation.
std::optional<std::string> target_unconfirmed_message(const Host& host);

}  // namespace caldrow
