#pragma once
// How often the window loads its page again after the page's web process died. A page that
// crashes as it loads would otherwise loop: after a few loads in a minute the window stops and
// says so, and tries once more when the minute is up (or when the user asks to).

#include <chrono>
#include <cstddef>
#include <deque>
#include <optional>

namespace caldrow {

class PageCrashes {
public:
    using Clock = std::chrono::steady_clock;

    static constexpr std::size_t kLoadsPerWindow = 3;
    static constexpr Clock::duration kWindow = std::chrono::minutes(1);

    // The page's process died at `now`: answers nothing when the page is to be loaded again at
    // once (the load is counted), else how long to wait before the next load.
    std::optional<Clock::duration> crashed(Clock::time_point now);
    // The page is loaded again after a wait or because the user asked: counted, never refused.
    void loading(Clock::time_point now);

private:
    void forget_before(Clock::time_point now);

    std::deque<Clock::time_point> loads_;  // the loads after a crash within the window, oldest first
};

}  // namespace caldrow
