// BanLookupTable: the fast path of BannedPlayerStore::IsBanned - a flat,
// open-addressed table from a short key (a name, or the four bytes of an
// address) to the latest end of the bans in force under that key.
//
// Linear probing in a power-of-two array of slots that hold the key itself,
// so a lookup usually reads one slot. Keys are never taken out one by one: a
// key whose bans are gone keeps the end 0 (never after any StoreClock time);
// such slots are dropped when the table grows. Not thread-safe: the store's
// lock guards it.
#pragma once

#include <cstdint>
#include <cstring>
#include <functional>
#include <string_view>
#include <vector>

namespace qvr {

// The hash of the banned-player store's name indexes (prime-sized node
// tables): eight bytes at a time, multiply-mixed, with a final avalanche.
// Cheaper than the library hash for short names. Not seeded: keys are short
// and come from the operator's own bans. (BanLookupTable keeps the library
// hash: its linear probing spread names of one pattern better with it.)
uint64_t BanKeyHash(std::string_view key);
// The hash of the store's address indexes: the four bytes, avalanched.
uint64_t BanAddressHash(uint32_t address);

class BanLookupTable {
public:
    static constexpr size_t MAX_KEY = 31;

    // The latest end stored for `key`; 0 when none.
    uint32_t Find(std::string_view key) const;
    // Stores `end` for `key` (keys longer than MAX_KEY are cut).
    void Set(std::string_view key, uint32_t end);
    // Stores max(Find(key), end) for `key` in one probe (cut as Set cuts).
    void Raise(std::string_view key, uint32_t end);
    // Asks the processor to start fetching the slot where `key` would be
    // probed first, ahead of a Find/Set/Raise of it (a hint; changes nothing).
    void Prefetch(std::string_view key) const;
    // Makes room for `keys` keys without growing on the way.
    void Reserve(size_t keys);

private:
    struct Slot {
        uint64_t hash;
        uint32_t end;
        uint8_t used;
        uint8_t length;
        char key[MAX_KEY];
    };
    static uint64_t Hash(std::string_view key) { return std::hash<std::string_view>{}(key); }
    Slot* Locate(std::string_view key, uint64_t hash);
    void Store(std::string_view key, uint32_t end, bool raiseOnly);
    void Grow(size_t minCapacity);

    std::vector<Slot> m_slots;  // size 0 or a power of two
    size_t m_used = 0;
};

}  // namespace qvr
