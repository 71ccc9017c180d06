// BanIndex: the banned-player store's indexes from a key (a name, or an
// address) to the bucket of the records under that key - a flat,
// open-addressed table, so that adding a hundred thousand records at start-up
// touches one slot per record instead of a bucket array and a node each.
//
// Linear probing in a power-of-two array kept at most half full; a slot is
// the bucket itself, with the key's 64-bit hash. The key is not stored: it is
// read from the bucket's first record (KeyOf), which every record of the
// bucket shares. A slot is taken out with backward-shift deletion (the slots
// after it that would be found through it move up), so no tombstones build
// up. Pointers to buckets stay valid until the next Add or Erase of the same
// index. Not thread-safe: the store's lock guards it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace qvr {

// Bucket: default-constructible, movable, with empty() and the members
// `uint64_t hash` and `bool used` that only the index touches. KeyOf: key of a
// non-empty bucket. Hash: the key's hash.
template <typename Bucket, typename Key, typename KeyOf, typename Hash>
class BanIndex {
public:
    // The bucket of `key`, or null when it has none (or only an empty one).
    Bucket* Find(const Key& key) {
        if (m_slots.empty()) return nullptr;
        const uint64_t hash = Hash{}(key);
        for (size_t i = hash & Mask();; i = (i + 1) & Mask()) {
            Bucket& s = m_slots[i];
            if (!s.used) return nullptr;
            if (s.hash == hash && !s.empty() && KeyOf{}(s) == key) return &s;
        }
    }
    const Bucket* Find(const Key& key) const { return const_cast<BanIndex*>(this)->Find(key); }

    // The bucket of `key`, made empty when there is none; second: it was made.
    // An empty bucket must get its first record, or be given to Erase, before
    // the next Add.
    std::pair<Bucket*, bool> Add(const Key& key) {
        if ((m_used + 1) * 2 > m_slots.size()) Grow(m_slots.empty() ? 16 : m_slots.size() * 2);
        const uint64_t hash = Hash{}(key);
        for (size_t i = hash & Mask();; i = (i + 1) & Mask()) {
            Bucket& s = m_slots[i];
            if (!s.used) {
                s.hash = hash;
                s.used = true;
                ++m_used;
                return {&s, true};
            }
            if (s.hash == hash && !s.empty() && KeyOf{}(s) == key) return {&s, false};
        }
    }

    // Takes out the slot of `bucket` (a pointer from Find or Add).
    void Erase(Bucket* bucket) {
        size_t hole = static_cast<size_t>(bucket - m_slots.data());
        m_slots[hole] = Bucket{};
        --m_used;
        for (size_t i = (hole + 1) & Mask(); m_slots[i].used; i = (i + 1) & Mask()) {
            const size_t home = m_slots[i].hash & Mask();
            // The slot at i stays unless the hole lies on its probe path,
            // between its home and i (cyclically).
            const bool onPath = hole <= i ? (home <= hole || home > i) : (home <= hole && home > i);
            if (!onPath) continue;
            m_slots[hole] = std::move(m_slots[i]);
            m_slots[i] = Bucket{};
            hole = i;
        }
    }

    // Makes room for `keys` keys without growing on the way.
    void Reserve(size_t keys) {
        size_t capacity = 16;
        while (capacity < keys * 2) capacity *= 2;
        if (capacity > m_slots.size()) Grow(capacity);
    }

    // Asks the processor to fetch the slot where `key` is probed first.
    void Prefetch(const Key& key) const {
        if (!m_slots.empty()) __builtin_prefetch(&m_slots[Hash{}(key) & Mask()]);
    }

private:
    size_t Mask() const { return m_slots.size() - 1; }

    void Grow(size_t capacity) {
        std::vector<Bucket> old(capacity);
        old.swap(m_slots);
        for (Bucket& s : old) {
            if (!s.used) continue;
            size_t i = s.hash & Mask();
            while (m_slots[i].used) i = (i + 1) & Mask();
            m_slots[i] = std::move(s);
        }
    }

    std::vector<Bucket> m_slots;  // size 0 or a power of two
    size_t m_used = 0;
};

}  // namespace qvr
