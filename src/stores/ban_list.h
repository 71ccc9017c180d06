// BanList: the banned players in memory - the records in list order and two
// indexes over them, by name and by address. A plain data structure: no file,
// no lock, no listener; BannedPlayerStore keeps it under its lock, writes it
// to its file and tells its listeners what each change did.
//
// DESIGN. The records sit in one array of entries in insertion order (listing
// and file order): a new record goes to its end, a removed one stays in place
// as a gap that every walk skips until gaps make up half the array, when the
// array is closed up and the indexes made anew - so a record's position in
// the array is its place in list order. Two flat hash indexes, by name and by
// address (BanIndex), hold for each key the first and the last record of that
// key in list order (the records of a key are chained through their entries,
// both ways) and the record of its own kind: the kind-1 record of a name, the
// kind-2 record of an address. There is at most one of each, since Add
// extends the record of a key instead of adding a second one and Edit adds a
// record only where its kind and key have none. Add's search, Remove's and
// IsBanned's are each one probe per key, so they cost the same with ten bans
// or a hundred thousand. IsBannedByWalk is the plain walk of the list, kept
// as the reference the indexes are checked against.
//
// Every change returns what it did (a BanListChange), so whoever keeps the list
// can tell others. Names given to the list are cut to a record's 31
// characters first.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "common/text.h"
#include "stores/ban_index.h"
#include "stores/large_array_allocator.h"
#include "stores/scrambled_record_file.h"

namespace qvr {

// How a ban matches. Records read from a file may hold other values; those
// match nothing.
enum class BanKind : uint8_t { ByName = 1, ByAddress = 2 };

struct BanRecord {
    FixedText<31> name;              // compared byte for byte, case-sensitive
    BanKind kind = BanKind::ByName;
    uint32_t address = 0;            // IPv4, network byte order (dotted-form bytes in memory order)
    uint32_t start = 0;              // StoreClock seconds
    uint32_t end = 0;                // StoreClock seconds; in force while end > now
};

// What happens to a ban: the one word set of the list's changes, of the
// store's events, of the edits made on another server and of the league's
// changes. The values are stored (in the league's outbox and database) and
// so fixed.
enum class BanAction : uint8_t {
    // A ban made (Ban, Add): the record of its key takes its end (its start,
    // name and address stay), or, when there is none, it is added as it is.
    Ban = 1,
    // The record of the key leaves the list (Remove).
    Unban = 2,
    // The record of the key takes a new end (SetDuration, the listings' Ban
    // Forever); when there is none nothing happens.
    SetEnd = 3,
};

// What one change did to the list.
struct BanListChange {
    BanAction action = BanAction::Ban;
    // Ban: the record was new and went to the end of the list (else the
    // record of its key took its end).
    bool added = false;
    BanRecord before;  // the record as it was; not for an added one
    BanRecord after;   // the record as it is now; not for Unban

    // The record the change concerns: `before` for Unban, else `after`.
    const BanRecord& record() const { return action == BanAction::Unban ? before : after; }
};

class BanList {
public:
    BanList() = default;
    BanList(const BanList&) = delete;
    BanList& operator=(const BanList&) = delete;

    // Appends `record`, or, when a record already has its name (kind 1) or
    // its address (kind 2) - the first such record in list order, whatever
    // its own kind - sets that record's end to record.end and changes nothing
    // else of it. Always a change (action Ban).
    BanListChange Add(const BanRecord& record);

    // A change made on another server: it concerns the first record of the
    // record's own kind and key (kind 2 its address, any other kind its name;
    // unlike Add, a ban by name never lands on an address ban that carries
    // the name). Ban gives that record record.end, or appends `record` when
    // there is none; SetEnd gives it record.end; Unban takes it out. False,
    // and nothing changed, when there is no such record (but for Ban) or it
    // has that end already.
    bool Edit(BanAction action, const BanRecord& record, BanListChange* change);

    // The first record that matches by its own kind (kind 1: this name; kind
    // 2: this address), in force or expired: taken out / given `end`. False
    // when there is none.
    bool Remove(std::string_view name, uint32_t address, BanListChange* change);
    bool SetEnd(std::string_view name, uint32_t address, uint32_t end, BanListChange* change);
    // The by-name (kind 1) record of exactly this name taken out; records of
    // other kinds, such as an address ban of the same player, stay.
    bool RemoveByName(std::string_view name, BanListChange* change);

    // A name and an address to look up, with their hashes (made without the
    // list, so that a caller can make them before it takes its lock). Plain
    // data: an array of them is not filled before use.
    struct Query {
        const char* nameData;  // the name, cut to a record's characters
        size_t nameSize;
        uint32_t address;
        uint32_t nameHash;
        uint32_t addressHash;
        std::string_view name() const { return {nameData, nameSize}; }
    };
    static Query QueryOf(std::string_view name, uint32_t address) {
        name = RecordName(name);
        return {name.data(), name.size(), address, static_cast<uint32_t>(BanKeyHash(name)),
                static_cast<uint32_t>(BanAddressHash(address))};
    }
    // True when a ban in force at `now` (end after now) of kind 1 has exactly
    // the query's name or one of kind 2 has its address.
    bool IsBanned(const Query& query, uint32_t now) const;
    // IsBanned of each query, every first slot fetched before the first
    // probe. banned[i] answers queries[i].
    void IsBannedEach(std::span<const Query> queries, uint32_t now, bool* banned) const;
    // The same answer found by walking the whole list.
    bool IsBannedByWalk(std::string_view name, uint32_t address, uint32_t now) const;

    // Room for `records` more records without growing on the way.
    void Reserve(size_t records);
    // Adds `count` records, record(i) for i in 0..count-1, in order, each as
    // Add does, without telling what each did: how a file's records join the
    // list. The records are made in the list's own entries and joined there.
    template <typename Record>
    void AddEach(size_t count, Record record);
    // Empties the list and its indexes; the room stays.
    void Clear();
    bool Empty() const { return m_entries.empty() && m_byName.Size() == 0 && m_byAddress.Size() == 0; }

    // Calls visit(const BanRecord&) for every record in list order.
    template <typename Visit>
    void ForEach(Visit visit) const {
        for (const Entry& e : m_entries)
            if (e.Live()) visit(e.record);
    }
    size_t Count() const { return m_entries.size() - m_gaps; }

private:
    // Positions in m_entries; NONE ends a chain or stands for no record.
    static constexpr uint32_t NONE = 0xFFFFFFFFu;
    static constexpr uint32_t GONE = 0xFFFFFFFEu;  // prevByName of a removed entry
    struct Entry {
        BanRecord record;
        // The records of the same name / the same address, in list order:
        // the next one (NONE after the last), and the one before (for the
        // first of a chain: the last).
        uint32_t prevByName = NONE;
        uint32_t nextByName = NONE;
        uint32_t prevByAddress = NONE;
        uint32_t nextByAddress = NONE;
        bool Live() const { return prevByName != GONE; }
    };
    // A key of an index: its first record in list order (the head of its
    // chain) and the record of its own kind (kind 1 in the name index, kind 2
    // in the address index), NONE when it has none.
    struct Slot {
        uint32_t hash = 0;
        uint32_t first = NONE;
        uint32_t own = NONE;
        bool Used() const { return first != NONE; }
    };
    using Index = BanIndex<Slot>;
    struct KeyHashes {
        uint32_t name;
        uint32_t address;
    };
    static KeyHashes HashesOf(const BanRecord& record);

    Slot* NameSlot(std::string_view name, uint32_t hash);
    Slot* AddressSlot(uint32_t address, uint32_t hash);
    // Add's change for the record of the entry at `from`, which is not in
    // the list yet (nor is any entry from `to` on, to <= from): the record of
    // its key (kind 2 by address, any other kind by name) takes its end, or
    // it is new and becomes the entry at `to`, the end of the list. The
    // position of the record changed or added; *extended tells which, and
    // `before` (when given) receives the record as it was before the change.
    uint32_t AddAt(uint32_t from, uint32_t to, KeyHashes hashes, bool* extended, BanRecord* before = nullptr);
    // Adds the entries [from, count) as read records (see AddEach).
    void AddRead(size_t from, size_t count, uint32_t* to);
    // The first record of key's own kind and key (kind 2 by address, any
    // other kind by name); NONE when none.
    uint32_t SameKindRecord(const BanRecord& key);
    // Appends a record without looking for one it would extend.
    void Append(const BanRecord& record);
    // Chains the entry at `pos` (the last of the list) into the index by
    // name / by address.
    void JoinName(uint32_t pos, uint32_t hash);
    void JoinAddress(uint32_t pos, uint32_t hash);
    // Puts the entry at `pos` at the end of the chain of `slot` (a slot just
    // made for it when `made`) / takes it out of the chain, and `slot` out
    // of `index` with the chain's last entry.
    template <uint32_t Entry::*Prev, uint32_t Entry::*Next>
    void ChainAppend(Slot* slot, bool made, uint32_t pos);
    template <uint32_t Entry::*Prev, uint32_t Entry::*Next>
    void ChainRemove(Index& index, Slot* slot, uint32_t pos);
    // The first record in list order that Remove and SetEnd act on.
    uint32_t FirstMatch(std::string_view name, uint32_t address);
    // The removal / new end of the record at `pos`, told in *change.
    void RemoveAt(uint32_t pos, BanListChange* change);
    void SetEndAt(uint32_t pos, uint32_t end, BanAction action, BanListChange* change);
    // Takes the entry at `pos` out of both indexes and leaves a gap.
    void Unlink(uint32_t pos);
    // Closes up the gaps and makes the indexes anew.
    void Compact();

    using Entries = std::vector<Entry, LargeArrayAllocator<Entry>>;
    Entries m_entries;  // the list in order, with the gaps removals left
    size_t m_gaps = 0;  // removed entries still in m_entries
    Index m_byName;     // every record by its name
    Index m_byAddress;  // every record by its address
};

template <typename Record>
void BanList::AddEach(size_t count, Record record) {
    const size_t from = m_entries.size();
    for (size_t i = 0; i < count; ++i) m_entries.push_back(Entry{record(i)});
    uint32_t to = static_cast<uint32_t>(from);
    AddRead(from, m_entries.size(), &to);
    m_entries.resize(to);
}

}  // namespace qvr
