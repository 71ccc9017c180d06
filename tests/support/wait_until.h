// Waiting (real time) for a condition in the integration tests.
#pragma once

#include <functional>

namespace qvr::testsupport {

// Checks pred every few milliseconds until it holds (true) or timeoutMs has
// passed (false). pred is always checked at least once, so a timeout of 0
// is a single check.
bool WaitUntil(const std::function<bool()>& pred, int timeoutMs);

}  // namespace qvr::testsupport
