#pragma once
// The live sync connection's managed state: the live flag shared with the commands, and the
// way in to the "sync-stream" thread.

#include <atomic>
#include <functional>
#include <mutex>

#include "sync_stream/messages.h"

namespace caldrow {

struct SyncStream {
    std::atomic<bool> live{false};
    std::mutex mutex;
    std::function<void(StreamMsg)> sender;  // guarded by mutex; none until the thread runs
};

}  // namespace caldrow
