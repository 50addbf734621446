#pragma once
// A conversation with "/usr/bin/sftp -b -": commands go in on standard input, and each command's
// output is cut out of the merged output stream by a comment line sent after it, which sftp
// echoes only once the command has finished. Also the errors of remote file operations, the
// safe building of sftp command lines and the sentences made from what a host said.

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "proc/deadline.h"

namespace caldrow {

// A remote path as components and an absolute flag; relative paths start at the login folder.
struct RemotePath {
    std::vector<std::string> components;
    bool absolute = false;
};

// "/a/b" (the root alone "/"), or "./a/b" ("." without components).
std::string remote_path_string(const RemotePath& path);

// The failure of a remote file operation, on the script route and over SFTP.
struct RemoteError {
    enum class Kind { Failed, Outcome, Server, Message, TimedOut, CutOff };
    Kind kind = Kind::Failed;
    // Failed: sftp's output; Outcome: the result word; Server: the server's text; Message: a sentence.
    std::string text;

    static RemoteError failed(std::string t) { return {Kind::Failed, std::move(t)}; }
    static RemoteError outcome(std::string word) { return {Kind::Outcome, std::move(word)}; }
    static RemoteError server(std::string t) { return {Kind::Server, std::move(t)}; }
    static RemoteError message(std::string t) { return {Kind::Message, std::move(t)}; }
    bool is_outcome(std::string_view word) const { return kind == Kind::Outcome && text == word; }
};

template <class T = void>
using RemoteResult = std::expected<T, RemoteError>;

// A failed session read.
struct SftpError {
    enum class Kind { Failed, Closed, TimedOut, TooMuchOutput };
    Kind kind = Kind::Failed;
    std::string text;                // Failed
    std::vector<std::string> lines;  // Closed: what the failing command printed
    std::size_t index = 0;           // Closed: the failing command's place in its batch
};

struct SftpStatus {
    enum class Kind { NoSuchFile, NotADirectory, PermissionDenied, Failure, Other };
    Kind kind = Kind::Other;
    std::string text;  // Other
};

using SftpOutputs = std::vector<std::vector<std::string>>;

class SftpSession {
public:
    // Starts sftp and waits for the first marker's echo; `timeout` bounds the session's life.
    static std::expected<std::unique_ptr<SftpSession>, SftpError> start(const ChildCommand& command,
                                                                       std::chrono::milliseconds timeout);
    ~SftpSession();
    SftpSession(const SftpSession&) = delete;
    SftpSession& operator=(const SftpSession&) = delete;

    // Runs the command lines as one batch; one list of output lines per command. The deadline
    // is the earlier of `deadline` and the session's own.
    std::expected<SftpOutputs, SftpError> run(const std::vector<std::string>& commands,
                                              std::optional<std::chrono::steady_clock::time_point> deadline = {});
    void kill();

    struct Shared;

private:
    SftpSession() = default;
    std::expected<std::vector<std::string>, SftpError> read_until(const std::string& expected,
                                                                  std::chrono::steady_clock::time_point deadline);
    void close();

    std::shared_ptr<Shared> shared_;
    pid_t pid_ = -1;
    bool exited_ = false;
    bool dead_ = false;
    std::string marker_id_;
    std::uint64_t counter_ = 0;
    std::chrono::steady_clock::time_point deadline_;
};

// `verb` followed by each argument quoted for sftp; refuses an argument that reads as an option,
// one with a line break or NUL, and a line over 1,900 bytes.
RemoteResult<std::string> sftp_command(std::string_view verb, std::string_view first,
                                       std::optional<std::string_view> second = {});
RemoteResult<std::string> sftp_quote(std::string_view text);

SftpStatus classify_sftp_output(const std::vector<std::string>& lines);
std::string sftp_status_text(const SftpStatus& status);

RemoteError sftp_error_to_remote(const SftpError& error);
// As above, but a command that failed because the file isn't there is the outcome "missing".
RemoteError sftp_error_to_remote_missing(const SftpError& error);

// "Couldn't <action> — <reason>." with the reason read from the host's message.
std::string host_error_sentence(std::string_view action, std::string_view message);
std::optional<std::string> last_nonempty_line(std::string_view text);

}  // namespace caldrow
