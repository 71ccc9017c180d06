/*
 * Hands out one process-wide timed mutex per name from a map that grows on demand; registryLock
 * guards only the lookup, so callers must lock the returned mutex themselves.
 */
#include "platform/named_lock.h"

#include <map>
#include <memory>
#include <string>

namespace qvr::platform {

std::timed_mutex& NamedLock(std::string_view name) {
    static std::mutex registryLock;
    static std::map<std::string, std::unique_ptr<std::timed_mutex>, std::less<>> registry;
    std::lock_guard<std::mutex> guard(registryLock);
    auto it = registry.find(name);
    if (it == registry.end()) it = registry.emplace(std::string(name), std::make_unique<std::timed_mutex>()).first;
    return *it->second;
}

}  // namespace qvr::platform
