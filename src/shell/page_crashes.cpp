#include "shell/page_crashes.h"

namespace caldrow {

std::optional<PageCrashes::Clock::duration> PageCrashes::crashed(Clock::time_point now) {
    forget_before(now);
    if (loads_.size() < kLoadsPerWindow) {
        loads_.push_back(now);
        return std::nullopt;
    }
    // Once the oldest load in the window has left it, another one fits.
    return loads_[loads_.size() - kLoadsPerWindow] + kWindow - now;
}

void PageCrashes::loading(Clock::time_point now) {
    forget_before(now);
    loads_.push_back(now);
}

void PageCrashes::forget_before(Clock::time_point now) {
    while (!loads_.empty() && now - loads_.front() >= kWindow) loads_.pop_front();
}

}  // namespace caldrow
