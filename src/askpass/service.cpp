/*
 * Answers ssh's password prompts from saved passwords over a Unix socket. Start-up writes the
 * script and begins listening; the accept thread then gives each connection a thread of its own.
 * That thread checks the peer's user, splits the request into account, prompt and token, looks up
 * the process tree for the registered child, matches the prompt to the host, reads the keychain
 * and spends the token before it sends the password. Any refusal closes the connection without a
 * byte, which makes the script ask in the terminal. All these threads share one host store, which
 * must outlive them.
 */
#include "askpass/service.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <mutex>
#include <thread>

#include "core/atomic_write.h"
#include "core/data_dir.h"
#include "core/data_file.h"
#include "core/state.h"
#include "creds/passwords.h"
#include "hosts/ssh_resolve.h"
#include "hosts/store.h"
#include "keychain/keychain.h"
#include "pty/askpass_registry.h"
#include "support/ascii_case.h"
#include "support/ids.h"
#include "support/private_folder.h"
#include "support/read_file.h"
#include "support/text.h"

namespace caldrow {
namespace {

// Reading stops once this much is in. It is checked between chunks of up to 1024 bytes, so a
// buffer of 4095 bytes may still grow to 5119.
constexpr std::size_t kMaxRequest = 4096;
// Bounds the climb through the process tree: the peer and up to 15 of its ancestors are looked at.
constexpr int kMaxAncestry = 16;

// The user ssh signs in as when the host names none: the local login name.
std::string local_user_name() {
    if (const passwd* pw = getpwuid(getuid())) return pw->pw_name;
    return {};
}

// The host names of a jump host list ("user@host:port,[v6]:port"), lower-cased.
void add_jump_host_names(const std::optional<std::string>& list, std::vector<std::string>& names) {
    // "none" is ssh's own word for using no jump host, not a host name.
    if (!list || *list == "none") return;
    // For example "me@Gate:2222,[fe80::1]:22" adds "gate" and "fe80::1": the user and port are
    // dropped, and brackets protect the colons of an IPv6 address from being taken for a port.
    std::string_view rest = *list;
    while (true) {
        auto comma = rest.find(',');
        std::string_view piece = trim_unicode(rest.substr(0, comma));
        // The last "@" is the one that counts, so a user name may hold one itself.
        if (auto at = piece.rfind('@'); at != std::string_view::npos) piece = piece.substr(at + 1);
        if (piece.starts_with('[')) piece = piece.substr(1, piece.find(']') == std::string_view::npos ? std::string_view::npos : piece.find(']') - 1);
        else piece = piece.substr(0, piece.find(':'));
        if (!piece.empty()) names.push_back(ascii_lower(piece));
        if (comma == std::string_view::npos) break;
        rest = rest.substr(comma + 1);
    }
}

std::optional<pid_t> parent_of(pid_t pid) {
    auto stat = read_file("/proc/" + std::to_string(pid) + "/stat");
    if (!stat) return std::nullopt;
    // "pid (comm) state ppid …": comm may hold spaces and parentheses, so read after the last ")".
    auto close = stat->rfind(')');
    if (close == std::string::npos) return std::nullopt;
    // With "42 (a) b) S 7 …" the text after the last ")" is " S 7 …", which gives state S and
    // parent 7.
    int ppid = 0;
    char state = 0;
    if (std::sscanf(stat->c_str() + close + 1, " %c %d", &state, &ppid) != 2) return std::nullopt;
    return ppid;
}

// The link under /proc names the real file being run, so `program` is resolved through its
// symbolic links as well before the two are compared. When either can't be resolved the answer is
// no.
bool runs_program(pid_t pid, const char* program) {
    std::error_code ec;
    auto exe = std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec);
    if (ec) return false;
    auto wanted = std::filesystem::canonical(program, ec);
    return !ec && exe == wanted;
}

bool runs_ssh(pid_t pid) { return runs_program(pid, "/usr/bin/ssh"); }

// The registered child that `peer` is or descends from, for `account`: an ssh (a terminal's, or a
// run behind the files view), or an sftp or scp whose own ssh is the one asking.
std::optional<pid_t> registered_ssh_of(pid_t peer, const std::string& account) {
    pid_t pid = peer;
    // The process visited just before `pid`, which is its child on the path down to the peer.
    std::optional<pid_t> below;
    for (int step = 0; step < kMaxAncestry; ++step) {
        // The nearest process registered for the account decides. If it is neither ssh nor a
        // transfer with ssh directly below it, the climb ends without an answer instead of going
        // on to a higher one.
        if (askpass_account_of(static_cast<std::uint32_t>(pid)) == account) {
            if (runs_ssh(pid)) return pid;
            const bool transfer = runs_program(pid, "/usr/bin/sftp") || runs_program(pid, "/usr/bin/scp");
            // The transfer program's pid is returned, not its ssh's, because that is the
            // registered one and the token is spent under it. With the script below ssh 38 and
            // that below a registered sftp 37, the answer is 37.
            if (transfer && below && runs_ssh(*below)) return pid;
            return std::nullopt;
        }
        auto parent = parent_of(pid);
        // Process 1 and the kernel's 0 are the top of the tree, and a process that has gone has no
        // readable parent.
        if (!parent || *parent <= 1 || *parent == pid) return std::nullopt;
        below = pid;
        pid = *parent;
    }
    return std::nullopt;
}

// The limit applies to each single recv or send. One that runs out fails with an error other than
// EINTR, which ends the loops below, so a silent peer does not hold its thread for good.
void set_timeouts(int fd) {
    timeval five{5, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &five, sizeof five);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &five, sizeof five);
}

// Reads until the request's three lines are in, the peer stops, or the limit is reached.
std::string read_request(int fd) {
    std::string buffer;
    char chunk[1024];
    while (buffer.size() < kMaxRequest && std::count(buffer.begin(), buffer.end(), '\n') < 3) {
        ssize_t n = recv(fd, chunk, sizeof chunk, 0);
        if (n < 0 && errno == EINTR) continue;
        // Zero means the peer has closed its side; what came before that is still returned and
        // judged by the caller.
        if (n <= 0) break;
        buffer.append(chunk, static_cast<std::size_t>(n));
    }
    return buffer;
}

void write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        // MSG_NOSIGNAL turns a peer that has already gone into an error here; without it the
        // SIGPIPE would by default end the whole process. A send may take only part of the bytes,
        // hence the loop.
        ssize_t n = send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
}

void serve_askpass(int fd, const HostStore& store) {
    set_timeouts(fd);
    ucred peer{};
    socklen_t length = sizeof peer;
    // The kernel supplies these credentials from the time of the connection, so they don't depend
    // on anything the request says.
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 || peer.pid < 1 || peer.uid != getuid()) return;
    std::string request = read_request(fd);
    if (!is_valid_utf8(request)) return;
    auto first = request.find('\n');
    if (first == std::string::npos) return;
    auto second = request.find('\n', first + 1);
    if (second == std::string::npos) return;
    // The last line break may be missing, in which case the token runs to the end of what was
    // read. The first two are required.
    auto third = request.find('\n', second + 1);
    std::string account(trim_unicode(std::string_view(request).substr(0, first)));
    // Unlike the account, the prompt is not trimmed: ssh's "…'s password: " ends in a space, and
    // the later comparison is exact.
    std::string prompt = request.substr(first + 1, second - first - 1);
    std::string token = request.substr(second + 1, third == std::string::npos ? std::string::npos : third - second - 1);
    if (!is_valid_id(account)) return;
    auto ssh = registered_ssh_of(peer.pid, account);
    if (!ssh) return;
    // Looked up before the token is touched, so a prompt with no saved answer leaves the token for
    // a later one.
    auto password = answer_askpass(store, account, prompt);
    // The token is spent by the answer: when the saved password is refused, ssh's next prompt
    // goes to the terminal instead of getting the same password again.
    if (!password || !askpass_spend_token(static_cast<std::uint32_t>(*ssh), token)) return;
    // The script's command substitution strips the line break again.
    write_all(fd, *password + "\n");
}

void accept_loop(int listener, const HostStore* store) {
    for (;;) {
        // Close-on-exec keeps the connection out of programs this process starts, which would
        // otherwise hold it open after our own close.
        int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            std::this_thread::sleep_for(askpass_accept_pause(errno));
            continue;
        }
        // A thread for each connection, so a slow peer doesn't keep others waiting. The thread
        // owns `fd` and closes it however the request was judged.
        std::thread([fd, store] {
            serve_askpass(fd, *store);
            close(fd);
        }).detach();
    }
}

void write_script() {
    if (!create_data_folders(app_data_dir())) return;
    const auto path = askpass_script_path();
    auto current = read_remade_data_file(path);
    // A script with the right text only gets its mode put back, since ssh has to be able to
    // execute it. Any other text, or none, is replaced as a whole, so an ssh starting meanwhile
    // doesn't run half a script.
    if (current && *current == askpass_script_text()) {
        chmod(path.c_str(), 0700);
        return;
    }
    (void)write_file_atomic(path, askpass_script_text(), 0700);
}

}  // namespace

std::chrono::milliseconds askpass_accept_pause(int error) {
    if (error == EINTR || error == ECONNABORTED) return std::chrono::milliseconds(0);
    return std::chrono::milliseconds(200);
}

std::filesystem::path askpass_script_path() { return app_data_dir() / "caldrow-askpass.sh"; }

// The three lines the script sends must stay in the order serve_askpass splits them: account,
// prompt, token. write_script compares this text byte for byte, so an edit here reaches the data
// folder at the next start.
std::string askpass_script_text() {
    return R"SH(#!/bin/sh
# Caldrow's askpass helper. ssh runs it when it needs a password for a host whose password is
# saved in Caldrow: it asks the running Caldrow over its private socket, and when Caldrow has no
# answer it asks in the terminal, as ssh itself would.
answer=$(printf '%s\n%s\n%s\n' "$CALDROW_ASKPASS_ACCOUNT" "$1" "$CALDROW_ASKPASS_TOKEN" | /usr/bin/nc -U "$CALDROW_ASKPASS_SOCKET" 2>/dev/null)
if [ -n "$answer" ]; then
  printf '%s\n' "$answer"
  exit 0
fi
# "true", not ":": a failed redirection of a special built-in ends the shell with status 2.
{ true >/dev/tty; } 2>/dev/null || exit 1
printf '%s' "$1" >/dev/tty
hidden=
case "$1" in
  # The question about a host key not known yet is answered in sight, whatever names it holds.
  *"continue connecting (yes/no"*|*"Please type 'yes', 'no' or the fingerprint"*) ;;
  *assword*|*assphrase*|*ode*|*PIN*|*OTP*)
    hidden=1
    # Echo comes back however the reading ends.
    trap 'stty echo </dev/tty 2>/dev/null' EXIT
    trap 'exit 130' INT TERM HUP
    stty -echo </dev/tty 2>/dev/null
    ;;
esac
IFS= read -r reply </dev/tty
if [ -n "$hidden" ]; then
  stty echo </dev/tty 2>/dev/null
  printf '\n' >/dev/tty
fi
printf '%s\n' "$reply"
)SH";
}

std::filesystem::path askpass_socket_path() {
    auto in_data = app_data_dir() / "askpass.sock";
    // Linux allows 108 bytes for a socket path with its closing zero, so a path of up to 99 bytes
    // fits with room to spare.
    if (in_data.string().size() < 100) return in_data;
    auto folder = private_folder("caldrow-askpass");
    // With no private folder the long path stays, and listening on it fails with its reason.
    if (!folder) return in_data;
    return *folder / ("caldrow-askpass-" + std::to_string(getuid()) + ".sock");
}

// Meant to stand in front of the ssh command line. SSH_ASKPASS_REQUIRE=force makes ssh use the
// script even when it has a terminal, where it would otherwise ask by itself.
std::vector<std::string> askpass_env_argv(const std::string& account) {
    return {"/usr/bin/env",
            "SSH_ASKPASS=" + path_text(askpass_script_path()),
            "SSH_ASKPASS_REQUIRE=force",
            "CALDROW_ASKPASS_ACCOUNT=" + account,
            "CALDROW_ASKPASS_SOCKET=" + path_text(askpass_socket_path())};
}

bool askpass_prompt_matches(const Host& host, const ResolvedTarget& resolved, std::string_view prompt) {
    // Both sides are compared in lower case, so the case of a saved host name doesn't matter.
    const std::string asked = ascii_lower(prompt);
    if (asked.find("password") == std::string::npos) return false;
    // Jump hosts come from both the saved host and ssh's config, as either may send the connection
    // through one whose prompt must not get this host's password.
    std::vector<std::string> jumps;
    add_jump_host_names(host.jumpHost, jumps);
    add_jump_host_names(resolved.proxyJump, jumps);
    for (const auto& jump : jumps)
        if (asked.find("@" + jump) != std::string::npos) return false;
    // The user and host that ssh names in its prompt: as its config resolves them when it could
    // be asked (an alias, a user set only there), else as saved.
    std::string user(trim_unicode(host.username));
    // A saved user that is empty or looks like an option is replaced by the login name.
    if (user.empty() || user.starts_with('-')) user = local_user_name();
    std::string name(trim_unicode(host.hostname));
    // The resolved values are used only as a pair; with one missing, both saved values stay. A
    // host key alias takes the place of the host name.
    if (resolved.user && resolved.hostname) {
        user = *resolved.user;
        name = resolved.hostKeyAlias.value_or(*resolved.hostname);
    }
    // ssh shortens the user to 30 bytes and the host to 128 in its prompts.
    const std::string target = ascii_lower(user.substr(0, 30) + "@" + name.substr(0, 128));
    if (asked == target + "'s password: ") return true;
    return asked.starts_with("(" + target + ") ");
}

std::optional<std::string> answer_askpass(const HostStore& store, const std::string& account, std::string_view prompt) {
    // The store's own lookup: a host's own id wins over another host's merged id.
    std::optional<Host> found = host_store_get(store, account);
    if (!found || found->targetUnconfirmed || found->authMethod != "password") return std::nullopt;
    // The prompt is judged before the keychain is read, so one that doesn't fit never brings the
    // password into memory.
    if (!askpass_prompt_matches(*found, resolve_ssh_target(*found), prompt)) return std::nullopt;
    if (!is_valid_id(account)) return std::nullopt;
    auto value = keychain_read(kSshPasswordService, account);
    if (!value || !*value) return std::nullopt;
    return **value;
}

bool start_askpass_service_at(const HostStore& store, const std::filesystem::path& socket_path) {
    std::error_code ec;
    // A socket file left by an earlier run would make bind fail with "address in use". A missing
    // file is no error here.
    std::filesystem::remove(socket_path, ec);
    int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = socket_path.string();
    // The error number is passed in as a value, because printing and closing may change errno.
    auto give_up = [&](int error) {
        std::fprintf(stderr, "[askpass] can't listen at %s: %s\n", path.c_str(), os_error_text(error).c_str());
        if (listener >= 0) close(listener);
        return false;
    };
    if (listener < 0) return give_up(errno);
    // Equal length is refused too, as the closing zero needs a byte of its own.
    if (path.size() >= sizeof address.sun_path) return give_up(ENAMETOOLONG);
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    if (bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return give_up(errno);
    if (listen(listener, SOMAXCONN) != 0) return give_up(errno);
    // The folder is private already; the mode keeps the socket so if the folder is opened up.
    chmod(path.c_str(), 0600);
    // The thread runs until the process ends and keeps only a pointer to `store`.
    std::thread(accept_loop, listener, &store).detach();
    return true;
}

void start_askpass_service(StateRegistry& state) {
    write_script();
    // Without a registered host store the script is still written but nothing listens, so it falls
    // back to the terminal.
    if (auto* store = state.try_get<HostStore>()) start_askpass_service_at(*store, askpass_socket_path());
}

}  // namespace caldrow
