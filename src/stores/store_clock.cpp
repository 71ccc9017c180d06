// StoreClock, SpanText and DurationText.
#include "stores/store_clock.h"

#include <cstdio>

namespace qvr {

// Turns Unix time into a 32-bit count that stops at its limits, and a count of seconds into words.
// DurationText applies its ten-year cut-off and hands shorter spans to SpanText, which builds the
// string from left to right through AppendPart.
uint32_t StoreClock::FromUnixTime(std::time_t unixSeconds) {
    if (unixSeconds <= STORE_CLOCK_EPOCH) return 0;
    const auto since = static_cast<uint64_t>(unixSeconds - STORE_CLOCK_EPOCH);
    return since > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(since);
}

namespace {
void AppendPart(std::string& out, int32_t value, const char* one, const char* many) {
    char part[32];
    std::snprintf(part, sizeof part, "%s%d %s", out.empty() ? "" : " ", value, value == 1 ? one : many);
    out += part;
}
}  // namespace

std::string SpanText(int32_t seconds) {
    const int32_t years = seconds / 31536000;
    // A year is a flat 365 days here, so this remainder stays in step with the year count:
    // 34560000 seconds is 400 days, shown as 1 year and 35 days.
    const int32_t days = (seconds / 86400) % 365;
    const int32_t hours = (seconds / 3600) % 24;
    const int32_t minutes = (seconds / 60) % 60;
    const int32_t secs = seconds % 60;
    const bool showYears = years >= 1;
    std::string out;
    if (showYears) AppendPart(out, years, "Year", "Years");
    if (days >= 1 || showYears) AppendPart(out, days, "Day", "Days");
    if (hours >= 1 || showYears) AppendPart(out, hours, "Hour", "Hours");
    if (minutes >= 1 || showYears) AppendPart(out, minutes, "Min", "Mins");
    AppendPart(out, secs, "Sec", "Secs");
    return out;
}

std::string DurationText(int32_t seconds) {
    if (seconds / 31536000 >= 10) return "Banned Forever";
    return SpanText(seconds);
}

}  // namespace qvr
