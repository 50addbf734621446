#include "core/trusted_clock.h"

#include <time.h>

#include <charconv>
#include <cstdlib>
#include <mutex>

#include <nlohmann/json.hpp>

#include "core/atomic_write.h"
#include "core/data_dir.h"
#include "core/data_file.h"
#include "support/json_read.h"
#include "support/read_file.h"
#include "support/strict_json.h"
#include "support/text.h"
#include "support/timestamp.h"

namespace caldrow {
namespace fs = std::filesystem;
namespace {

constexpr const char* kMarkFile = "clock-mark";

// The time the mark proves has come at least: the mark's wall time and the uptime since it, or,
// in a later boot, the whole of this boot's uptime.
std::optional<std::int64_t> proven_time(const ClockMark& mark, const ClockReading& reading) {
    if (!mark.wall) return std::nullopt;
    const bool same_boot = !mark.boot.empty() && mark.boot == reading.boot;
    const std::int64_t passed = same_boot ? std::max<std::int64_t>(0, reading.uptime - mark.uptime)
                                          : std::max<std::int64_t>(0, reading.uptime);
    return *mark.wall + passed;
}

ClockMark trusting(const ClockReading& reading, std::int64_t wall) {
    return ClockMark{wall, reading.boot, reading.uptime, std::nullopt, 0, std::nullopt, 0};
}

std::optional<ClockMark> parse_mark(std::string_view text) {
    auto parsed = parse_strict(text);
    if (!parsed) return std::nullopt;
    ClockMark mark;
    auto reason = FieldReader(*parsed, "struct ClockMark")
                      .required("wall", mark.wall)
                      .required("boot", mark.boot)
                      .required("uptime", mark.uptime)
                      .optional("leapSince", mark.leap_since)
                      .optional("leapOffset", mark.leap_offset)
                      .optional("beforeLeap", mark.before_leap)
                      .optional("beforeLeapUptime", mark.before_leap_uptime)
                      .reason();
    if (reason) return std::nullopt;
    return mark;
}

std::string mark_text(const ClockMark& mark) {
    Json out = Json::object();
    out["wall"] = mark.wall ? Json(*mark.wall) : Json(nullptr);
    out["boot"] = mark.boot;
    out["uptime"] = mark.uptime;
    if (mark.leap_since) {
        out["leapSince"] = *mark.leap_since;
        out["leapOffset"] = mark.leap_offset;
    }
    if (mark.before_leap) {
        out["beforeLeap"] = *mark.before_leap;
        out["beforeLeapUptime"] = mark.before_leap_uptime;
    }
    return out.dump();
}

// Milliseconds of the first number of /proc/uptime ("12345.67 54321.00").
std::optional<std::int64_t> proc_uptime() {
    auto text = read_file("/proc/uptime");
    if (!text) return std::nullopt;
    std::int64_t seconds = 0;
    const char* end = text->data() + text->size();
    auto [at, error] = std::from_chars(text->data(), end, seconds);
    if (error != std::errc() || seconds < 0) return std::nullopt;
    std::int64_t hundredths = 0;
    if (at != end && *at == '.') {
        const char* digits = at + 1;
        auto [after, fraction_error] = std::from_chars(digits, end, hundredths);
        if (fraction_error != std::errc() || after - digits != 2) hundredths = 0;
    }
    return seconds * 1000 + hundredths * 10;
}

std::mutex mark_mutex;

}  // namespace

ClockJudgement judge_clock(const std::optional<ClockMark>& mark, const ClockReading& reading) {
    const ClockMark held = mark.value_or(ClockMark{});
    const auto proven = proven_time(held, reading);
    // What was proven before a leap the mark followed in this boot, carried on by every mark of it.
    const bool same_boot = !held.boot.empty() && held.boot == reading.boot;
    const std::optional<std::int64_t> before =
        same_boot && held.before_leap
            ? std::optional(*held.before_leap + std::max<std::int64_t>(0, reading.uptime - held.before_leap_uptime))
            : std::nullopt;
    const auto keeping_before = [&](ClockMark next) {
        next.before_leap = before;
        next.before_leap_uptime = before ? reading.uptime : 0;
        return next;
    };

    if (proven && before && reading.wall < *proven - kClockTolerance && reading.wall + kClockTolerance >= *before) {
        // The clock stepped back from the leap to where it stood before it, or on from there: the
        // leap was wrong, and stamps come back with the clock.
        const std::int64_t stamp = std::max(reading.wall, *before);
        return {{reading.wall, stamp}, trusting(reading, stamp)};
    }
    const std::int64_t stamp = std::max(reading.wall, proven.value_or(reading.wall));
    if (proven && reading.wall <= *proven + kClockTolerance) {
        // A clock behind the mark expires by its own reading (less), and leaves the mark where it
        // was proven: stamps never go back.
        return {{reading.wall, stamp}, keeping_before(trusting(reading, stamp))};
    }

    // A leap: the clock stands further ahead than the mark can prove.
    const std::int64_t offset = reading.wall - reading.uptime;
    const bool same_leap = held.leap_since && same_boot && std::abs(offset - held.leap_offset) <= kClockTolerance;
    if (same_leap && reading.uptime - *held.leap_since >= kLeapConfirmation) {
        ClockMark next = trusting(reading, reading.wall);
        // After leaps one upon another, the way back is to before the first.
        next.before_leap = before ? before : proven;
        next.before_leap_uptime = next.before_leap ? reading.uptime : 0;
        return {{reading.wall, stamp}, next};
    }
    ClockMark next{proven, reading.boot, reading.uptime, reading.uptime, offset};
    if (same_leap) {
        next.leap_since = held.leap_since;
        next.leap_offset = held.leap_offset;
    }
    return {{proven, stamp}, keeping_before(next)};
}

ClockReading read_clock() {
    ClockReading reading;
    reading.wall = now_millis();
    if (auto boot = read_file("/proc/sys/kernel/random/boot_id")) reading.boot = std::string(trim_unicode(*boot));
    if (auto uptime = proc_uptime()) {
        reading.uptime = *uptime;
    } else {
        timespec since_boot{};
        ::clock_gettime(CLOCK_BOOTTIME, &since_boot);
        reading.uptime = static_cast<std::int64_t>(since_boot.tv_sec) * 1000 + since_boot.tv_nsec / 1'000'000;
        // An uptime of our own reading can't be told from a faked one: no boot to compare with.
        reading.boot.clear();
    }
    return reading;
}

ClockNow clock_now() { return clock_now(read_clock()); }

ClockNow clock_now(const ClockReading& reading) {
    std::lock_guard lock(mark_mutex);
    const fs::path file = app_data_dir() / kMarkFile;
    std::optional<ClockMark> mark;
    if (auto text = read_remade_data_file(file)) mark = parse_mark(*text);
    const ClockJudgement judged = judge_clock(mark, reading);
    // A mark that can't be written leaves the old one: the next reading is judged as strictly.
    if (!mark || !(*mark == judged.mark)) (void)write_file_atomic(file, mark_text(judged.mark), 0600);
    return judged.now;
}

bool older_than(std::optional<std::int64_t> trusted, std::int64_t since, std::int64_t age) {
    return trusted && since <= *trusted - age;
}

bool past_age(std::optional<std::int64_t> trusted, std::int64_t since, std::int64_t age) {
    return trusted && since < *trusted - age;
}

}  // namespace caldrow
