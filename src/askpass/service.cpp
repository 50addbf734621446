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
#include <deque>
#include <fstream>
#include <map>
#include <mutex>
#include <thread>

#include "creds/passwords.h"
#include "hosts/store.h"
#include "keychain/keychain.h"
#include "core/atomic_write.h"
#include "core/data_dir.h"
#include "core/state.h"
#include "pty/askpass_registry.h"
#include "support/ascii_case.h"
#include "support/ids.h"
#include "support/read_file.h"
#include "support/text.h"
#include "support/uuid.h"

namespace caldrow {
namespace {

constexpr std::size_t kMaxRequest = 4096;
constexpr int kMaxAncestry = 16;
constexpr std::size_t kMaxTokens = 256;

// Tokens handed out with command lines, each good for one answer.
struct Tokens {
    std::mutex mutex;
    std::map<std::string, std::string> account_of;
    std::deque<std::string> order;
};

Tokens& tokens() {
    static Tokens instance;
    return instance;
}

std::string issue_token(const std::string& account) {
    auto& t = tokens();
    std::string token = uuid_v4_simple() + uuid_v4_simple();
    std::lock_guard hold(t.mutex);
    t.account_of[token] = account;
    t.order.push_back(token);
    while (t.order.size() > kMaxTokens) {
        t.account_of.erase(t.order.front());
        t.order.pop_front();
    }
    return token;
}

bool token_is_for(const std::string& token, const std::string& account) {
    auto& t = tokens();
    std::lock_guard hold(t.mutex);
    auto it = t.account_of.find(token);
    return it != t.account_of.end() && it->second == account;
}

void spend_token(const std::string& token) {
    auto& t = tokens();
    std::lock_guard hold(t.mutex);
    t.account_of.erase(token);
    std::erase(t.order, token);
}

// The user ssh signs in as when the host names none: the local login name.
std::string local_user_name() {
    if (const passwd* pw = getpwuid(getuid())) return pw->pw_name;
    return {};
}

std::vector<std::string> jump_host_names(const Host& host) {
    std::vector<std::string> names;
    if (!host.jumpHost) return names;
    std::string_view rest = *host.jumpHost;
    while (true) {
        auto comma = rest.find(',');
        std::string_view piece = trim_unicode(rest.substr(0, comma));
        if (auto at = piece.rfind('@'); at != std::string_view::npos) piece = piece.substr(at + 1);
        if (piece.starts_with('[')) piece = piece.substr(1, piece.find(']') == std::string_view::npos ? std::string_view::npos : piece.find(']') - 1);
        else piece = piece.substr(0, piece.find(':'));
        if (!piece.empty()) names.push_back(ascii_lower(piece));
        if (comma == std::string_view::npos) break;
        rest = rest.substr(comma + 1);
    }
    return names;
}

std::optional<pid_t> parent_of(pid_t pid) {
    auto stat = read_file("/proc/" + std::to_string(pid) + "/stat");
    if (!stat) return std::nullopt;
    // "pid (comm) state ppid …": comm may hold spaces and parentheses, so read after the last ")".
    auto close = stat->rfind(')');
    if (close == std::string::npos) return std::nullopt;
    int ppid = 0;
    char state = 0;
    if (std::sscanf(stat->c_str() + close + 1, " %c %d", &state, &ppid) != 2) return std::nullopt;
    return ppid;
}

bool runs_ssh(pid_t pid) {
    std::error_code ec;
    auto exe = std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec);
    if (ec) return false;
    auto ssh = std::filesystem::canonical("/usr/bin/ssh", ec);
    return !ec && exe == ssh;
}

// Whether `peer` is, or descends from, an ssh that a terminal registered for `account`.
bool peer_is_registered_ssh(pid_t peer, const std::string& account) {
    pid_t pid = peer;
    for (int step = 0; step < kMaxAncestry; ++step) {
        if (askpass_account_of(static_cast<std::uint32_t>(pid)) == account) return runs_ssh(pid);
        auto parent = parent_of(pid);
        if (!parent || *parent <= 1 || *parent == pid) return false;
        pid = *parent;
    }
    return false;
}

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
        if (n <= 0) break;
        buffer.append(chunk, static_cast<std::size_t>(n));
    }
    return buffer;
}

void write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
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
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 || peer.pid < 1 || peer.uid != getuid()) return;
    std::string request = read_request(fd);
    if (!is_valid_utf8(request)) return;
    auto first = request.find('\n');
    if (first == std::string::npos) return;
    auto second = request.find('\n', first + 1);
    if (second == std::string::npos) return;
    auto third = request.find('\n', second + 1);
    std::string account(trim_unicode(std::string_view(request).substr(0, first)));
    std::string prompt = request.substr(first + 1, second - first - 1);
    std::string token = request.substr(second + 1, third == std::string::npos ? std::string::npos : third - second - 1);
    if (!is_valid_id(account) || !token_is_for(token, account)) return;
    if (!peer_is_registered_ssh(peer.pid, account)) return;
    auto password = answer_askpass(store, account, prompt);
    if (!password) return;
    spend_token(token);
    write_all(fd, *password + "\n");
}

void accept_loop(int listener, const HostStore* store) {
    for (;;) {
        int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        std::thread([fd, store] {
            serve_askpass(fd, *store);
            close(fd);
        }).detach();
    }
}

// A folder only we can enter: $XDG_RUNTIME_DIR, else "caldrow-<uid>" in the temporary folder;
// nothing when that name is taken by something that isn't ours and private.
std::optional<std::filesystem::path> private_runtime_folder() {
    auto is_private = [](const std::filesystem::path& dir) {
        struct stat info{};
        return lstat(dir.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == getuid() &&
               (info.st_mode & 077) == 0;
    };
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime && is_private(runtime)) return runtime;
    const char* tmp = std::getenv("TMPDIR");
    std::filesystem::path dir = std::filesystem::path(tmp && *tmp ? tmp : "/tmp") / ("caldrow-" + std::to_string(getuid()));
    mkdir(dir.c_str(), 0700);
    if (!is_private(dir)) return std::nullopt;
    return dir;
}

void write_script() {
    std::error_code ec;
    std::filesystem::create_directories(app_data_dir(), ec);
    const auto path = askpass_script_path();
    auto current = read_file(path);
    if (current && *current == askpass_script_text()) {
        chmod(path.c_str(), 0700);
        return;
    }
    (void)write_file_atomic(path, askpass_script_text(), 0700);
}

}  // namespace

std::filesystem::path askpass_script_path() { return app_data_dir() / "caldrow-askpass.sh"; }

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
{ : >/dev/tty; } 2>/dev/null || exit 1
printf '%s' "$1" >/dev/tty
hidden=
case "$1" in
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
    if (in_data.string().size() < 100) return in_data;
    auto folder = private_runtime_folder();
    // With no private folder the long path stays, and listening on it fails with its reason.
    if (!folder) return in_data;
    return *folder / ("caldrow-askpass-" + std::to_string(getuid()) + ".sock");
}

std::vector<std::string> askpass_env_argv(const std::string& account) {
    return {"/usr/bin/env",
            "SSH_ASKPASS=" + path_text(askpass_script_path()),
            "SSH_ASKPASS_REQUIRE=force",
            "CALDROW_ASKPASS_ACCOUNT=" + account,
            "CALDROW_ASKPASS_SOCKET=" + path_text(askpass_socket_path()),
            "CALDROW_ASKPASS_TOKEN=" + issue_token(account)};
}

bool askpass_prompt_matches(const Host& host, std::string_view prompt) {
    const std::string asked = ascii_lower(prompt);
    if (asked.find("password") == std::string::npos) return false;
    for (const auto& jump : jump_host_names(host))
        if (asked.find("@" + jump) != std::string::npos) return false;
    std::string user(trim_unicode(host.username));
    if (user.empty() || user.starts_with('-')) user = local_user_name();
    // ssh shortens the user to 30 bytes and the host to 128 in its prompts.
    const std::string target = ascii_lower(user.substr(0, 30) + "@" + std::string(trim_unicode(host.hostname)).substr(0, 128));
    if (asked == target + "'s password: ") return true;
    return asked.starts_with("(" + target + ") ");
}

std::optional<std::string> answer_askpass(const HostStore& store, const std::string& account, std::string_view prompt) {
    // The store's own lookup: a host's own id wins over another host's merged id.
    std::optional<Host> found = host_store_get(store, account);
    if (!found || found->targetUnconfirmed || found->authMethod != "password") return std::nullopt;
    if (!askpass_prompt_matches(*found, prompt)) return std::nullopt;
    if (!is_valid_id(account)) return std::nullopt;
    auto value = keychain_read(kSshPasswordService, account);
    if (!value || !*value) return std::nullopt;
    return **value;
}

bool start_askpass_service_at(const HostStore& store, const std::filesystem::path& socket_path) {
    std::error_code ec;
    std::filesystem::remove(socket_path, ec);
    int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = socket_path.string();
    auto give_up = [&](int error) {
        std::fprintf(stderr, "[askpass] can't listen at %s: %s\n", path.c_str(), os_error_text(error).c_str());
        if (listener >= 0) close(listener);
        return false;
    };
    if (listener < 0) return give_up(errno);
    if (path.size() >= sizeof address.sun_path) return give_up(ENAMETOOLONG);
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    if (bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return give_up(errno);
    if (listen(listener, SOMAXCONN) != 0) return give_up(errno);
    // The folder is private already; the mode keeps the socket so if the folder is opened up.
    chmod(path.c_str(), 0600);
    std::thread(accept_loop, listener, &store).detach();
    return true;
}

void start_askpass_service(StateRegistry& state) {
    write_script();
    if (auto* store = state.try_get<HostStore>()) start_askpass_service_at(*store, askpass_socket_path());
}

}  // namespace caldrow
