// StoreClock: the stores' time, whole seconds of UTC since 1 January 2003, in
// an unsigned 32-bit count; and SpanText and DurationText, the years-days-
// hours-minutes-seconds text of a span of seconds (the window's uptime, ban
// time remaining).
#pragma once

#include <cstdint>
#include <ctime>
#include <string>

#include "common/clock.h"

namespace qvr {

// 2003-01-01 00:00:00 UTC in seconds since the Unix epoch (33 years with 8 leap
// days). The stored start and end times of bans count from here.
inline constexpr std::time_t STORE_CLOCK_EPOCH = 1041379200;

class StoreClock {
public:
    // The clock reads `wall` on every Now(); `wall` must outlive it.
    explicit StoreClock(WallClock& wall = WallClock::System()) : m_wall(&wall) {}

    // Seconds since 2003-01-01 00:00:00 UTC.
    uint32_t Now() const { return FromUnixTime(m_wall->Now()); }

    // Unix seconds on this clock: times before the epoch read as 0, times past
    // the 32-bit range (the year 2139) as 0xFFFFFFFF.
    static uint32_t FromUnixTime(std::time_t unixSeconds);

private:
    WallClock* m_wall;
};

// "1 Year 35 Days 0 Hours 0 Mins 0 Secs", "23 Hours 59 Mins 59 Secs",
// "1 Day 0 Secs", "-59 Secs": years, days, hours and minutes appear when at
// least 1 (or when years were shown), seconds always; unit words are singular
// for exactly 1. Divisions truncate towards zero and negative parts are left
// out, so a negative span shows only its seconds part. No upper cut-off.
std::string SpanText(int32_t seconds);

// SpanText, except that ten years or more is "Banned Forever".
std::string DurationText(int32_t seconds);

}  // namespace qvr
