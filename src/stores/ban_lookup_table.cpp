// BanLookupTable: probing, insertion and growth.
#include "stores/ban_lookup_table.h"

namespace qvr {

// Maps keys to an end value in a linearly probed table whose power-of-two size lets a mask replace
// the modulo; 0 stands for no entry. Set and Raise share Store, which finds the slot through
// Locate and calls Grow before an insertion would pass half full. Setting an existing key to 0
// leaves its slot used, so probes for later keys still pass through it, until the next Grow drops
// it.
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

uint32_t BanLookupTable::Find(std::string_view key) const {
    if (m_slots.empty()) return 0;
    // Store cuts keys the same way, so keys that agree in their first MAX_KEY bytes share one
    // entry.
    if (key.size() > MAX_KEY) key = key.substr(0, MAX_KEY);
    const uint64_t hash = Hash(key);
    const size_t mask = m_slots.size() - 1;
    for (size_t i = hash & mask;; i = (i + 1) & mask) {
        const Slot& s = m_slots[i];
        if (!s.used) return 0;
        if (s.hash == hash && s.length == key.size() && std::memcmp(s.key, key.data(), key.size()) == 0) return s.end;
    }
}

// Returns the key's slot, or the free slot where it belongs. The table must be non-empty and hold
// a free slot, or the probe would not end.
BanLookupTable::Slot* BanLookupTable::Locate(std::string_view key, uint64_t hash) {
    const size_t mask = m_slots.size() - 1;
    for (size_t i = hash & mask;; i = (i + 1) & mask) {
        Slot& s = m_slots[i];
        if (!s.used) return &s;
        if (s.hash == hash && s.length == key.size() && std::memcmp(s.key, key.data(), key.size()) == 0) return &s;
    }
}

void BanLookupTable::Set(std::string_view key, uint32_t end) { Store(key, end, false); }

void BanLookupTable::Raise(std::string_view key, uint32_t end) { Store(key, end, true); }

void BanLookupTable::Store(std::string_view key, uint32_t end, bool raiseOnly) {
    if (key.size() > MAX_KEY) key = key.substr(0, MAX_KEY);
    if (m_slots.empty()) {
        if (end == 0) return;
        Grow(16);
    }
    const uint64_t hash = Hash(key);
    Slot* s = Locate(key, hash);
    if (s->used) {
        // With 500 stored, Raise to 300 keeps 500, while Set to 300 replaces it.
        if (!raiseOnly || end > s->end) s->end = end;
        return;
    }
    if (end == 0) return;
    // At most half full, so probes stay short and an empty slot always exists.
    if ((m_used + 1) * 2 > m_slots.size()) {
        // Sized by live keys: 16 slots with 8 used stay 16 if only 3 are live, but become 32 if
        // all 8 are. Slots move, so the earlier pointer is stale.
        Grow(0);
        s = Locate(key, hash);
    }
    s->hash = hash;
    s->end = end;
    s->used = 1;
    s->length = static_cast<uint8_t>(key.size());
    std::memcpy(s->key, key.data(), key.size());
    ++m_used;
}

void BanLookupTable::Prefetch(std::string_view key) const {
    if (m_slots.empty()) return;
    if (key.size() > MAX_KEY) key = key.substr(0, MAX_KEY);
    __builtin_prefetch(&m_slots[Hash(key) & (m_slots.size() - 1)]);
}

// Room for 100 keys means 256 slots, the first doubling of 16 to reach 200.
void BanLookupTable::Reserve(size_t keys) {
    size_t capacity = 16;
    while (capacity < keys * 2) capacity *= 2;
    if (capacity > m_slots.size()) Grow(capacity);
}

void BanLookupTable::Grow(size_t minCapacity) {
    std::vector<Slot> old;
    old.swap(m_slots);
    size_t live = 0;
    for (const Slot& s : old) live += s.used && s.end != 0;
    size_t capacity = 16;
    while (capacity < minCapacity || capacity < (live + 1) * 2) capacity *= 2;
    m_slots.assign(capacity, Slot{});
    m_used = 0;
    const size_t mask = capacity - 1;
    for (const Slot& s : old) {
        if (!s.used || s.end == 0) continue;  // keys without bans are dropped here
        // The old keys are distinct, so the first free slot will do without comparing keys.
        size_t i = s.hash & mask;
        while (m_slots[i].used) i = (i + 1) & mask;
        m_slots[i] = s;
        ++m_used;
    }
}

}  // namespace qvr
