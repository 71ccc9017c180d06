// BanIndex: the banned-player store's indexes from a key (a name, or an
// address) to the slot that holds where that key's records lie in the list -
// a flat, open-addressed table, so that adding a hundred thousand records at
// start-up touches one slot per record and per key.
//
// Linear probing in an array kept at most half full, of any size: a key's
// first slot is its 32-bit hash scaled to the size (hash x size / 2^32), so
// the array can be sized to the keys instead of the next power of two. A slot
// holds the hash and what the store keeps for the key (for the store: list
// positions, 12 bytes in all). The key itself is not stored: the caller
// tells whether a slot holds its key (Matches), reading it from a record of
// the slot. A slot is taken out with backward-shift deletion (the slots after
// it that would be found through it move up), so no tombstones build up.
// Pointers to slots stay valid until the next Add, Erase or Clear of the same
// index. Not thread-safe: the store's lock guards it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <utility>
#include <vector>

#include "stores/large_array_allocator.h"

namespace qvr {

// The hash of the store's names: eight bytes at a time, multiply-mixed, with
// a final avalanche. Not seeded: keys are short and come from the operator's
// own bans and ban file. The last bytes are read as whole words ending at the
// key's end (overlapping bytes already taken), never past it; only this
// process's indexes use the hash.
inline uint64_t BanKeyHash(std::string_view key) {
    constexpr uint64_t M1 = 0xFF51AFD7ED558CCDull;
    constexpr uint64_t M2 = 0xC4CEB9FE1A85EC53ull;
    auto load64 = [](const char* at) {
        uint64_t w;
        std::memcpy(&w, at, 8);
        return w;
    };
    auto load32 = [](const char* at) {
        uint32_t w;
        std::memcpy(&w, at, 4);
        return uint64_t{w};
    };
    const char* p = key.data();
    const size_t size = key.size();
    uint64_t h = 0x9E3779B97F4A7C15ull ^ (size * M2);
    uint64_t tail = 0;
    if (size >= 8) {
        for (size_t n = size; n > 8; p += 8, n -= 8) {
            h = (h ^ load64(p)) * M1;
            h ^= h >> 32;
        }
        tail = load64(key.data() + size - 8);
    } else if (size >= 4) {
        tail = load32(p) | load32(p + size - 4) << 32;
    } else if (size > 0) {
        tail = uint64_t{static_cast<unsigned char>(p[0])} | uint64_t{static_cast<unsigned char>(p[size / 2])} << 8 |
               uint64_t{static_cast<unsigned char>(p[size - 1])} << 16;
    }
    h = (h ^ tail) * M2;
    h ^= h >> 33;
    h *= M1;
    h ^= h >> 33;
    return h;
}

// The hash of the store's addresses: the four bytes, avalanched.
inline uint64_t BanAddressHash(uint32_t address) {
    uint64_t h = address;
    h ^= h >> 33;
    h *= 0xFF51AFD7ED558CCDull;
    h ^= h >> 33;
    h *= 0xC4CEB9FE1A85EC53ull;
    h ^= h >> 33;
    return h;
}

// Slot: default-constructible (Slot{} is a free slot), copyable, with a member
// `uint32_t hash` that only the index writes and `bool Used() const`.
// Matches: bool(const Slot&), called only for used slots whose hash is the
// key's.
template <typename Slot>
class BanIndex {
public:
    // The slot of the key with this hash, or null when it has none.
    template <typename Matches>
    Slot* Find(uint32_t hash, Matches matches) {
        if (m_slots.empty()) return nullptr;
        for (size_t i = Home(hash);; i = Next(i)) {
            Slot& s = m_slots[i];
            if (!s.Used()) return nullptr;
            if (s.hash == hash && matches(s)) return &s;
        }
    }
    template <typename Matches>
    const Slot* Find(uint32_t hash, Matches matches) const {
        return const_cast<BanIndex*>(this)->Find(hash, matches);
    }

    // The slot of the key, found or made in one probe; second: it was made.
    // A made slot is free but for its hash: the caller makes it used, or
    // gives it to Erase, before the next call on this index.
    template <typename Matches>
    std::pair<Slot*, bool> Add(uint32_t hash, Matches matches) {
        if ((m_used + 1) * 2 > m_slots.size()) Grow(m_slots.empty() ? 16 : m_slots.size() * 2);
        for (size_t i = Home(hash);; i = Next(i)) {
            Slot& s = m_slots[i];
            if (!s.Used()) {
                s = Slot{};
                s.hash = hash;
                ++m_used;
                return {&s, true};
            }
            if (s.hash == hash && matches(s)) return {&s, false};
        }
    }

    // Takes out `slot` (a pointer from Find or Add).
    void Erase(Slot* slot) {
        size_t hole = static_cast<size_t>(slot - m_slots.data());
        m_slots[hole] = Slot{};
        --m_used;
        for (size_t i = Next(hole); m_slots[i].Used(); i = Next(i)) {
            const size_t home = Home(m_slots[i].hash);
            // The slot at i stays unless the hole lies on its probe path,
            // between its home and i (cyclically).
            const bool onPath = hole <= i ? (home <= hole || home > i) : (home <= hole && home > i);
            if (!onPath) continue;
            m_slots[hole] = m_slots[i];
            m_slots[i] = Slot{};
            hole = i;
        }
    }

    // Frees every slot; the room stays.
    void Clear() {
        for (Slot& s : m_slots) s = Slot{};
        m_used = 0;
    }

    // Makes room for `keys` keys without growing on the way.
    void Reserve(size_t keys) {
        const size_t capacity = keys * 2 < 16 ? 16 : keys * 2;
        if (capacity > m_slots.size()) Grow(capacity);
    }

    // Asks the processor to fetch the slot where a key of this hash is probed
    // first (a hint; changes nothing).
    void Prefetch(uint32_t hash) const {
        if (!m_slots.empty()) __builtin_prefetch(&m_slots[Home(hash)]);
    }

    size_t Size() const { return m_used; }

private:
    size_t Home(uint32_t hash) const { return static_cast<size_t>((static_cast<uint64_t>(hash) * m_slots.size()) >> 32); }
    size_t Next(size_t i) const { return i + 1 == m_slots.size() ? 0 : i + 1; }

    void Grow(size_t capacity) {
        std::vector<Slot, LargeArrayAllocator<Slot>> old(capacity);
        old.swap(m_slots);
        for (const Slot& s : old) {
            if (!s.Used()) continue;
            size_t i = Home(s.hash);
            while (m_slots[i].Used()) i = Next(i);
            m_slots[i] = s;
        }
    }

    std::vector<Slot, LargeArrayAllocator<Slot>> m_slots;  // size 0 or at least 16
    size_t m_used = 0;
};

}  // namespace qvr
