/*
 * Turns the outcome of ssh and sftp runs into sentences for the user and remembers which hosts
 * offer only SFTP. One part recognises such an account from a shell run and keeps a mark per host
 * id, tied to a fingerprint of the connection target. The other picks a wording from the error's
 * kind and text, with the probe's short statuses falling back on the longer sentences.
 */
#include "ssh/failure_text.h"

#include <map>
#include <mutex>

#include "hosts/ssh_args.h"
#include "remote_fs/auth_failure.h"
#include "support/ascii_case.h"
#include "support/text.h"

namespace caldrow {
namespace {

std::mutex cache_mutex;
// Created on first use. It returns a reference to the shared map, so cache_mutex must be held for
// as long as the result is used.
std::map<std::string, std::string>& cache() {
    static std::map<std::string, std::string> entries;
    return entries;
}

std::string target_fingerprint(const Host& host) {
    // The NUL between fields keeps different splits apart, such as "ab" with "c" and "a" with
    // "bc". Below, "+" and "-" tell an empty value from an absent one.
    std::string out = host.hostname + '\0' + std::to_string(host.port) + '\0' + host.username + '\0';
    out += host.identityFile ? "+" + *host.identityFile : "-";
    out += '\0';
    out += host.jumpHost ? "+" + *host.jumpHost : "-";
    return out;
}

bool contains(std::string_view text, std::string_view phrase) { return text.find(phrase) != std::string_view::npos; }

const std::string kServerSilent =
    " — the server refused without saying why (SFTP servers don't; the disk may be full or read-only).";

}  // namespace

bool looks_sftp_only(std::string_view out, std::string_view err, std::optional<int> exit_code, bool incomplete) {
    if (incomplete) return false;
    // The phrases below must stay in lower case to match. The newline keeps a phrase from forming
    // across the end of one stream and the start of the other.
    std::string joined = ascii_lower(std::string(out) + "\n" + std::string(err));
    if (contains(joined, "this service allows sftp connections only") ||
        contains(joined, "this account is currently not available") || contains(joined, "this account is restricted by rssh"))
        return true;
    // The phrases are looked for first, so they count even without an exit code. 255 is what ssh
    // itself returns on an error, which says nothing about the account.
    if (!exit_code || *exit_code == 255) return false;
    // From here silence is the sign: exit code 1 with no output gives true, and so does 0. The
    // command run must therefore be one that prints something in a working shell.
    if (!trim_unicode(out).empty()) return false;
    std::size_t start = 0;
    // start may equal the size, which gives one empty last line; after it start is past the end
    // and the loop stops.
    while (start <= err.size()) {
        auto end = err.find('\n', start);
        if (end == std::string_view::npos) end = err.size();
        std::string_view line = trim_unicode(err.substr(start, end - start));
        if (!line.empty() && !line.starts_with("Warning: Permanently added") && !line.starts_with("** ")) return false;
        start = end + 1;
    }
    return true;
}

bool sftp_only_cached(const Host& host) {
    std::lock_guard hold(cache_mutex);
    auto it = cache().find(host.id);
    // A mark made for another target counts as none, so editing the host's address, port, user,
    // key or jump host is enough to void it.
    return it != cache().end() && it->second == target_fingerprint(host);
}

void remember_sftp_only(const Host& host) {
    std::lock_guard hold(cache_mutex);
    cache()[host.id] = target_fingerprint(host);
}

void forget_sftp_only(const Host& host) {
    std::lock_guard hold(cache_mutex);
    cache().erase(host.id);
}

RemoteResult<> check_sftp_reach(const ChildCommand& sftp) {
    auto session = SftpSession::start(sftp, std::chrono::seconds(30));
    if (!session) return std::unexpected(sftp_error_to_remote(session.error()));
    auto ran = (*session)->run({"pwd"});
    if (!ran) return std::unexpected(sftp_error_to_remote(ran.error()));
    return {};
}

std::string ssh_failure_status(std::string_view err) {
    // The first match wins: a host key refusal is named even when the text would also pass for a
    // failed sign-in.
    if (auto refused = host_key_refusal_text(err)) return *refused;
    if (looks_like_auth_failure(err)) return "Needs a password — open a shell to sign in";
    return last_nonempty_line(err).value_or("Unreachable");
}

std::string sftp_reach_status_text(const RemoteError& error) {
    if (error.kind == RemoteError::Kind::Failed) return ssh_failure_status(error.text);
    // Worded here because the longer sentence for a timeout speaks of refreshing a folder, which
    // makes no sense for a probe.
    if (error.kind == RemoteError::Kind::TimedOut) return "Connection timed out";
    return remote_failure_text(error, "reach it over SFTP", "");
}

std::string remote_failure_text(const RemoteError& error, std::string_view action, std::string_view path) {
    const std::string quoted = "“" + std::string(path) + "”";
    switch (error.kind) {
        case RemoteError::Kind::Failed:
            // A failure that needs the terminal is told first; otherwise the last line the run
            // wrote is shown.
            if (auto need = needs_terminal_text(error.text)) return *need;
            return last_nonempty_line(error.text).value_or("The host closed the connection without starting SFTP.");
        case RemoteError::Kind::Outcome:
            if (error.text == "missing") return quoted + " isn't there any more — refresh to see the folder as it is now.";
            if (error.text == "exists") return "There's already something called " + quoted + " here.";
            if (error.text == "notdir") return host_error_sentence(action, "Not a directory");
            if (error.text == "notempty") return "The folder " + quoted + " isn't empty.";
            if (error.text == "denied") return host_error_sentence(action, "Permission denied");
            // An outcome word not listed above ends here, with the same sentence as the server's
            // bare "Failure" below.
            return "Couldn't " + std::string(action) + kServerSilent;
        case RemoteError::Kind::Server:
            if (error.text == "Failure") return "Couldn't " + std::string(action) + kServerSilent;
            return host_error_sentence(action, error.text);
        case RemoteError::Kind::Message: return error.text;
        case RemoteError::Kind::TimedOut: return "The host didn't finish in time — refresh to see what changed.";
        case RemoteError::Kind::CutOff: return "The host's answer was cut off — refresh to see what changed.";
    }
    return error.text;
}

}  // namespace caldrow
