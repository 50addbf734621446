/*
 * Runs an sshd child from a configuration written into a temporary folder, using accounts and keys
 * prepared beforehand in a fixed folder. The constructor picks the port once, and each start
 * rewrites the configuration, forks, and returns only when the port accepts connections. Swapping
 * the host key is a stop followed by a start with the other key, so the port, the folder and the
 * log carry over. The key in use is remembered, because the known-hosts line is built from its
 * public half.
 */
#include "support/test_sshd.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace caldrow::testing {
namespace {

const std::filesystem::path kDir = "/var/lib/caldrow-test-ssh";

// A file that can't be opened reads as empty text.
std::string read_all(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// A refused connection means that nothing listens yet; a successful one is closed at once without
// any SSH exchange.
bool port_open(int port) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool open = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    close(fd);
    return open;
}

}  // namespace

// Binding with port 0 lets the kernel choose, and getsockname then writes the chosen number back
// into address.
int free_loopback_port() {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        throw std::runtime_error("no free port");
    close(fd);
    return ntohs(address.sin_port);
}

TestSshd::TestSshd(const std::string& extra_config) : extra_config_(extra_config) {
    if (!std::filesystem::exists(kDir / "password") || !std::filesystem::exists(kDir / "authorized_keys")) {
        throw std::runtime_error("the test account is missing: run scripts/setup-test-ssh as root");
    }
    password_ = read_all(kDir / "password");
    while (!password_.empty() && password_.back() == '\n') password_.pop_back();

    char pattern[] = "/tmp/caldrow-sshd-XXXXXX";
    if (!mkdtemp(pattern)) throw std::runtime_error("mkdtemp failed");
    folder_ = pattern;
    port_ = free_loopback_port();
    start(kDir / "host_ed25519");
}

void TestSshd::start(const std::filesystem::path& host_key) {
    host_key_ = host_key;
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // the fork. The extra text comes last because a Match block runs to the next Match or the end
    // of the file. For most keywords sshd keeps the first value it reads, so extra lines don't
    // override those above.
    std::ofstream(folder_ / "sshd_config") << "Port " << port_ << "\n"
                                           << "ListenAddress 127.0.0.1\n"
                                           << "HostKey " << host_key.string() << "\n"
                                           << "PidFile none\n"
                                           << "UsePAM no\n"
                                           << "PasswordAuthentication yes\n"
                                           << "KbdInteractiveAuthentication no\n"
                                           << "PubkeyAuthentication yes\n"
                                           << "AuthorizedKeysFile " << (kDir / "authorized_keys").string() << "\n"
                                           << "StrictModes no\n"
                                           << "PermitRootLogin no\n"
                                           << "AllowUsers " << user() << " " << shell_user() << "\n"
                                           << "Subsystem sftp internal-sftp\n"
                                           << "AllowTcpForwarding yes\n"
                                           << "MaxStartups 50\n"
                                           << extra_config_;
    const std::string config = (folder_ / "sshd_config").string();
    const std::string log = (folder_ / "sshd.log").string();
    pid_ = fork();
    if (pid_ < 0) throw std::runtime_error("can't start sshd");
    if (pid_ == 0) {
        // Dies with the test program, even when that crashes.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        int null = open("/dev/null", O_RDWR);
        // Append mode keeps the earlier log when the server restarts. The -e option below sends
        // sshd's log to standard error, which is this file.
        int out = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        dup2(null, 0);
        dup2(null, 1);
        dup2(out, 2);
        // With -D sshd stays in the foreground, so pid_ is the server itself. It is started by
        // absolute path because sshd re-executes itself and refuses a relative one.
        execl("/usr/sbin/sshd", "/usr/sbin/sshd", "-D", "-e", "-f", config.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    // Waits about 5 seconds at most, 200 times 25 ms. A failed exec also ends here, as a port that
    // doesn't open, and the log goes into the error.
    for (int attempt = 0; attempt < 200 && !port_open(port_); ++attempt)
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    if (!port_open(port_)) throw std::runtime_error("sshd didn't start: " + read_all(folder_ / "sshd.log"));
}

void TestSshd::stop() {
    // Makes stop harmless when no server runs, as when the destructor follows a stop whose restart
    // failed to fork.
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
}

void TestSshd::swap_host_key() {
    const auto other = folder_ / "host_ed25519";
    // The second key is made on the first swap and reused afterwards.
    if (!std::filesystem::exists(other)) {
        const std::string make = "/usr/bin/ssh-keygen -q -t ed25519 -N '' -C caldrow-test-other -f " + other.string();
        if (std::system(make.c_str()) != 0) throw std::runtime_error("can't make a second host key");
    }
    // The old server must be gone first, since the new one binds the same port.
    stop();
    start(host_key_ == other ? kDir / "host_ed25519" : other);
}

std::string TestSshd::log() const { return read_all(folder_ / "sshd.log"); }

std::string TestSshd::known_hosts_line(const std::string& name) const {
    std::string key = read_all(host_key_.string() + ".pub");
    // Cuts the key's comment and the newline after it, leaving the type and the key data. Without
    // that marker, find returns npos and the whole text stays.
    key = key.substr(0, key.find(" caldrow-test-"));
    return "[" + name + "]:" + std::to_string(port_) + " " + key + "\n";
}

// Reads the usual key from the fixed folder, so a swap doesn't change the result.
std::string TestSshd::fingerprint() {
    FILE* pipe = popen(("/usr/bin/ssh-keygen -lf " + (kDir / "host_ed25519.pub").string()).c_str(), "r");
    if (!pipe) throw std::runtime_error("can't run ssh-keygen");
    char line[512] = {};
    const bool read = fgets(line, sizeof line, pipe) != nullptr;
    pclose(pipe);
    // "256 SHA256:… caldrow-test-host (ED25519)"
    std::string text = read ? line : "";
    const auto start = text.find("SHA256:");
    if (start == std::string::npos) throw std::runtime_error("no fingerprint from ssh-keygen: " + text);
    // In "256 SHA256:abc name" the start is 4 and the next space is at 14, so 10 characters are
    // taken.
    return text.substr(start, text.find(' ', start) - start);
}

TestSshd::~TestSshd() {
    // The server stops before its folder, with the configuration and log, is removed.
    stop();
    std::error_code ec;
    std::filesystem::remove_all(folder_, ec);
}

}  // namespace caldrow::testing
