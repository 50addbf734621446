#include "forward/loopback_ports.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include <fmt/core.h>

#include "proc/unique_fd.h"

namespace caldrow {
namespace {

// Binds and lets go at once (never listening, so nothing lingers): only EADDRINUSE counts.
bool in_use(int family, const sockaddr* address, socklen_t length) {
    UniqueFd fd(::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (fd.get() < 0) return false;
    if (family == AF_INET6) {
        int on = 1;
        ::setsockopt(fd.get(), IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
    }
    // errno is read before `fd` closes its socket on return, since closing could change it. Other
    // bind errors, such as an address the machine lacks, give false.
    return ::bind(fd.get(), address, length) != 0 && errno == EADDRINUSE;
}

}  // namespace

std::string loopback_ports_in_use(std::uint16_t port) {
    if (port == 0) return {};
    std::string lines;
    sockaddr_in v4{};
    v4.sin_family = AF_INET;
    v4.sin_port = htons(port);
    v4.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (in_use(AF_INET, reinterpret_cast<const sockaddr*>(&v4), sizeof v4))
        lines += fmt::format("bind [127.0.0.1]:{}: Address already in use\n", port);
    sockaddr_in6 v6{};
    v6.sin6_family = AF_INET6;
    v6.sin6_port = htons(port);
    v6.sin6_addr = in6addr_loopback;
    if (in_use(AF_INET6, reinterpret_cast<const sockaddr*>(&v6), sizeof v6))
        lines += fmt::format("bind [::1]:{}: Address already in use\n", port);
    return lines;
}

}  // namespace caldrow
