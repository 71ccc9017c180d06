// Monotonic and wall clocks.
#include "common/clock.h"

#include <chrono>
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

uint64_t ScaledClock::NowMs() {
    uint64_t real = MonotonicMs() - m_realStart;
    return ORIGIN_MS + static_cast<uint64_t>(static_cast<double>(real) * m_speed) + m_offset.load();
}

void ScaledClock::SleepMs(uint64_t ms) {
    auto realMs = static_cast<double>(ms) / m_speed;
    std::this_thread::sleep_for(std::chrono::microseconds(static_cast<int64_t>(realMs * 1000.0)));
}

std::tm LocalTime(std::time_t t) {
    std::tm out{};
    localtime_r(&t, &out);
    return out;
}

std::tm UtcTime(std::time_t t) {
    std::tm out{};
    gmtime_r(&t, &out);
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
