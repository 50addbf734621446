#pragma once
// Which of localhost's two addresses another program already holds a port on, found before a
// forward's ssh tries to listen there. ssh words a taken address only when it was the last it
// tried (the others it passes over in silence), so what it says depends on the resolver's order
// of ::1 and 127.0.0.1.

#include <cstdint>
#include <string>

namespace caldrow {

// ssh's own lines ("bind [127.0.0.1]:8080: Address already in use") for each loopback address
// that can't be bound on `port` because it is in use; empty when both are free, for port 0 (ssh
// picks one) and where the machine lacks the address.
std::string loopback_ports_in_use(std::uint16_t port);

}  // namespace caldrow
