/*
 * Serves file requests on a saved host and turns each ending into data or a sentence for the user.
 * List, rename, delete and make-folder share one route: a shell script over ssh whose output is
 * recognised by a fresh marker, with SFTP taking over when the account shows no shell. That
 * finding is remembered per host, so later requests skip the script. Uploads and downloads run scp
 * instead. Requests that contact the host first get the checked host and its password grant, and
 * hold both until the run is over, because the grant's askpass registrations end with it.
 */
#include "ssh/remote_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <functional>

#include "core/command.h"
#include "hosts/ssh_args.h"
#include "hosts/store.h"
#include "offload/offload.h"
#include "remote_fs/auth_failure.h"
#include "remote_fs/scripts.h"
#include "remote_sftp/operations.h"
#include "ssh/failure_text.h"
#include "ssh/keys.h"
#include "ssh/runs.h"
#include "ssh/saved_password.h"
#include "support/private_folder.h"
#include "support/text.h"

namespace caldrow {
namespace {

using std::chrono::seconds;
using Entries = std::vector<RemoteEntry>;

// The transfer limit of 14400 seconds is the "4 hours" that scp_failure_text puts in its message,
// so the two must change together.
constexpr seconds kListLimit{60}, kChangeLimit{120}, kDeleteLimit{900}, kTransferLimit{14400};

// Runs an SFTP operation on the blocking pool; a task that didn't run to its end reads as a
// session that never started.
template <class T>
SftpOutcome<T> run_sftp_job(std::function<SftpOutcome<T>()> job) {
    // Two layers of failure meet here: offload reports a task that didn't run, while the
    // operation's own failure travels inside the SftpOutcome. The first is turned into the second
    // with `started` false, so the caller won't take it as proof that SFTP works.
    auto done = offload([job]() -> Result<SftpOutcome<T>> { return job(); });
    if (!done) return {false, std::unexpected(RemoteError::message(done.error().message))};
    return std::move(*done);
}

// The route of a list, rename, delete or make-folder command: the script first, SFTP for hosts
// known to allow only SFTP and as the fallback when the script shows no shell. `read` answers
// the script's result, or nothing when its output has no marker line.
template <class T>
Result<T> remote_route(const Host& host, const AskpassGrant& grant, const std::string& script, seconds limit,
                       std::function<SftpOutcome<T>()> sftp_job,
                       std::function<std::optional<Result<T>>(const CappedOutput&)> read,
                       std::function<std::string(const RemoteError&)> sftp_error) {
    // Ends a fallback that followed the script. What is remembered depends on `started`, not on
    // success: a session that opened and then found the folder missing still shows that SFTP is
    // the way in.
    auto answer = [&](SftpOutcome<T> outcome, const CappedOutput* script_run) -> Result<T> {
        if (outcome.started) remember_sftp_only(host);
        if (outcome.result) {
            if constexpr (std::is_void_v<T>) return {};
            else return std::move(*outcome.result);
        }
        const auto& error = outcome.result.error();
        // Neither way in worked, so the message draws on both the script's output and the SFTP
        // error. Other kinds, such as a time-out, keep the command's own wording.
        if (script_run && !outcome.started && error.kind == RemoteError::Kind::Failed)
            return fail(sftp_also_failed_error(*script_run, error.text));
        return fail(sftp_error(error));
    };
    // No script has run on this path, so there is no shell output to quote and the SFTP error
    // stands alone.
    if (sftp_only_cached(host)) {
        auto outcome = run_sftp_job(sftp_job);
        if (outcome.result) {
            if constexpr (std::is_void_v<T>) return {};
            else return std::move(*outcome.result);
        }
        return fail(sftp_error(outcome.result.error()));
    }
    auto run = run_remote_script(host, grant, script, limit);
    if (!run) return std::unexpected(run.error());
    // A marker proves that a shell ran the script. The answer is therefore final even when it is
    // an error such as a missing folder, and SFTP isn't tried after it.
    if (auto result = read(*run)) {
        forget_sftp_only(host);
        return std::move(*result);
    }
    // Cut or timed-out output is passed on as a flag, since a run can lack its marker for that
    // reason alone.
    if (looks_sftp_only(run->stdout_text, run->stderr_text, run->exit_code, run->stdout_cut || run->timed_out))
        return answer(run_sftp_job(sftp_job), &*run);
    return fail(no_marker_error(*run));
}

std::string curly(std::string_view name) { return "“" + std::string(name) + "”"; }

// A script's result word as the command's answer; nothing when the output has no marker.
std::function<std::optional<Result<void>>(const CappedOutput&)> script_words(
    std::string marker, std::function<Result<void>(const std::string&, const CappedOutput&)> map) {
    // The returned function outlives this call, so it holds its own copies of `marker` and `map`.
    // Its answer has three forms: nothing, which lets remote_route consider SFTP; success for the
    // word "ok"; and an error or the result of `map` for the rest. A marker without a usable word
    // is an error, not a reason to fall back.
    return [marker, map](const CappedOutput& run) -> std::optional<Result<void>> {
        if (!find_remote_marker(run.stdout_text, marker)) return std::nullopt;
        auto word = script_outcome(run, marker);
        if (!word) return Result<void>(std::unexpected(word.error()));
        if (*word == "ok") return Result<void>();
        return map(*word, run);
    };
}

Result<Json> sftp_list(HostStore& store, std::string hostId, std::string path) {
    auto signed_in = signed_in_host(store, hostId);
    if (!signed_in) return std::unexpected(signed_in.error());
    const Host* host = &signed_in->host;
    const AskpassGrant& grant = signed_in->grant;
    auto folder = split_remote_path(path);
    if (!folder) return std::unexpected(folder.error());
    const std::string display = remote_display_path(*folder);
    const std::string marker = new_marker();
    // The SFTP job runs on the blocking pool and owns copies of its command and folder. The two
    // callbacks borrow locals such as `display` and `marker`, which works because remote_route is
    // done with them before it returns. The script and its reader must be given the same marker.
    auto listed = remote_route<Entries>(
        *host, grant, list_script(marker, *folder), kListLimit,
        [sftp = grant.applied(sftp_batch_argv(*host)), f = *folder] { return sftp_list_op(sftp, kListLimit, f); },
        [&](const CappedOutput& run) -> std::optional<Result<Entries>> {
            auto listing = read_listing(run, marker);
            // Of the listing's endings, this one alone answers nothing and so opens the way to
            // SFTP; the others settle the request.
            if (std::holds_alternative<ListingNoMarker>(listing)) return std::nullopt;
            if (auto* entries = std::get_if<Entries>(&listing)) return std::move(*entries);
            if (std::holds_alternative<ListingTooMany>(listing)) return fail("This folder has too many entries to list here.");
            if (auto* w = std::get_if<ListingWord>(&listing)) {
                if (w->word == "missing") return fail("There's no folder at " + display + ".");
                if (w->word == "notdir") return fail(display + " is a file, not a folder.");
                if (w->word == "denied") return fail("Permission denied: your login can't open " + display + ".");
            }
            // What is left ends here, including a word not named above.
            return fail(run.timed_out ? "The host didn't answer in time." : "The listing was cut off — try again.");
        },
        [&](const RemoteError& e) -> std::string {
            if (e.is_outcome("missing")) return "There's no folder at " + display + ".";
            if (e.is_outcome("notdir")) return display + " is a file, not a folder.";
            if (e.is_outcome("denied")) return "Permission denied: your login can't open " + display + ".";
            if (e.kind == RemoteError::Kind::TimedOut) return "The host didn't answer in time.";
            // Over SFTP a listing that overran its output limit gets the same sentence as
            // ListingTooMany does for the script.
            if (e.kind == RemoteError::Kind::CutOff) return "This folder has too many entries to list here.";
            return remote_failure_text(e, "open " + display, display);
        });
    if (!listed) return std::unexpected(listed.error());
    return remote_entries_json(*listed);
}

Result<void> sftp_mkdir(HostStore& store, std::string hostId, std::string path, std::string name) {
    auto signed_in = signed_in_host(store, hostId);
    if (!signed_in) return std::unexpected(signed_in.error());
    const Host* host = &signed_in->host;
    const AskpassGrant& grant = signed_in->grant;
    // The name is checked before it is joined to the parent, because it is appended as a single
    // path component: "logs" under /srv gives the components "srv" and "logs".
    if (auto ok = check_entry_name(name); !ok) return ok;
    auto parent = check_change_path(path, true);
    if (!parent) return std::unexpected(parent.error());
    RemotePath target = *parent;
    target.components.push_back(name);
    const std::string action = "make the folder " + curly(name);
    const std::string marker = new_marker();
    return remote_route<void>(
        *host, grant, mkdir_script(marker, target), kChangeLimit,
        [sftp = grant.applied(sftp_batch_argv(*host)), target] { return sftp_mkdir_op(sftp, kChangeLimit, target); },
        script_words(marker, [&](const std::string& word, const CappedOutput& run) -> Result<void> {
            if (word == "exists") return fail("There's already something called " + curly(name) + " here.");
            return fail(host_error_sentence(action, run.stderr_text));
        }),
        [&](const RemoteError& e) { return remote_failure_text(e, action, name); });
}

Result<void> sftp_delete(HostStore& store, std::string hostId, std::string path, bool recursive) {
    auto signed_in = signed_in_host(store, hostId);
    if (!signed_in) return std::unexpected(signed_in.error());
    const Host* host = &signed_in->host;
    const AskpassGrant& grant = signed_in->grant;
    auto target = check_change_path(path, false);
    if (!target) return std::unexpected(target.error());
    // back() needs at least one component, so it must stay behind the path check above.
    const std::string name = target->components.back();
    const std::string action = "delete " + curly(name);
    const std::string marker = new_marker();
    return remote_route<void>(
        *host, grant, delete_script(marker, *target, recursive), kDeleteLimit,
        [sftp = grant.applied(sftp_batch_argv(*host)), t = *target, recursive] { return sftp_delete_op(sftp, kDeleteLimit, t, recursive); },
        script_words(marker, [&](const std::string& word, const CappedOutput& run) -> Result<void> {
            if (word == "missing") return fail(curly(name) + " isn't there any more — refresh to see the folder as it is now.");
            if (word == "notempty") return fail("The folder " + curly(name) + " isn't empty.");
            return fail(host_error_sentence(action, run.stderr_text));
        }),
        [&](const RemoteError& e) { return remote_failure_text(e, action, name); });
}

Result<void> sftp_rename(HostStore& store, std::string hostId, std::string path, std::string newName) {
    auto signed_in = signed_in_host(store, hostId);
    if (!signed_in) return std::unexpected(signed_in.error());
    const Host* host = &signed_in->host;
    const AskpassGrant& grant = signed_in->grant;
    auto source = check_change_path(path, false);
    if (!source) return std::unexpected(source.error());
    const std::string old_name = source->components.back();
    // Keeping the name counts as success: the host isn't contacted, and the new name isn't put
    // through sibling_path.
    if (newName == old_name) return {};
    auto target = sibling_path(*source, newName);
    if (!target) return std::unexpected(target.error());
    // Messages about this action name the old entry, except for "exists", where the new name is
    // the one already taken.
    const std::string action = "rename " + curly(old_name);
    const std::string marker = new_marker();
    return remote_route<void>(
        *host, grant, rename_script(marker, *source, *target), kChangeLimit,
        [sftp = grant.applied(sftp_batch_argv(*host)), s = *source, newName] { return sftp_rename_op(sftp, kChangeLimit, s, newName); },
        script_words(marker, [&](const std::string& word, const CappedOutput& run) -> Result<void> {
            if (word == "missing") return fail(curly(old_name) + " isn't there any more — refresh to see the folder as it is now.");
            if (word == "exists") return fail("There's already something called " + curly(newName) + " here.");
            return fail(host_error_sentence(action, run.stderr_text));
        }),
        [&](const RemoteError& e) { return remote_failure_text(e, action, e.is_outcome("exists") ? newName : old_name); });
}

std::string scp_failure_text(const CappedOutput& run, std::string_view verb) {
    // The time-out is tested first, because a stopped run may also have left error text that
    // doesn't explain why it ended.
    if (run.timed_out) return std::string(verb) + " failed: stopped after 4 hours";
    if (auto need = needs_terminal_text(run.stderr_text)) return *need;
    return std::string(verb) + " failed: " + std::string(trim_unicode(run.stderr_text));
}

// Builds the part both directions share: general options, then the host's. Callers append their
// own flags, "--" and the two paths, in that order.
ChildCommand scp_command(const Host& host) {
    ChildCommand command;
    command.program = "/usr/bin/scp";
    command.args = scp_common_options();
    auto host_args = scp_host_args(host);
    command.args.insert(command.args.end(), host_args.begin(), host_args.end());
    return command;
}

// An error from the run itself means scp gave no exit code to judge, and is worded apart from a
// transfer that ran and ended with a non-zero code.
Result<void> run_scp(ChildCommand command, std::string_view verb) {
    auto run = run_capped_offloaded(std::move(command), kTransferLimit);
    if (!run) return fail("scp failed: " + run.error().message);
    if (run->exit_code == 0) return {};
    return fail(scp_failure_text(*run, verb));
}

Result<void> sftp_upload(HostStore& store, std::string hostId, std::string localPath, std::string remotePath) {
    auto signed_in = signed_in_host(store, hostId);
    if (!signed_in) return std::unexpected(signed_in.error());
    const Host* host = &signed_in->host;
    const AskpassGrant& grant = signed_in->grant;
    struct stat info{};
    // Checked before scp starts, so a missing local file gets a plain message without a
    // connection. stat follows symbolic links, so a dangling link counts as not found.
    if (::stat(localPath.c_str(), &info) != 0) return fail("local file not found: " + localPath);
    auto remote = split_remote_path(remotePath);
    if (!remote) return std::unexpected(remote.error());
    auto command = grant.applied(scp_command(*host));
    // "-s" makes scp use the SFTP protocol, which keeps the remote path away from a remote shell.
    // "--" ends the options, so a local path that begins with a dash is still read as a path.
    command.args.insert(command.args.end(), {"-s", "--", localPath, scp_target(*host) + ":" + remote_path_string(*remote)});
    return run_scp(std::move(command), "upload");
}

// Downloads land in a private folder of this user's: a shared folder of a fixed name would
// belong to whoever made it first.
Result<std::filesystem::path> download_folder() { return private_folder("caldrow-sftp"); }

// The last name of a remote path, as the local file's name.
std::string download_name(const std::string& remote) {
    std::filesystem::path path(remote);
    std::string name;
    // Keeps the last part that names something: "/srv/logs/" ends in an empty part, so the name is
    // "logs".
    for (const auto& part : path)
        if (part != "/" && part != "." && !part.empty()) name = part.string();
    // Falls back to a fixed name when nothing usable is left, as for "/", or when the last part is
    // ".." or not valid UTF-8.
    if (name.empty() || name == ".." || !is_valid_utf8(name)) return "download";
    return name;
}

Result<std::string> sftp_download(HostStore& store, std::string hostId, std::string remotePath) {
    auto signed_in = signed_in_host(store, hostId);
    if (!signed_in) return std::unexpected(signed_in.error());
    const Host* host = &signed_in->host;
    const AskpassGrant& grant = signed_in->grant;
    auto folder = download_folder();
    if (!folder) return std::unexpected(folder.error());
    auto remote = split_remote_path(remotePath);
    if (!remote) return std::unexpected(remote.error());
    // The new id in front keeps two downloads of the same remote name apart; the exclusive create
    // below fails if the path already exists.
    auto local = *folder / (new_key_id() + "-" + download_name(remotePath));
    // Made here, so scp writes into a fresh private file and never through a planted link.
    int fd = ::open(local.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return fail_os(errno);
    ::close(fd);
    // scp expands wildcards in a remote source even over SFTP, so these characters are escaped to
    // match themselves: "a[1].txt" is sent as "a\[1].txt". Without this, the request could fetch a
    // different file, or several.
    std::string literal;
    for (char c : remote_path_string(*remote)) {
        if (c == '*' || c == '?' || c == '[' || c == '\\') literal.push_back('\\');
        literal.push_back(c);
    }
    auto command = grant.applied(scp_command(*host));
    // "-p" carries over the remote file's times and mode bits, so the 0600 given at creation isn't
    // necessarily the final mode.
    command.args.insert(command.args.end(), {"-p", "-s", "--", scp_target(*host) + ":" + literal, local.string()});
    if (auto ok = run_scp(std::move(command), "download"); !ok) return std::unexpected(ok.error());
    return local.string();
}

// Reads what earlier requests remembered and opens no connection. An unknown host answers false
// rather than an error.
Result<bool> sftp_only(HostStore& store, std::string hostId) {
    auto host = host_store_get(store, hostId);
    return host && sftp_only_cached(*host);
}

}  // namespace

// The argument names stand in the same order as each handler's parameters after the store; keep
// them in step when a signature changes.
void register_remote_file_commands(Dispatcher& dispatcher) {
    async_command(dispatcher, "sftp_list", {"hostId", "path"}, sftp_list);
    async_command(dispatcher, "sftp_download", {"hostId", "remotePath"}, sftp_download);
    async_command(dispatcher, "sftp_upload", {"hostId", "localPath", "remotePath"}, sftp_upload);
    async_command(dispatcher, "sftp_rename", {"hostId", "path", "newName"}, sftp_rename);
    async_command(dispatcher, "sftp_delete", {"hostId", "path", "recursive"}, sftp_delete);
    async_command(dispatcher, "sftp_mkdir", {"hostId", "path", "name"}, sftp_mkdir);
    sync_command(dispatcher, "sftp_only", {"hostId"}, sftp_only);
}

}  // namespace caldrow
