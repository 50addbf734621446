#pragma once

namespace caldrow {

class Dispatcher;

// sftp_list, sftp_download, sftp_upload, sftp_rename, sftp_delete, sftp_mkdir and sftp_only: a
// remote file manager on a saved host, by shell script over ssh or, for accounts that allow
// only file transfer, over SFTP.
void register_remote_file_commands(Dispatcher& dispatcher);

}  // namespace caldrow
