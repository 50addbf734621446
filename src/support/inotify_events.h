#pragma once
// Reading what an inotify descriptor holds, event by event.

#include <sys/inotify.h>

#include <functional>
#include <string_view>

namespace caldrow {

// Reads every event waiting on the non-blocking inotify descriptor `fd` and hands each to
// `visit` with the name it carries (empty for an event of the watched folder itself).
void drain_inotify(int fd, const std::function<void(const inotify_event&, std::string_view name)>& visit);

}  // namespace caldrow
