// Monotonic and wall clocks.
#include "common/clock.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>

namespace qvr {

namespace {
// Origin offset: keeps the small values 0 and 1 free for "none" and "at once".
constexpr uint64_t ORIGIN_MS = 1000000;
}

uint64_t MonotonicMs() {
    using namespace std::chrono;
    return static_cast<uint64_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count()) + ORIGIN_MS;
}

void SystemClock::SleepMs(uint64_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

SystemClock& SystemClock::Instance() {
    static SystemClock clock;
    return clock;
}

namespace {
uint64_t MonotonicUs() {
    using namespace std::chrono;
    return static_cast<uint64_t>(duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count());
}
}  // namespace

ScaledClock::ScaledClock(double speed) : m_speed(speed), m_realStartUs(MonotonicUs()) {}

uint64_t ScaledClock::NowMs() {
    // Real time is read in microseconds, so a fast clock still moves in steps
    // of well under one of its own milliseconds per real millisecond.
    double realUs = static_cast<double>(MonotonicUs() - m_realStartUs);
    return ORIGIN_MS + static_cast<uint64_t>(realUs * m_speed / 1000.0) + m_offset.load();
}

void ScaledClock::SleepMs(uint64_t ms) {
    // Rounded up, so that a sleep of n ms always moves NowMs by at least n.
    auto realUs = static_cast<int64_t>(std::ceil(static_cast<double>(ms) * 1000.0 / m_speed)) + 1;
    std::this_thread::sleep_for(std::chrono::microseconds(realUs));
}

uint64_t ScaledClock::WaitSliceMs(uint64_t untilMs) {
    const uint64_t now = NowMs();
    if (untilMs <= now) return 0;
    // Rounded up, and never past 100 ms, so that an Advance is seen soon.
    const auto real = static_cast<uint64_t>(std::ceil(static_cast<double>(untilMs - now) / m_speed));
    return std::min<uint64_t>(std::max<uint64_t>(real, 1), 100);
}

std::tm LocalTime(std::time_t t) {
    std::tm out{};
    localtime_r(&t, &out);
    return out;
}

namespace {
class SystemWallClock final : public WallClock {
public:
    std::time_t Now() override { return std::time(nullptr); }
};
}  // namespace

WallClock& WallClock::System() {
    static SystemWallClock clock;
    return clock;
}

}  // namespace qvr
