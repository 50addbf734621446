#pragma once
// The host side of a sync pass: present only while host sync is on on this machine.

#include <cstdint>
#include <optional>
#include <set>
#include <string>

#include "sync/feed.h"

namespace caldrow {

class HostStore;

struct HostSyncSide {
    HostStore& store;
    KeyDirectory keys;
    std::string device;

    bool full_pull = false;             // the pull re-reads the whole feed for the hosts
    std::set<std::string> pending;      // host changes not yet accepted by the service
    std::int32_t pushed = 0;
    std::uint64_t applied = 0;
    std::optional<std::string> error;   // the last push failure
    bool hosts_changed = false;
    bool groups_changed = false;
    bool forwards_changed = false;
};

}  // namespace caldrow
