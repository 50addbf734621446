#pragma once
// The wall clock as far as the data folder can vouch for it, for everything that destroys data
// once it is old enough. A machine whose clock stands weeks ahead (before NTP corrects it, a dead
// clock battery, a wrong date typed in) would otherwise delete at one start what a correct clock
// keeps for weeks. So the data folder keeps a mark, "clock-mark": the newest wall time it
// trusted, with the boot and the time since boot it was read at. The time since boot is the
// kernel's own count, which no setting of the date moves; it proves how much time has passed
// since the mark, at least.
//
// A reading no later than the mark plus that proven time (and a small tolerance) is trusted as
// it stands; one behind it too, since it expires less, never more. A reading beyond it, a leap,
// is trusted only up to the proven time, until the clock has held the same leap for a while in
// one boot without being corrected: then it was real (the machine was off, or the program not
// running) and the mark follows it. Without a mark (the first start) nothing is trusted until
// the clock has held for that while.
//
// A leap that held can still have been wrong (a clock a year ahead for an afternoon). So the mark
// keeps what was proven when it followed a leap, for as long as that boot lasts: when the clock
// then steps back to it or past it, the leap is taken back and stamps come back with the clock.
// A clock that steps back further, behind what was proven before the leap, is behind: it expires
// by its reading and stamps by the mark, as ever.

#include <cstdint>
#include <optional>
#include <string>

namespace caldrow {

// What a reading may run ahead of the proven time without counting as a leap.
inline constexpr std::int64_t kClockTolerance = 10 * 60'000;
// How long a leap must hold in one boot before it is trusted.
inline constexpr std::int64_t kLeapConfirmation = 10 * 60'000;

struct ClockReading {
    std::int64_t wall = 0;    // ms since the epoch
    std::string boot;         // the kernel's boot id; empty when unknown
    std::int64_t uptime = 0;  // ms since that boot, time asleep included
};

struct ClockMark {
    std::optional<std::int64_t> wall;  // none until a reading was trusted
    std::string boot;
    std::int64_t uptime = 0;
    // A leap waiting to be trusted: since when (uptime of the mark's boot) the clock has stood at
    // this offset from the uptime.
    std::optional<std::int64_t> leap_since;
    std::int64_t leap_offset = 0;
    // What was proven when the mark followed a leap in its boot (the wall time, at that uptime):
    // a step back to it takes the leap back.
    std::optional<std::int64_t> before_leap;
    std::int64_t before_leap_uptime = 0;

    bool operator==(const ClockMark&) const = default;
};

// What a reading is good for.
struct ClockNow {
    // The time to expire by; none: nothing may expire by this reading.
    std::optional<std::int64_t> trusted;
    // The time to stamp what is made now (a deletion) with: the reading, but never earlier than
    // the mark proves, so a clock running behind can't make something look old.
    std::int64_t stamp = 0;
};

struct ClockJudgement {
    ClockNow now;
    ClockMark mark;  // the mark to keep
};

// The judgement of one reading against the mark (none when there is none yet).
ClockJudgement judge_clock(const std::optional<ClockMark>& mark, const ClockReading& reading);

// The system's reading: the wall clock, the boot id and the uptime from /proc (which no faked
// clock of the process moves).
ClockReading read_clock();

// The reading judged against "clock-mark" in the data folder, which it updates. Safe to call
// from any thread.
ClockNow clock_now();
ClockNow clock_now(const ClockReading& reading);

// Whether something stamped at `since` is at least `age` old by the trusted time; never without
// one.
bool older_than(std::optional<std::int64_t> trusted, std::int64_t since, std::int64_t age);
// Whether more than `age` has passed since `since` by the trusted time; never without one.
bool past_age(std::optional<std::int64_t> trusted, std::int64_t since, std::int64_t age);

}  // namespace caldrow
