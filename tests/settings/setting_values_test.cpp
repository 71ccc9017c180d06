// How stored texts read as numbers, list indexes and intervals, and how a log
// folder is stored.
#include <gtest/gtest.h>

#include <climits>

#include "settings/setting_values.h"

namespace qvr {
namespace {

TEST(NumberFromText, Table) {
    // The text is first cut to one character less than the capacity, then read as blanks, an
    // optional sign and digits up to the first other character; no digits give 0. So "-2147483648"
    // becomes "-21474836" at capacity 10, and nine blanks before a 7 leave no digit at all. A
    // number beyond the range of int stops at INT_MAX or INT_MIN.
    struct Case { const char* stored; size_t capacity; int number; } cases[] = {
        {"", NUMBER_CAPACITY, 0},
        {"abc", NUMBER_CAPACITY, 0},
        {"0x1F", NUMBER_CAPACITY, 0},
        {"  42", NUMBER_CAPACITY, 42},
        {"\t-7", NUMBER_CAPACITY, -7},
        {"+5", NUMBER_CAPACITY, 5},
        {"12abc", NUMBER_CAPACITY, 12},
        {"- 3", NUMBER_CAPACITY, 0},
        // Only the first 9 characters fit a capacity of 10.
        {"1234567890", NUMBER_CAPACITY, 123456789},
        {"-2147483648", NUMBER_CAPACITY, -21474836},
        {"         7", NUMBER_CAPACITY, 0},
        {"1234567890", SETUP_NUMBER_CAPACITY, 1234567890},
        {"99999999999", SETUP_NUMBER_CAPACITY, INT_MAX},
        {"-99999999999", SETUP_NUMBER_CAPACITY, INT_MIN},
        {"5", 1, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(NumberFromText(c.stored, c.capacity), c.number) << '"' << c.stored << "\" cap " << c.capacity;
}

TEST(CutToCapacity, CountsTheTerminatorAndKeepsCharactersWhole) {
    // Capacity counts bytes, one of them for the terminator. The four-byte character after "ab"
    // makes six bytes and so needs a capacity of 7; at 6 it is dropped whole instead of being
    // split.
    struct Case { std::string_view text; size_t capacity; std::string_view cut; } cases[] = {
        {"abcdef", 0, ""},
        {"abcdef", 1, ""},
        {"abcdef", 4, "abc"},
        {"abc", 4, "abc"},
        {"abc", 100, "abc"},
        {"a\xC3\xA9z", 3, "a"},              // é does not fit whole
        {"a\xC3\xA9z", 4, "a\xC3\xA9"},
        {"\xE2\x82\xAC\xE2\x82\xAC", 6, "\xE2\x82\xAC"},  // a cut two bytes into the second €
        {"ab\xF0\x9F\x98\x80", 6, "ab"},
        {"ab\xF0\x9F\x98\x80", 7, "ab\xF0\x9F\x98\x80"},
    };
    for (const Case& c : cases) EXPECT_EQ(CutToCapacity(c.text, c.capacity), c.cut) << c.text << " cap " << c.capacity;
}

TEST(ListIndexFromNumber, OutOfRangeMeansNoEntry) {
    // A list of 4 entries has the indexes 0 to 3, and any other number tested gives -1.
    EXPECT_EQ(ListIndexFromNumber(0, 4), 0);
    EXPECT_EQ(ListIndexFromNumber(3, 4), 3);
    EXPECT_EQ(ListIndexFromNumber(4, 4), -1);
    EXPECT_EQ(ListIndexFromNumber(-1, 4), -1);
    EXPECT_EQ(ListIndexFromNumber(INT_MIN, 4), -1);
}

TEST(DerivedValues, RotatorDelayPingAndPeriod) {
    // The stored number is a position in the delay list, not a time. Positions 0 to 5 have their
    // own delay and the other numbers fall back to 120 seconds, which is also why a stored 120
    // gives 120.
    struct Case { int stored; int seconds; } delays[] = {
        {0, 30}, {1, 60}, {2, 120}, {3, 180}, {4, 240}, {5, 300}, {6, 120}, {-1, 120}, {120, 120}, {INT_MIN, 120},
    };
    for (const Case& c : delays) EXPECT_EQ(RotatorDelaySeconds(c.stored), c.seconds) << c.stored;

    // Each step adds 50 to a base of 150, so 11 gives 150 + 550 = 700.
    EXPECT_EQ(MaxPingFromKickSet(0), 150);
    EXPECT_EQ(MaxPingFromKickSet(11), 700);
    // The sum would overflow here and is held at the limit of int, as is the period for INT_MIN
    // below.
    EXPECT_EQ(MaxPingFromKickSet(INT_MAX), INT_MAX);
    // The period is one minute more than the stored number: 4 gives 5 minutes, 300000 ms.
    EXPECT_EQ(KickPeriodMs(0), 60000);
    EXPECT_EQ(KickPeriodMs(4), 300000);
    EXPECT_EQ(KickPeriodMs(INT_MIN), INT_MIN);

    // 600 ms is the lower bound, and larger values pass unchanged.
    EXPECT_EQ(RconSpacingMs(0), 600);
    EXPECT_EQ(RconSpacingMs(-5), 600);
    EXPECT_EQ(RconSpacingMs(599), 600);
    EXPECT_EQ(RconSpacingMs(750), 750);
}

TEST(LogPathForStorage, DropsTrailingSeparatorsButNeverTheFirstCharacter) {
    // Both kinds of slash are removed from the end for as long as more than one character remains,
    // so "//" becomes "/" and a root folder does not turn into an empty path.
    struct Case { const char* typed; const char* stored; } cases[] = {
        {"Logs\\/", "Logs"}, {"Logs", "Logs"}, {"\\", "\\"}, {"/", "/"}, {"//", "/"},
        {"C:\\Logs\\", "C:\\Logs"}, {"/var/log/qvr///", "/var/log/qvr"}, {"", ""}, {"a/b", "a/b"},
    };
    for (const Case& c : cases) EXPECT_EQ(LogPathForStorage(c.typed), c.stored) << c.typed;
}

TEST(ListSlotKey, NoLeadingZeros) {
    // Slots count from 0, so the last of the fifty is 49.
    EXPECT_EQ(ListSlotKey("MESSLIST", 0), "MESSLIST0");
    EXPECT_EQ(ListSlotKey("ROTLIST", 49), "ROTLIST49");
}

}  // namespace
}  // namespace qvr
