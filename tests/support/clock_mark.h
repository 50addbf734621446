#pragma once
// The data folder's clock mark as a program that ran a moment ago would have left it.

#include <cstdint>

namespace caldrow::testing {

// Writes "clock-mark" in the data folder: this boot, this uptime, and the wall clock `ahead` ms
// earlier than it reads now. With `ahead` 0 the clock is trusted as it stands; with more, the
// clock seems to have leapt that far since the program last ran.
void leave_clock_mark(std::int64_t ahead = 0);

}  // namespace caldrow::testing
