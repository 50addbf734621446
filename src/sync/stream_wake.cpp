/*
 * Keeps one process-wide waker in an atomic pointer, so installing and waking may happen on
 * different threads.
 */
#include "sync/stream_wake.h"

#include <atomic>

namespace caldrow {
namespace {

std::atomic<StreamWaker> stream_waker{nullptr};

}  // namespace

void install_stream_waker(StreamWaker waker) { stream_waker.store(waker); }

void wake_stream(StateRegistry& state) {
    if (auto waker = stream_waker.load()) waker(state);
}

}  // namespace caldrow
