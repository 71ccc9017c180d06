// StoreClock's calendar origin and DurationText's forms.
#include "stores/store_clock.h"

#include <gtest/gtest.h>

#include "store_test_helpers.h"

namespace qvr {
namespace {

// Checks two conversions by tables of cases: Unix time to a 32-bit count of seconds from the start
// of 2003, held at 0 below and at the largest value above, and a number of seconds to readable
// text. Each expectation streams its input, so a failure names the row. The clock is also read
// through a fake wall clock that the test moves by hand.
TEST(StoreClock, CountsUtcSecondsSince2003) {
    struct Case {
        std::time_t unix;
        uint32_t store;
    } cases[] = {
        {1041379200, 0},                  // 2003-01-01 00:00:00 UTC
        {1041379200 + 59, 59},
        {1078099200, 425u * 86400u},      // 2004-03-01: 2004's leap day counts
        {1700000000, 1700000000u - 1041379200u},
        {1000000000, 0},                  // before the origin
        {1041379200 + 0x100000000LL + 5, 0xFFFFFFFFu},  // past the 32-bit range
    };
    for (const Case& c : cases) EXPECT_EQ(StoreClock::FromUnixTime(c.unix), c.store) << c.unix;

    store_test::FakeWallClock wall(1041379200 + 86400);
    StoreClock clock(wall);
    EXPECT_EQ(clock.Now(), 86400u);
    wall.Advance(1);
    EXPECT_EQ(clock.Now(), 86401u);
}

// Below a year, zero units in the middle are left out, so 3600 gives no minutes; from a year up
// they are printed. A year is 365 days, so 400 days leave 35, and ten years read as forever. Below
// zero only the remainder of a minute shows: INT32_MIN is -2147483648, which leaves -8.
TEST(DurationText, Forms) {
    struct Case {
        int32_t seconds;
        const char* text;
    } cases[] = {
        {0, "0 Secs"},
        {1, "1 Sec"},
        {59, "59 Secs"},
        {60, "1 Min 0 Secs"},
        {61, "1 Min 1 Sec"},
        {3600, "1 Hour 0 Secs"},
        {86399, "23 Hours 59 Mins 59 Secs"},        // a day's ban one second later
        {86400, "1 Day 0 Secs"},
        {90061, "1 Day 1 Hour 1 Min 1 Sec"},
        {400 * 86400, "1 Year 35 Days 0 Hours 0 Mins 0 Secs"},
        {2 * 31536000 + 1, "2 Years 0 Days 0 Hours 0 Mins 1 Sec"},
        {10 * 31536000 - 1, "9 Years 364 Days 23 Hours 59 Mins 59 Secs"},
        {10 * 31536000, "Banned Forever"},
        {599999940, "Banned Forever"},              // 9999999 minutes
        {999999999, "Banned Forever"},
        {-1, "-1 Secs"},
        {-59, "-59 Secs"},
        {-3600, "0 Secs"},
        {INT32_MIN, "-8 Secs"},
    };
    for (const Case& c : cases) EXPECT_EQ(DurationText(c.seconds), c.text) << c.seconds;
}

}  // namespace
}  // namespace qvr
