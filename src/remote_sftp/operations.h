#pragma once
// The four remote file operations over an SFTP batch session: list, make a folder, rename and
// delete (also a whole tree, read completely before anything is removed). Names are sent
// relative to the folder the session changed into, after "./", so none can read as an option.

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "remote_sftp/listing.h"
#include "remote_sftp/session.h"

namespace caldrow {

// An operation's answer, and whether its session started (only a started session shows that
// the host speaks SFTP).
template <class T = void>
struct SftpOutcome {
    bool started = false;
    RemoteResult<T> result;
};

SftpOutcome<std::vector<RemoteEntry>> sftp_list_op(const ChildCommand& sftp, std::chrono::seconds timeout,
                                                   const RemotePath& folder);
SftpOutcome<> sftp_mkdir_op(const ChildCommand& sftp, std::chrono::seconds timeout, const RemotePath& path);
SftpOutcome<> sftp_rename_op(const ChildCommand& sftp, std::chrono::seconds timeout, const RemotePath& path,
                             std::string_view new_name);
SftpOutcome<> sftp_delete_op(const ChildCommand& sftp, std::chrono::seconds timeout, const RemotePath& path,
                             bool recursive);

}  // namespace caldrow
