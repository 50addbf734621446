#include "ssh/known_hosts_watch.h"

#include <poll.h>
#include <sys/inotify.h>

#include <array>
#include <cerrno>
#include <string_view>

#include "core/events.h"
#include "hosts/ssh_args.h"
#include "support/inotify_events.h"

namespace caldrow {
namespace {

constexpr std::uint32_t kFileEvents = IN_CLOSE_WRITE | IN_MOVED_TO | IN_MOVED_FROM | IN_CREATE | IN_DELETE | IN_DELETE_SELF | IN_MOVE_SELF;
constexpr std::uint32_t kParentEvents = IN_CREATE | IN_MOVED_TO;
// The events of one change arrive together: a burst ends after this long without another.
constexpr int kBurstMillis = 150;

struct Watched {
    int folder = -1;  // the file's folder, once it exists
    int parent = -1;  // its parent, while the folder is missing
};

void watch_folder(int inotify, const std::filesystem::path& file, Watched& watched) {
    if (watched.folder >= 0) return;
    watched.folder = ::inotify_add_watch(inotify, file.parent_path().c_str(), kFileEvents);
    if (watched.folder >= 0) {
        if (watched.parent >= 0) ::inotify_rm_watch(inotify, watched.parent);
        watched.parent = -1;
    } else if (watched.parent < 0) {
        watched.parent = ::inotify_add_watch(inotify, file.parent_path().parent_path().c_str(), kParentEvents);
    }
}

// Reads what inotify has and answers whether the file (or its folder) changed.
bool file_touched(int inotify, const std::filesystem::path& file, Watched& watched) {
    bool touched = false;
    drain_inotify(inotify, [&](const inotify_event& event, std::string_view name) {
        if (event.wd == watched.folder) {
            if (event.mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED)) {
                watched.folder = -1;
                touched = true;
            } else if (name == file.filename().native()) {
                touched = true;
            }
        } else if (event.wd == watched.parent && name == file.parent_path().filename().native()) {
            touched = true;
        }
    });
    watch_folder(inotify, file, watched);
    return touched;
}

}  // namespace

KnownHostsWatch::KnownHostsWatch(std::filesystem::path file, std::function<void()> changed) {
    UniqueFd inotify(::inotify_init1(IN_CLOEXEC | IN_NONBLOCK));
    if (!inotify || file.empty()) return;
    // Watching from before this returns: nothing done to the file afterwards goes unseen.
    Watched watched;
    watch_folder(inotify.get(), file, watched);
    thread_.start([file = std::move(file), changed = std::move(changed), events = std::move(inotify),
                   watched](int stop) mutable {
        bool pending = false;
        for (;;) {
            std::array<pollfd, 2> ready{pollfd{stop, POLLIN, 0}, pollfd{events.get(), POLLIN, 0}};
            const int woke = ::poll(ready.data(), ready.size(), pending ? kBurstMillis : -1);
            if (woke < 0 && errno == EINTR) continue;
            if (woke < 0 || ready[0].revents != 0) return;
            if (woke == 0) {
                pending = false;
                changed();
                continue;
            }
            if (file_touched(events.get(), file, watched)) pending = true;
        }
    });
}

KnownHostsWatch::~KnownHostsWatch() = default;

void start_known_hosts_watch(Emitter& events) {
    // For the app's life: the thread may still be told of a change while the app ends.
    static auto* watch = new KnownHostsWatch(known_hosts_file(), [&events] { events.emit("known-hosts-changed", nullptr); });
    (void)watch;
}

}  // namespace caldrow
