// BanList: the records, their two indexes and the changes made to them.
#include "stores/ban_list.h"

#include <algorithm>
#include <cstring>

#include "stores/scrambled_record_file.h"

namespace qvr {

BanList::KeyHashes BanList::HashesOf(const BanRecord& record) {
    return {static_cast<uint32_t>(BanKeyHash(record.name.view())),
            static_cast<uint32_t>(BanAddressHash(record.address))};
}

BanList::Slot* BanList::NameSlot(std::string_view name, uint32_t hash) {
    return m_byName.Find(hash, [&](const Slot& s) { return m_entries[s.first].record.name.view() == name; });
}

BanList::Slot* BanList::AddressSlot(uint32_t address, uint32_t hash) {
    return m_byAddress.Find(hash, [&](const Slot& s) { return m_entries[s.first].record.address == address; });
}

template <uint32_t BanList::Entry::*Prev, uint32_t BanList::Entry::*Next>
void BanList::ChainAppend(Slot* slot, bool made, uint32_t pos) {
    Entry& e = m_entries[pos];
    if (made) {
        slot->first = pos;
        e.*Prev = pos;
        return;
    }
    Entry& head = m_entries[slot->first];
    const uint32_t last = head.*Prev;
    m_entries[last].*Next = pos;
    e.*Prev = last;
    head.*Prev = pos;
}

template <uint32_t BanList::Entry::*Prev, uint32_t BanList::Entry::*Next>
void BanList::ChainRemove(Index& index, Slot* slot, uint32_t pos) {
    const Entry& e = m_entries[pos];
    if (slot->own == pos) slot->own = NONE;
    if (slot->first == pos) {
        if (e.*Next == NONE) {
            index.Erase(slot);
            return;
        }
        m_entries[e.*Next].*Prev = e.*Prev;  // the new head links back to the last
        slot->first = e.*Next;
        return;
    }
    m_entries[e.*Prev].*Next = e.*Next;
    if (e.*Next != NONE) m_entries[e.*Next].*Prev = e.*Prev;
    else m_entries[slot->first].*Prev = e.*Prev;  // the head links back to the new last
}

void BanList::JoinName(uint32_t pos, uint32_t hash) {
    const BanRecord& record = m_entries[pos].record;
    const std::string_view name = record.name.view();
    auto [slot, made] =
        m_byName.Add(hash, [&](const Slot& s) { return m_entries[s.first].record.name.view() == name; });
    ChainAppend<&Entry::prevByName, &Entry::nextByName>(slot, made, pos);
    // A name has at most one kind-1 record (see the DESIGN note).
    if (record.kind == BanKind::ByName) slot->own = pos;
}

void BanList::JoinAddress(uint32_t pos, uint32_t hash) {
    const BanRecord& record = m_entries[pos].record;
    auto [slot, made] =
        m_byAddress.Add(hash, [&](const Slot& s) { return m_entries[s.first].record.address == record.address; });
    ChainAppend<&Entry::prevByAddress, &Entry::nextByAddress>(slot, made, pos);
    if (record.kind == BanKind::ByAddress) slot->own = pos;
}

void BanList::Unlink(uint32_t pos) {
    Entry& e = m_entries[pos];
    const KeyHashes hashes = HashesOf(e.record);
    // Every live entry is on the chain of its name and of its address.
    ChainRemove<&Entry::prevByName, &Entry::nextByName>(m_byName, NameSlot(e.record.name.view(), hashes.name), pos);
    ChainRemove<&Entry::prevByAddress, &Entry::nextByAddress>(m_byAddress, AddressSlot(e.record.address, hashes.address),
                                                              pos);
    e.prevByName = GONE;
    e.nextByName = e.prevByAddress = e.nextByAddress = NONE;
    ++m_gaps;
}

void BanList::Compact() {
    Entries kept;
    kept.reserve(m_entries.size() - m_gaps);
    for (const Entry& e : m_entries)
        if (e.Live()) kept.push_back(Entry{e.record});
    m_entries.swap(kept);
    m_gaps = 0;
    m_byName.Clear();
    m_byAddress.Clear();
    for (uint32_t pos = 0; pos < m_entries.size(); ++pos) {
        const KeyHashes hashes = HashesOf(m_entries[pos].record);
        JoinName(pos, hashes.name);
        JoinAddress(pos, hashes.address);
    }
}

// The first record in list order that Remove and SetDuration act on: the
// earlier of the name's kind-1 record and the address's kind-2 record.
uint32_t BanList::FirstMatch(std::string_view name, uint32_t address) {
    name = RecordName(name);
    const Slot* byName = NameSlot(name, static_cast<uint32_t>(BanKeyHash(name)));
    const Slot* byAddress = AddressSlot(address, static_cast<uint32_t>(BanAddressHash(address)));
    return std::min(byName ? byName->own : NONE, byAddress ? byAddress->own : NONE);
}

uint32_t BanList::SameKindRecord(const BanRecord& key) {
    const KeyHashes hashes = HashesOf(key);
    if (key.kind == BanKind::ByAddress) {
        const Slot* s = AddressSlot(key.address, hashes.address);
        return s ? s->own : NONE;
    }
    const Slot* s = NameSlot(key.name.view(), hashes.name);
    if (!s) return NONE;
    if (key.kind == BanKind::ByName) return s->own;
    // Records of other kinds are found on the chain of their name.
    for (uint32_t pos = s->first; pos != NONE; pos = m_entries[pos].nextByName)
        if (m_entries[pos].record.kind == key.kind) return pos;
    return NONE;
}

void BanList::Append(const BanRecord& record) {
    const uint32_t pos = static_cast<uint32_t>(m_entries.size());
    m_entries.push_back(Entry{record});
    const KeyHashes hashes = HashesOf(record);
    JoinName(pos, hashes.name);
    JoinAddress(pos, hashes.address);
}

// Add's change for the record at `from`; see the header.
uint32_t BanList::AddAt(uint32_t from, uint32_t to, KeyHashes hashes, bool* extended, BanRecord* before) {
    const BanRecord& record = m_entries[from].record;
    // The search looks at records of every kind: kind 2 by address, any
    // other kind by name. The index searched is also one the record joins
    // when it is new, and the one probe that finds no record there claims
    // the record's slot.
    const bool byAddress = record.kind == BanKind::ByAddress;
    auto [slot, made] =
        byAddress ? m_byAddress.Add(hashes.address,
                                    [&](const Slot& s) { return m_entries[s.first].record.address == record.address; })
                  : m_byName.Add(hashes.name, [&](const Slot& s) {
                        return m_entries[s.first].record.name.view() == record.name.view();
                    });
    if (!made) {
        BanRecord& found = m_entries[slot->first].record;
        if (before) *before = found;
        found.end = record.end;
        *extended = true;
        return slot->first;
    }
    if (to != from) m_entries[to] = Entry{record};
    if (byAddress) {
        ChainAppend<&Entry::prevByAddress, &Entry::nextByAddress>(slot, true, to);
        slot->own = to;
        JoinName(to, hashes.name);
    } else {
        ChainAppend<&Entry::prevByName, &Entry::nextByName>(slot, true, to);
        if (record.kind == BanKind::ByName) slot->own = to;
        JoinAddress(to, hashes.address);
    }
    *extended = false;
    return to;
}

BanListChange BanList::Add(const BanRecord& record) {
    BanListChange change;
    const uint32_t end = static_cast<uint32_t>(m_entries.size());
    m_entries.push_back(Entry{record});
    bool extended = false;
    const uint32_t pos = AddAt(end, end, HashesOf(record), &extended, &change.before);
    if (extended) m_entries.pop_back();
    change.action = BanAction::Ban;
    change.added = !extended;
    if (!extended) change.before = BanRecord{};
    change.after = m_entries[pos].record;
    return change;
}

bool BanList::Edit(BanAction action, const BanRecord& record, BanListChange* change) {
    const uint32_t pos = SameKindRecord(record);
    if (pos == NONE) {
        if (action != BanAction::Ban) return false;
        Append(record);
        *change = BanListChange{BanAction::Ban, true, {}, m_entries.back().record};
        return true;
    }
    if (action == BanAction::Unban) {
        RemoveAt(pos, change);
        return true;
    }
    if (m_entries[pos].record.end == record.end) return false;
    SetEndAt(pos, record.end, action, change);
    return true;
}

bool BanList::Remove(std::string_view name, uint32_t address, BanListChange* change) {
    const uint32_t pos = FirstMatch(name, address);
    if (pos == NONE) return false;
    RemoveAt(pos, change);
    return true;
}

bool BanList::SetEnd(std::string_view name, uint32_t address, uint32_t end, BanListChange* change) {
    const uint32_t pos = FirstMatch(name, address);
    if (pos == NONE) return false;
    SetEndAt(pos, end, BanAction::SetEnd, change);
    return true;
}

bool BanList::RemoveByName(std::string_view name, BanListChange* change) {
    name = RecordName(name);
    const Slot* byName = NameSlot(name, static_cast<uint32_t>(BanKeyHash(name)));
    if (!byName || byName->own == NONE) return false;
    RemoveAt(byName->own, change);
    return true;
}

void BanList::RemoveAt(uint32_t pos, BanListChange* change) {
    *change = BanListChange{BanAction::Unban, false, m_entries[pos].record, {}};
    Unlink(pos);
    // Gaps are closed up once they are half the array, so walks stay short
    // and the cost of closing them is spread over as many removals.
    if (m_gaps >= 32 && m_gaps * 2 >= m_entries.size()) Compact();
}

void BanList::SetEndAt(uint32_t pos, uint32_t end, BanAction action, BanListChange* change) {
    BanRecord& record = m_entries[pos].record;
    change->action = action;
    change->added = false;
    change->before = record;
    record.end = end;
    change->after = record;
}

namespace {

// Whether a record's name is `name` (at most the record's 31 characters and
// free of zero bytes, as RecordName leaves it): the record's terminator, then
// its bytes as two words or two halves that overlap in the middle, without
// measuring the record's name first.
bool SameRecordName(const FixedText<31>& stored, std::string_view name) {
    const char* a = stored.data;
    const char* b = name.data();
    const size_t n = name.size();
    if (a[n] != '\0') return false;
    if (n >= 16) return std::memcmp(a, b, 16) == 0 && std::memcmp(a + n - 16, b + n - 16, 16) == 0;
    if (n >= 8) return std::memcmp(a, b, 8) == 0 && std::memcmp(a + n - 8, b + n - 8, 8) == 0;
    if (n >= 4) return std::memcmp(a, b, 4) == 0 && std::memcmp(a + n - 4, b + n - 4, 4) == 0;
    for (size_t i = 0; i < n; ++i)
        if (a[i] != b[i]) return false;
    return true;
}

}  // namespace

bool BanList::IsBanned(const Query& q, uint32_t now) const {
    // Only the kind-1 record of the name and the kind-2 record of the address
    // can match; each is one probe of its index. Both first slots are
    // fetched at once, so the second probe does not wait for memory after
    // the first.
    m_byName.Prefetch(q.nameHash);
    m_byAddress.Prefetch(q.addressHash);
    const Slot* byName = m_byName.Find(q.nameHash, [&](const Slot& s) {
        return s.own != NONE && SameRecordName(m_entries[s.own].record.name, q.name());
    });
    if (byName && m_entries[byName->own].record.end > now) return true;
    const Slot* byAddress = m_byAddress.Find(q.addressHash, [&](const Slot& s) {
        return s.own != NONE && m_entries[s.own].record.address == q.address;
    });
    return byAddress && m_entries[byAddress->own].record.end > now;
}

void BanList::IsBannedEach(std::span<const Query> queries, uint32_t now, bool* banned) const {
    for (const Query& q : queries) {
        m_byName.Prefetch(q.nameHash);
        m_byAddress.Prefetch(q.addressHash);
    }
    for (size_t i = 0; i < queries.size(); ++i) {
        const Query& q = queries[i];
        const Slot* byName = m_byName.Find(q.nameHash, [&](const Slot& s) {
            return s.own != NONE && SameRecordName(m_entries[s.own].record.name, q.name());
        });
        bool found = byName && m_entries[byName->own].record.end > now;
        if (!found) {
            const Slot* byAddress = m_byAddress.Find(q.addressHash, [&](const Slot& s) {
                return s.own != NONE && m_entries[s.own].record.address == q.address;
            });
            found = byAddress && m_entries[byAddress->own].record.end > now;
        }
        banned[i] = found;
    }
}

bool BanList::IsBannedByWalk(std::string_view name, uint32_t address, uint32_t now) const {
    name = RecordName(name);
    for (const Entry& e : m_entries) {
        if (!e.Live()) continue;
        const BanRecord& r = e.record;
        const bool matches = (r.kind == BanKind::ByName && r.name.view() == name) ||
                             (r.kind == BanKind::ByAddress && r.address == address);
        if (matches && r.end > now) return true;
    }
    return false;
}

void BanList::Reserve(size_t records) {
    m_entries.reserve(m_entries.size() + records);
    m_byName.Reserve(m_byName.Size() + records);
    m_byAddress.Reserve(m_byAddress.Size() + records);
}

// Adds the records of entries [from, count) to the indexes in order: each
// extends the record of its key, or is new and moves down to `*to` (every
// entry from `*to` on is a read record not yet added, so those a few places
// ahead are still as read). The indexes are far larger than the caches; the
// slots a record a few places ahead will probe are fetched while the current
// one is added.
void BanList::AddRead(size_t from, size_t count, uint32_t* to) {
    constexpr size_t AHEAD = 16;
    KeyHashes ahead[AHEAD];
    auto fetch = [&](size_t i) {
        ahead[i % AHEAD] = HashesOf(m_entries[i].record);
        m_byName.Prefetch(ahead[i % AHEAD].name);
        m_byAddress.Prefetch(ahead[i % AHEAD].address);
    };
    for (size_t i = from; i < from + AHEAD && i < count; ++i) fetch(i);
    bool extended = false;
    for (size_t i = from; i < count; ++i) {
        const KeyHashes hashes = ahead[i % AHEAD];
        if (i + AHEAD < count) fetch(i + AHEAD);
        (void)AddAt(static_cast<uint32_t>(i), *to, hashes, &extended);  // which one it was is not told
        if (!extended) ++*to;
    }
}

void BanList::Clear() {
    m_entries.clear();
    m_gaps = 0;
    m_byName.Clear();
    m_byAddress.Clear();
}

}  // namespace qvr
