// Named locks: every holder of one name within the process shares one lock
// ("RCONSema", "RotSema", "BannedDBSema", "LogSession"). They are not shared
// with other processes.
#pragma once

#include <mutex>
#include <string_view>

namespace qvr::platform {

// The lock of that name; created on first use, lives for the whole process.
std::timed_mutex& NamedLock(std::string_view name);

}  // namespace qvr::platform
