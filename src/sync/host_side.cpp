/*
 * Keeps one maker function for the whole process; make_host_side calls it, or answers null while
 * none is installed.
 */
#include "sync/host_side.h"

#include <atomic>

namespace caldrow {
namespace {

std::atomic<HostSideMaker> host_side_maker{nullptr};

}  // namespace

void install_host_side_maker(HostSideMaker maker) { host_side_maker.store(maker); }

std::unique_ptr<SyncHostSide> make_host_side(SyncMachine& machine) {
    if (auto maker = host_side_maker.load()) return maker(machine);
    return nullptr;
}

}  // namespace caldrow
