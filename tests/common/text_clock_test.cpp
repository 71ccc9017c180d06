// Text helpers and the clocks.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "common/clock.h"
#include "common/sanitise.h"
#include "common/text.h"

namespace qvr {
namespace {

// These tests share no state: each checks one small helper against fixed tables, or against a
// slower way to the same answer on random input. The random generators have fixed seeds, so a
// failure repeats on the next run.
TEST(FixedText, CutsToCapacityAndStaysTerminated) {
    FixedText<4> t("abcdefgh");
    EXPECT_EQ(t.view(), "abcd");
    EXPECT_EQ(t.data[4], '\0');
    t = "xy";
    EXPECT_EQ(t.str(), "xy");
    char tiny[1];
    // A size of 1 has room for the terminator alone, so no character is copied and the count
    // returned is 0.
    EXPECT_EQ(CopyText(tiny, 1, "abc"), 0u);
    EXPECT_EQ(tiny[0], '\0');
}

TEST(ParseIntLikeAtoi, Table) {
    // Leading blanks and one sign are accepted, and reading stops at the first other character.
    // Values beyond 32 bits stick at the nearest limit. The lowest int is written as -2147483647 -
    // 1 because 2147483648 itself does not fit an int.
    struct Case { const char* in; int out; } cases[] = {
        {"", 0}, {"abc", 0}, {"12", 12}, {"  -7x", -7}, {"+3", 3}, {"0012", 12},
        {"99999999999999", 2147483647}, {"-99999999999999", -2147483647 - 1}, {"5 6", 5},
    };
    for (const auto& c : cases) EXPECT_EQ(ParseIntLikeAtoi(c.in), c.out) << c.in;
}

TEST(NoCase, EqualsAndContainsIgnoreAsciiCaseOnly) {
    // Bytes C4 and E4 differ by 32, just as ASCII capitals and small letters do, yet must stay
    // different. An empty part is contained in every text, the empty one included.
    struct Case { const char* text; const char* part; bool equals; bool contains; } cases[] = {
        {"abc", "ABC", true, true},     {"maps/X.Pk3dir", "pk3", false, true}, {"pk", "pk3", false, false},
        {"", "", true, true},           {"abc", "", false, true},              {"\xC4x", "\xE4X", false, false},
        {"zzpK3", "PK3", false, true},  {"ab", "abc", false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(EqualsNoCase(c.text, c.part), c.equals) << c.text << " " << c.part;
        EXPECT_EQ(ContainsNoCase(c.text, c.part), c.contains) << c.text << " " << c.part;
    }
    EXPECT_EQ(LowerAscii('Q'), 'q');
    // The bracket comes directly after Z, so this catches a range check that goes one too far.
    EXPECT_EQ(LowerAscii('['), '[');
}

// ContainsNoCase answers as comparing the part at every position does, on
// random texts of a few letters in both cases and bytes above 127.
TEST(NoCase, ContainsAnswersAsAComparisonAtEveryPosition) {
    std::mt19937 rng(5);
    auto randomText = [&rng](unsigned most) {
        std::string s(rng() % (most + 1), ' ');
        // With only seven different bytes and parts of at most four, matches are frequent.
        for (char& c : s) c = "aAbB3\xC4\xE4"[rng() % 7];
        return s;
    };
    int contained = 0;
    for (int i = 0; i < 20000; ++i) {
        const std::string text = randomText(12), part = randomText(4);
        bool anywhere = false;
        // Adding on the left avoids an unsigned subtraction that would wrap when the part is
        // longer than the text; the loop then does not run and the answer stays false.
        for (size_t at = 0; at + part.size() <= text.size(); ++at)
            anywhere = anywhere || EqualsNoCase(std::string_view(text).substr(at, part.size()), part);
        ASSERT_EQ(ContainsNoCase(text, part), anywhere) << text << " " << part;
        contained += anywhere;
    }
    // Both answers must be common among the 20000 rounds, or the comparison would prove little.
    EXPECT_GT(contained, 2000);
    EXPECT_LT(contained, 18000);
}

TEST(SanitiseForConsole, RemovesQuotesSemicolonsAndLineBreaks) {
    EXPECT_EQ(SanitiseForConsole("a\"b;c\rd\ne"), "abcde");
    EXPECT_EQ(SanitiseForConsole("^1Red^7Guy %s"), "^1Red^7Guy %s");
}

TEST(Clock, MonotonicKeepsSmallValuesFreeAndScaledClockRunsFaster) {
    EXPECT_GT(MonotonicMs(), 1u);
    ScaledClock fast(100.0);
    uint64_t t0 = fast.NowMs();
    fast.SleepMs(1000);  // about 10 ms of real time
    // 1000 ms on a clock 100 times as fast is 10 ms of real time; the 100 ms of slack is 1 ms of
    // it.
    EXPECT_GE(fast.NowMs() - t0, 900u);
    fast.Advance(60000);
    EXPECT_GE(fast.NowMs() - t0, 60900u);
    // A deadline of 0 means none is set and never passes, while 1 is an ordinary time long gone.
    // That is why the clock must start above 1.
    EXPECT_FALSE(DeadlinePassed(0, fast.NowMs()));
    EXPECT_TRUE(DeadlinePassed(1, fast.NowMs()));
}

// A worker that waits for a clock's time blocks in real slices: the time left
// on the system clock, scaled and at most 100 ms on a fast test clock (so
// that an Advance is seen soon), none once the time has come.
TEST(Clock, WaitSlicesFollowTheClocksSpeed) {
    SystemClock& real = SystemClock::Instance();
    const uint64_t slice = real.WaitSliceMs(real.NowMs() + 500);
    EXPECT_GT(slice, 0u);
    EXPECT_LE(slice, 500u);
    EXPECT_EQ(real.WaitSliceMs(real.NowMs()), 0u);

    ScaledClock fast(100.0);
    const uint64_t scaled = fast.WaitSliceMs(fast.NowMs() + 1000);
    EXPECT_GE(scaled, 1u);
    EXPECT_LE(scaled, 10u);
    EXPECT_EQ(fast.WaitSliceMs(fast.NowMs() + 3600000), 100u);
    const uint64_t due = fast.NowMs() + 3600000;
    fast.Advance(3600000);
    EXPECT_EQ(fast.WaitSliceMs(due), 0u);
}

}  // namespace
}  // namespace qvr
