// Time sources. Every deadline in the system is a 64-bit monotonic millisecond
// count, so nothing wraps however long the scanner runs. Long waits go through
// a Clock so tests can run minutes of behaviour in milliseconds.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <ctime>
#include <mutex>

namespace qvr {

// Milliseconds of the process's monotonic clock (arbitrary origin, never 0 or 1
// in practice: the origin is offset so that 0 and 1 stay free as "no deadline"
// and "at once" marks).
uint64_t MonotonicMs();

class Clock {
public:
    virtual ~Clock() = default;
    // Monotonic milliseconds.
    virtual uint64_t NowMs() = 0;
    // Sleeps ms milliseconds of this clock's time.
    virtual void SleepMs(uint64_t ms) = 0;
    // For a worker that waits for this clock to reach untilMs while also
    // watching for a wake-up or a stop (a condition variable, a poll()): the
    // real milliseconds it may block before it reads the clock again; 0 once
    // untilMs has come. The system clock's is the time left; a test clock
    // that moves only when the test says keeps it short.
    virtual uint64_t WaitSliceMs(uint64_t untilMs) {
        const uint64_t now = NowMs();
        return untilMs > now ? untilMs - now : 0;
    }
};

// The real clock.
class SystemClock final : public Clock {
public:
    uint64_t NowMs() override { return MonotonicMs(); }
    void SleepMs(uint64_t ms) override;
    static SystemClock& Instance();
};

// A clock for tests: time runs `speed` times faster than real time, starting
// at a large origin. SleepMs(n) sleeps n / speed real milliseconds.
class ScaledClock final : public Clock {
public:
    explicit ScaledClock(double speed);
    uint64_t NowMs() override;
    void SleepMs(uint64_t ms) override;
    uint64_t WaitSliceMs(uint64_t untilMs) override;
    // Moves this clock forward by ms at once.
    void Advance(uint64_t ms) { m_offset += ms; }

private:
    double m_speed;
    uint64_t m_realStartUs;
    std::atomic<uint64_t> m_offset{0};
};

// True when a deadline (0 = none) has passed.
inline bool DeadlinePassed(uint64_t deadline, uint64_t now) { return deadline != 0 && now > deadline; }

// Local calendar time, a thread-safe wrapper of localtime_r.
std::tm LocalTime(std::time_t t);

// Wall-clock source (seconds since the Unix epoch); replaceable in tests.
class WallClock {
public:
    virtual ~WallClock() = default;
    virtual std::time_t Now() = 0;
    static WallClock& System();
};

}  // namespace qvr
