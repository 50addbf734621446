#pragma once
// Tells when the known-hosts file ssh keeps changes under the program's feet: a key accepted in
// a terminal's ssh, or one forgotten with ssh-keygen -R. The page then checks its hosts again
// rather than going on about a key the user has just dealt with.

#include <filesystem>
#include <functional>

#include "proc/stoppable_thread.h"

namespace caldrow {

class Emitter;

// Watches `file` on a thread of its own while it lives (through its folder, made meanwhile if
// missing at first); `changed` runs on that thread once per burst of changes (ssh-keygen writes
// a copy and moves it over the file).
class KnownHostsWatch {
public:
    KnownHostsWatch(std::filesystem::path file, std::function<void()> changed);
    ~KnownHostsWatch();
    KnownHostsWatch(const KnownHostsWatch&) = delete;
    KnownHostsWatch& operator=(const KnownHostsWatch&) = delete;

private:
    StoppableThread thread_;
};

// The app's watch of known_hosts_file(), for its life: "known-hosts-changed" to the page.
void start_known_hosts_watch(Emitter& events);

}  // namespace caldrow
