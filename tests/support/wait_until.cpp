// Polling a test's condition against the monotonic clock.
#include "support/wait_until.h"

#include <chrono>
#include <cstdint>
#include <thread>

#include "common/clock.h"

namespace qvr::testsupport {

bool WaitUntil(const std::function<bool()>& pred, int timeoutMs) {
    const uint64_t until = MonotonicMs() + static_cast<uint64_t>(timeoutMs < 0 ? 0 : timeoutMs);
    for (;;) {
        if (pred()) return true;
        // The clock is read after pred, so a slow pred can overrun the deadline and still return
        // true. A negative timeout counts as 0: one check.
        if (MonotonicMs() >= until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

}  // namespace qvr::testsupport
