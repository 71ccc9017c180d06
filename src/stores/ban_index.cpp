// BanIndex: the hashes of the banned-player store's keys.
#include "stores/ban_index.h"

#include <cstring>

namespace qvr {

// Mixes a name or a 32-bit address into a 64-bit hash with multiplications and shifts that fold
// high bits into low ones; no state is kept between calls.
uint64_t BanKeyHash(std::string_view key) {
    constexpr uint64_t M1 = 0xFF51AFD7ED558CCDull;
    constexpr uint64_t M2 = 0xC4CEB9FE1A85EC53ull;
    const char* p = key.data();
    size_t n = key.size();
    uint64_t h = 0x9E3779B97F4A7C15ull ^ (n * M2);
    for (; n >= 8; p += 8, n -= 8) {
        uint64_t w;
        std::memcpy(&w, p, 8);
        h = (h ^ w) * M1;
        h ^= h >> 32;
    }
    uint64_t tail = 0;
    // An empty remainder skips the copy, so a null data pointer is never read.
    if (n != 0) std::memcpy(&tail, p, n);
    h = (h ^ tail) * M2;
    h ^= h >> 33;
    h *= M1;
    h ^= h >> 33;
    return h;
}

uint64_t BanAddressHash(uint32_t address) {
    uint64_t h = address;
    h ^= h >> 33;
    h *= 0xFF51AFD7ED558CCDull;
    h ^= h >> 33;
    h *= 0xC4CEB9FE1A85EC53ull;
    h ^= h >> 33;
    return h;
}

}  // namespace qvr
