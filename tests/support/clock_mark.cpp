/*
 * Writes the mark from a single clock reading, moving only the wall time: a wall of 10000 with
 * `ahead` 3000 is stored as 7000, beside the unchanged boot and uptime.
 */
#include "support/clock_mark.h"

#include <filesystem>

#include <fmt/core.h>

#include "core/atomic_write.h"
#include "core/data_dir.h"
#include "core/trusted_clock.h"

namespace caldrow::testing {

void leave_clock_mark(std::int64_t ahead) {
    const ClockReading now = read_clock();
    std::filesystem::create_directories(app_data_dir());
    (void)write_file_atomic(app_data_dir() / "clock-mark",
                            fmt::format(R"({{"wall":{},"boot":"{}","uptime":{}}})", now.wall - ahead, now.boot, now.uptime),
                            0600);
}

}  // namespace caldrow::testing
