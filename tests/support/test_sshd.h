#pragma once
// A real OpenSSH server on a free loopback port for tests, with the test accounts that
// scripts/setup-test-ssh makes (the test run calls it first): user() signs in by password or
// key and has no shell; shell_user() signs in by key and has /bin/sh. SFTP is served in-process,
// TCP forwarding allowed. Its host key stays the same between runs, so the client's
// known-hosts entries never conflict — until a test swaps it.

#include <sys/types.h>

#include <filesystem>
#include <string>

namespace caldrow::testing {

class TestSshd {
public:
    // `extra_config` is appended to the server's configuration (Match blocks and the like).
    explicit TestSshd(const std::string& extra_config = "");
    ~TestSshd();
    TestSshd(const TestSshd&) = delete;
    TestSshd& operator=(const TestSshd&) = delete;

    int port() const { return port_; }
    static std::string user() { return "caldrow-ssh-test"; }
    static std::string shell_user() { return "caldrow-ssh-shell"; }
    static std::filesystem::path shell_home() { return "/home/caldrow-ssh-shell"; }
    std::string password() const { return password_; }
    // What the server has logged so far: every sign-in attempt is in it.
    std::string log() const;
    // The known-hosts line of its current host key under `name` and the port, as ssh writes it
    // when the user accepts the key.
    std::string known_hosts_line(const std::string& name = "127.0.0.1") const;
    // Restarts the server on the same port with a host key of its own, made for this server, as
    // after a reinstall (or in front of an impostor); a second call goes back to the usual key.
    void swap_host_key();
    // The host key's fingerprint as ssh shows it ("SHA256:…").
    static std::string fingerprint();
    // The private key that signs in as user().
    static std::filesystem::path client_key() { return "/var/lib/caldrow-test-ssh/client_ed25519"; }

private:
    void start(const std::filesystem::path& host_key);
    void stop();

    std::string extra_config_;
    std::filesystem::path host_key_;
    std::filesystem::path folder_;
    pid_t pid_ = -1;
    int port_ = 0;
    std::string password_;
};

// A free TCP port on 127.0.0.1 (bound and released).
int free_loopback_port();

}  // namespace caldrow::testing
