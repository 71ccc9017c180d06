// A clock that moves only when the test says (Advance), and that tells the
// test what its waiters wait for: a worker's retry or back-off can be
// checked to the millisecond without sleeping.
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

#include "common/clock.h"

namespace qvr::testsupport {

class ManualClock final : public Clock {
public:
    static constexpr uint64_t START_MS = 5000000;

    uint64_t NowMs() override {
        std::lock_guard<std::mutex> hold(m_lock);
        return m_now;
    }
    void SleepMs(uint64_t ms) override {
        std::unique_lock<std::mutex> hold(m_lock);
        const uint64_t until = m_now + ms;
        Note(until);
        m_moved.wait(hold, [&] { return m_now >= until; });
    }
    // A waiter reads the clock again every 2 ms of real time.
    uint64_t WaitSliceMs(uint64_t untilMs) override {
        std::lock_guard<std::mutex> hold(m_lock);
        if (untilMs <= m_now) return 0;
        Note(untilMs);
        return 2;
    }
    void Advance(uint64_t ms) {
        {
            std::lock_guard<std::mutex> hold(m_lock);
            m_now += ms;
        }
        m_moved.notify_all();
    }
    // Waits (at most limitMs of real time) until a waiter asks for another
    // deadline than `previous` and returns it; 0 when none comes.
    uint64_t NextWait(uint64_t previous = 0, int limitMs = 10000) {
        std::unique_lock<std::mutex> hold(m_lock);
        if (!m_noted.wait_for(hold, std::chrono::milliseconds(limitMs), [&] { return m_lastWait != previous; }))
            return 0;
        return m_lastWait;
    }

private:
    void Note(uint64_t untilMs) {
        m_lastWait = untilMs;
        m_noted.notify_all();
    }
    std::mutex m_lock;
    std::condition_variable m_moved, m_noted;
    uint64_t m_now = START_MS;      // guarded by m_lock
    uint64_t m_lastWait = 0;        // guarded by m_lock
};

}  // namespace qvr::testsupport
