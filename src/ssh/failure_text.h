#pragma once
// How a failed ssh or sftp run reads to the user, and the hosts known to allow only SFTP.

#include <optional>
#include <string>
#include <string_view>

#include "hosts/records.h"
#include "remote_sftp/session.h"

namespace caldrow {

// Whether a shell command's run shows an account that runs no shell (an SFTP-only account).
bool looks_sftp_only(std::string_view out, std::string_view err, std::optional<int> exit_code, bool incomplete);

// The process-wide SFTP-only marks, valid while the host's target stays as it was.
bool sftp_only_cached(const Host& host);
void remember_sftp_only(const Host& host);
void forget_sftp_only(const Host& host);

// Opens an SFTP session to the host and runs "pwd" (blocking; 30 s at most).
RemoteResult<> check_sftp_reach(const ChildCommand& sftp);
// The probe's short status for a failed ssh or sftp run, from what it wrote on standard error.
std::string ssh_failure_status(std::string_view err);
std::string sftp_reach_status_text(const RemoteError& error);
std::string remote_failure_text(const RemoteError& error, std::string_view action, std::string_view path);

}  // namespace caldrow
