// BannedPlayerStore: the list, its indexes, and its file.
#include "stores/banned_player_store.h"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <climits>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <system_error>
#include <thread>

#include <sys/stat.h>
#include <unistd.h>

#include "common/bytes.h"
#include "platform/named_lock.h"

namespace qvr {

std::string BanActor::Text() const {
    switch (kind) {
        case BanActorKind::Window: return "window";
        case BanActorKind::Stdin: return "stdin";
        case BanActorKind::SocketUser: return name.empty() ? "control socket" : name;
        case BanActorKind::Enforcement: return "enforcement";
        case BanActorKind::League: return name.empty() ? "league" : name;
        case BanActorKind::Unknown: break;
    }
    return "unknown";
}

void EncodeBanRecord(const BanRecord& record, uint8_t* out) {
    std::memset(out, 0, BAN_RECORD_SIZE);
    PutRecordText(out + 4, record.name.view());
    out[36] = static_cast<uint8_t>(record.kind);
    std::memcpy(out + 40, &record.address, 4);  // network order = dotted-form bytes
    WriteU32(out + 44, record.start);
    WriteU32(out + 48, record.end);
}

BanRecord DecodeBanRecord(const uint8_t* in) {
    BanRecord record;
    GetRecordText(record.name, in + 4);
    record.kind = static_cast<BanKind>(in[36]);
    std::memcpy(&record.address, in + 40, 4);
    record.start = ReadU32(in + 44);
    record.end = ReadU32(in + 48);
    return record;
}

std::string RemainingText(uint32_t end, uint32_t now) {
    if (end <= now) return "Expired";
    const uint32_t left = end - now;
    return DurationText(left > static_cast<uint32_t>(INT32_MAX) ? INT32_MAX : static_cast<int32_t>(left));
}

uint32_t BanEnd(uint32_t now, uint64_t seconds) {
    const uint64_t end = static_cast<uint64_t>(now) + seconds;
    return end > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(end);
}

BannedPlayerStore::BannedPlayerStore(std::string dbFolder, WallClock& wall, StoreLogSink logSink)
    : m_path(JoinStorePath(dbFolder, BANNED_PLAYERS_FILE)),
      m_wall(&wall),
      m_clock(wall),
      m_logSink(std::move(logSink)),
      m_lock(platform::NamedLock(BANNED_DB_LOCK)) {}

BannedPlayerStore::~BannedPlayerStore() { (void)Save(); }  // a failed write is logged by the save; nobody is left to tell

// ---- index ---------------------------------------------------------------

BannedPlayerStore::KeyHashes BannedPlayerStore::HashesOf(const BanRecord& record) {
    return {static_cast<uint32_t>(BanKeyHash(record.name.view())),
            static_cast<uint32_t>(BanAddressHash(record.address))};
}

BannedPlayerStore::Slot* BannedPlayerStore::NameSlot(std::string_view name, uint32_t hash) {
    return m_byName.Find(hash, [&](const Slot& s) { return m_entries[s.first].record.name.view() == name; });
}

BannedPlayerStore::Slot* BannedPlayerStore::AddressSlot(uint32_t address, uint32_t hash) {
    return m_byAddress.Find(hash, [&](const Slot& s) { return m_entries[s.first].record.address == address; });
}

template <uint32_t BannedPlayerStore::Entry::*Prev, uint32_t BannedPlayerStore::Entry::*Next>
void BannedPlayerStore::ChainAppend(Slot* slot, bool made, uint32_t pos) {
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

template <uint32_t BannedPlayerStore::Entry::*Prev, uint32_t BannedPlayerStore::Entry::*Next>
void BannedPlayerStore::ChainRemove(Index& index, Slot* slot, uint32_t pos) {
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

void BannedPlayerStore::JoinName(uint32_t pos, uint32_t hash) {
    const BanRecord& record = m_entries[pos].record;
    const std::string_view name = record.name.view();
    auto [slot, made] =
        m_byName.Add(hash, [&](const Slot& s) { return m_entries[s.first].record.name.view() == name; });
    ChainAppend<&Entry::prevByName, &Entry::nextByName>(slot, made, pos);
    // A name has at most one kind-1 record (see the DESIGN note).
    if (record.kind == BanKind::ByName) slot->own = pos;
}

void BannedPlayerStore::JoinAddress(uint32_t pos, uint32_t hash) {
    const BanRecord& record = m_entries[pos].record;
    auto [slot, made] =
        m_byAddress.Add(hash, [&](const Slot& s) { return m_entries[s.first].record.address == record.address; });
    ChainAppend<&Entry::prevByAddress, &Entry::nextByAddress>(slot, made, pos);
    if (record.kind == BanKind::ByAddress) slot->own = pos;
}

void BannedPlayerStore::Unlink(uint32_t pos) {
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

void BannedPlayerStore::CompactLocked() {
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
uint32_t BannedPlayerStore::FirstMatchLocked(std::string_view name, uint32_t address) {
    name = RecordName(name);
    const Slot* byName = NameSlot(name, static_cast<uint32_t>(BanKeyHash(name)));
    const Slot* byAddress = AddressSlot(address, static_cast<uint32_t>(BanAddressHash(address)));
    return std::min(byName ? byName->own : NONE, byAddress ? byAddress->own : NONE);
}

uint32_t BannedPlayerStore::SameKindRecordLocked(const BanRecord& key) {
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

void BannedPlayerStore::AppendLocked(const BanRecord& record) {
    const uint32_t pos = static_cast<uint32_t>(m_entries.size());
    m_entries.push_back(Entry{record});
    const KeyHashes hashes = HashesOf(record);
    JoinName(pos, hashes.name);
    JoinAddress(pos, hashes.address);
    ++m_generation;
}

void BannedPlayerStore::ReportLocked(BanChangeKind kind, BanOperation operation, const BanRecord* before,
                                     const BanRecord* after, const BanActor& actor, uint32_t now) {
    BanChangeEvent event;
    event.kind = kind;
    event.operation = operation;
    if (before) event.before = *before;
    if (after) event.after = *after;
    event.actor = actor;
    event.at = now;
    m_listeners.Post(std::move(event));
}

// ---- operations ----------------------------------------------------------

uint32_t BannedPlayerStore::AddAtLocked(uint32_t from, uint32_t to, KeyHashes hashes, bool* extended,
                                        BanRecord* before) {
    ++m_generation;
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

void BannedPlayerStore::AddReportedLocked(const BanRecord& record, const BanActor& actor, uint32_t now) {
    bool extended = false;
    BanRecord before;
    const uint32_t end = static_cast<uint32_t>(m_entries.size());
    m_entries.push_back(Entry{record});
    const uint32_t pos = AddAtLocked(end, end, HashesOf(record), &extended, &before);
    if (extended) m_entries.pop_back();
    if (extended)
        ReportLocked(BanChangeKind::EndChanged, BanOperation::Ban, &before, &m_entries[pos].record, actor, now);
    else
        ReportLocked(BanChangeKind::Added, BanOperation::Ban, nullptr, &m_entries[pos].record, actor, now);
}

StoreResult BannedPlayerStore::Ban(std::string_view name, uint32_t address, uint32_t minutes, BanKind kind,
                                   const BanActor& actor) {
    BanRecord record;
    record.name.Set(RecordName(name));
    record.kind = kind;
    record.address = address;
    record.start = m_clock.Now();
    record.end = BanEnd(record.start, static_cast<uint64_t>(minutes) * 60);
    return Add(record, actor);
}

template <typename Change>
bool BannedPlayerStore::ChangeThenWrite(Change change, int* written) {
    std::vector<uint8_t> image;
    uint64_t generation = 0;
    {
        std::lock_guard<std::timed_mutex> hold(m_lock);
        if (!change()) return false;
        image = ImageLocked();
        generation = m_generation;
    }
    m_listeners.Deliver();
    const int rc = WriteImage(std::move(image), generation);
    if (written) *written = rc;
    return true;
}

StoreResult BannedPlayerStore::Add(const BanRecord& record, const BanActor& actor) {
    const uint32_t now = m_clock.Now();
    int written = RECORD_FILE_OK;
    // Always a change: an Add either appends or moves an end.
    (void)ChangeThenWrite(
        [&] {
            AddReportedLocked(record, actor, now);
            return true;
        },
        &written);
    return StoreResultOf(written);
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

bool BannedPlayerStore::IsBanned(std::string_view name, uint32_t address) const {
    const uint32_t now = m_clock.Now();
    name = RecordName(name);
    const uint32_t nameHash = static_cast<uint32_t>(BanKeyHash(name));
    const uint32_t addressHash = static_cast<uint32_t>(BanAddressHash(address));
    std::lock_guard<std::timed_mutex> hold(m_lock);
    // Only the kind-1 record of the name and the kind-2 record of the address
    // can match; each is one probe of its index. Both first slots are
    // fetched at once, so the second probe does not wait for memory after
    // the first.
    m_byName.Prefetch(nameHash);
    m_byAddress.Prefetch(addressHash);
    const Slot* byName = m_byName.Find(nameHash, [&](const Slot& s) {
        return s.own != NONE && SameRecordName(m_entries[s.own].record.name, name);
    });
    if (byName && m_entries[byName->own].record.end > now) return true;
    const Slot* byAddress = m_byAddress.Find(addressHash, [&](const Slot& s) {
        return s.own != NONE && m_entries[s.own].record.address == address;
    });
    return byAddress && m_entries[byAddress->own].record.end > now;
}

void BannedPlayerStore::IsBannedEach(std::span<const BanQuery> queries, bool* banned) const {
    constexpr size_t BATCH = 64;
    uint32_t nameHashes[BATCH], addressHashes[BATCH];
    std::string_view names[BATCH];
    for (size_t from = 0; from < queries.size(); from += BATCH) {
        const size_t n = std::min(BATCH, queries.size() - from);
        for (size_t i = 0; i < n; ++i) {
            names[i] = RecordName(queries[from + i].name);
            nameHashes[i] = static_cast<uint32_t>(BanKeyHash(names[i]));
            addressHashes[i] = static_cast<uint32_t>(BanAddressHash(queries[from + i].address));
        }
        std::lock_guard<std::timed_mutex> hold(m_lock);
        const uint32_t now = m_clock.Now();
        for (size_t i = 0; i < n; ++i) {
            m_byName.Prefetch(nameHashes[i]);
            m_byAddress.Prefetch(addressHashes[i]);
        }
        for (size_t i = 0; i < n; ++i) {
            const std::string_view name = names[i];
            const uint32_t address = queries[from + i].address;
            const Slot* byName = m_byName.Find(nameHashes[i], [&](const Slot& s) {
                return s.own != NONE && SameRecordName(m_entries[s.own].record.name, name);
            });
            bool found = byName && m_entries[byName->own].record.end > now;
            if (!found) {
                const Slot* byAddress = m_byAddress.Find(addressHashes[i], [&](const Slot& s) {
                    return s.own != NONE && m_entries[s.own].record.address == address;
                });
                found = byAddress && m_entries[byAddress->own].record.end > now;
            }
            banned[from + i] = found;
        }
    }
}

bool BannedPlayerStore::IsBannedByWalk(std::string_view name, uint32_t address) const {
    const uint32_t now = m_clock.Now();
    name = RecordName(name);
    std::lock_guard<std::timed_mutex> hold(m_lock);
    for (const Entry& e : m_entries) {
        if (!e.Live()) continue;
        const BanRecord& r = e.record;
        const bool matches = (r.kind == BanKind::ByName && r.name.view() == name) ||
                             (r.kind == BanKind::ByAddress && r.address == address);
        if (matches && r.end > now) return true;
    }
    return false;
}

void BannedPlayerStore::RemoveLocked(uint32_t pos, const BanActor& actor, uint32_t now) {
    ReportLocked(BanChangeKind::Removed, BanOperation::Remove, &m_entries[pos].record, nullptr, actor, now);
    Unlink(pos);
    ++m_generation;
    // Gaps are closed up once they are half the array, so walks stay short
    // and the cost of closing them is spread over as many removals.
    if (m_gaps >= 32 && m_gaps * 2 >= m_entries.size()) CompactLocked();
}

void BannedPlayerStore::SetEndLocked(uint32_t pos, uint32_t end, BanOperation operation, const BanActor& actor,
                                     uint32_t now) {
    BanRecord& record = m_entries[pos].record;
    const BanRecord before = record;
    record.end = end;
    ++m_generation;
    ReportLocked(BanChangeKind::EndChanged, operation, &before, &record, actor, now);
}

BanChangeResult BannedPlayerStore::Remove(std::string_view name, uint32_t address, const BanActor& actor) {
    const uint32_t now = m_clock.Now();
    int written = RECORD_FILE_OK;
    const bool found = ChangeThenWrite(
        [&] {
            const uint32_t pos = FirstMatchLocked(name, address);
            if (pos == NONE) return false;
            RemoveLocked(pos, actor, now);
            return true;
        },
        &written);
    return {found, StoreResultOf(written)};
}

BanChangeResult BannedPlayerStore::RemoveByName(std::string_view name, const BanActor& actor) {
    const uint32_t now = m_clock.Now();
    name = RecordName(name);
    int written = RECORD_FILE_OK;
    const bool found = ChangeThenWrite(
        [&] {
            const Slot* byName = NameSlot(name, static_cast<uint32_t>(BanKeyHash(name)));
            if (!byName || byName->own == NONE) return false;
            RemoveLocked(byName->own, actor, now);
            return true;
        },
        &written);
    return {found, StoreResultOf(written)};
}

BanChangeResult BannedPlayerStore::SetDuration(std::string_view name, uint32_t address, uint32_t minutes,
                                               const BanActor& actor) {
    const uint32_t now = m_clock.Now();
    const uint64_t seconds =
        minutes == SET_DURATION_FOREVER ? SET_DURATION_FOREVER_SECONDS : static_cast<uint64_t>(minutes) * 60;
    int written = RECORD_FILE_OK;
    const bool found = ChangeThenWrite(
        [&] {
            const uint32_t pos = FirstMatchLocked(name, address);
            if (pos == NONE) return false;
            SetEndLocked(pos, BanEnd(now, seconds), BanOperation::SetEnd, actor, now);
            return true;
        },
        &written);
    return {found, StoreResultOf(written)};
}

int BannedPlayerStore::Apply(std::span<const BanEdit> edits, const BanActor& actor) {
    const uint32_t now = m_clock.Now();
    int rc = RECORD_FILE_OK;
    BanActor editActor = actor;
    // Whether anything changed shows in rc: nothing written is RECORD_FILE_OK.
    (void)ChangeThenWrite(
        [&] {
            bool changed = false;
            for (const BanEdit& edit : edits) {
                editActor.server = edit.server.empty() ? actor.server : edit.server;
                const uint32_t pos = SameKindRecordLocked(edit.record);
                if (pos == NONE) {
                    if (edit.operation != BanOperation::Ban) continue;
                    AppendLocked(edit.record);
                    ReportLocked(BanChangeKind::Added, BanOperation::Ban, nullptr, &m_entries.back().record,
                                 editActor, now);
                } else if (edit.operation == BanOperation::Remove) {
                    RemoveLocked(pos, editActor, now);
                } else if (m_entries[pos].record.end != edit.record.end) {
                    SetEndLocked(pos, edit.record.end, edit.operation, editActor, now);
                } else {
                    continue;
                }
                changed = true;
            }
            return changed || m_fileBehind.load();
        },
        &rc);
    return rc;
}

int BannedPlayerStore::Load() {
    struct stat st {};
    size_t expected = 0;  // records the file's size promises
    if (::stat(m_path.c_str(), &st) == 0 && st.st_size > static_cast<off_t>(RECORD_FILE_HEADER_SIZE))
        expected = (static_cast<size_t>(st.st_size) - RECORD_FILE_HEADER_SIZE) / BAN_RECORD_SIZE;
    int rc = RECORD_FILE_READ_FAILED;
    bool done = false;
    {
        std::lock_guard<std::timed_mutex> hold(m_lock);
        if (m_entries.empty() && m_byName.Size() == 0 && m_byAddress.Size() == 0 && expected > 0)
            done = LoadEmptyLocked(expected, &rc);
    }
    if (!done) rc = LoadAside(expected);
    if (rc != RECORD_FILE_OK && rc != RECORD_FILE_MISSING) {
        Report("Could not read the banned-player list " + m_path + ": " + RecordFileErrorText(rc));
        SetAsideUnreadable(rc);
    }
    return rc;
}

// Adds the records of entries [base + from, base + count) to the indexes in
// order: each extends the record of its key, or is new and moves down to
// `*to` (every entry from `*to` on is a read record not yet added, so those a
// few places ahead are still as read). The indexes are far larger than the
// caches; the slots a record a few places ahead will probe are fetched while
// the current one is added.
void BannedPlayerStore::AddReadLocked(size_t base, size_t from, size_t count, uint32_t* to) {
    constexpr size_t AHEAD = 16;
    KeyHashes ahead[AHEAD];
    auto fetch = [&](size_t i) {
        ahead[i % AHEAD] = HashesOf(m_entries[base + i].record);
        m_byName.Prefetch(ahead[i % AHEAD].name);
        m_byAddress.Prefetch(ahead[i % AHEAD].address);
    };
    for (size_t i = from; i < from + AHEAD && i < count; ++i) fetch(i);
    bool extended = false;
    for (size_t i = from; i < count; ++i) {
        const KeyHashes hashes = ahead[i % AHEAD];
        if (i + AHEAD < count) fetch(i + AHEAD);
        // The slot it took is *to, or the one it extended (told by `extended`); it cannot fail.
        (void)AddAtLocked(static_cast<uint32_t>(base + i), *to, hashes, &extended);
        if (!extended) ++*to;
    }
}

// The records are read into entries of their own before the store lock is
// taken (and dropped should the read fail); the entries then join the list
// where they lie.
int BannedPlayerStore::LoadAside(size_t expected) {
    Entries loaded;
    loaded.reserve(expected);
    const int rc = StreamRecordFile(m_path, BAN_RECORD_SIZE, [&loaded](std::span<const uint8_t> records) {
        for (size_t at = 0; at < records.size(); at += BAN_RECORD_SIZE)
            loaded.push_back(Entry{DecodeBanRecord(records.data() + at)});
    });
    if (rc != RECORD_FILE_OK) return rc;
    std::lock_guard<std::timed_mutex> hold(m_lock);
    const size_t base = m_entries.size();
    if (base == 0) m_entries.swap(loaded);
    else m_entries.insert(m_entries.end(), loaded.begin(), loaded.end());
    const size_t count = m_entries.size() - base;
    m_byName.Reserve(m_byName.Size() + count);
    m_byAddress.Reserve(m_byAddress.Size() + count);
    uint32_t to = static_cast<uint32_t>(base);
    AddReadLocked(base, 0, count, &to);
    m_entries.resize(to);
    return RECORD_FILE_OK;
}

// The read of an empty store, with its lock held throughout: a reader thread
// reads and unscrambles the file into one buffer while this one makes
// entries of the records that are in and adds them, so the index work
// overlaps the unscrambling. A failed read clears the list and indexes again
// (they held nothing before). False when this way cannot be taken (no
// thread, or the file grew past its size): nothing was changed then.
bool BannedPlayerStore::LoadEmptyLocked(size_t expected, int* result) {
    const size_t capacity = expected * BAN_RECORD_SIZE;
    std::unique_ptr<uint8_t[]> plain;
    try {
        plain = std::make_unique_for_overwrite<uint8_t[]>(capacity);
        m_entries.reserve(expected);
        m_byName.Reserve(expected);
        m_byAddress.Reserve(expected);
    } catch (const std::bad_alloc&) {
        return false;
    }
    // How many bytes of `plain` are ready, and whether the read ended (`rc`
    // holds its result then); under `lock`.
    std::mutex lock;
    std::condition_variable more;
    size_t ready = 0;
    bool ended = false;
    int rc = RECORD_FILE_READ_FAILED;
    bool overflow = false;
    auto read = [&] {
        size_t filled = 0;
        const int code = StreamRecordFile(m_path, BAN_RECORD_SIZE, [&](std::span<const uint8_t> records) {
            if (overflow || records.size() > capacity - filled) {
                overflow = true;
                return;
            }
            std::memcpy(plain.get() + filled, records.data(), records.size());
            filled += records.size();
            {
                std::lock_guard<std::mutex> guard(lock);
                ready = filled;
            }
            more.notify_one();
        });
        {
            std::lock_guard<std::mutex> guard(lock);
            rc = code;
            ended = true;
        }
        more.notify_one();
    };
    std::thread reader;
    try {
        reader = std::thread(read);
    } catch (const std::system_error&) {
        return false;
    }
    const uint64_t generation = m_generation;
    uint32_t to = 0;
    size_t used = 0;  // bytes of `plain` made into entries
    try {
        for (;;) {
            size_t upTo = 0;
            {
                std::unique_lock<std::mutex> guard(lock);
                more.wait(guard, [&] { return ready != used || ended; });
                if (ready == used) break;  // ended, and every byte is in
                upTo = ready;
            }
            const size_t from = m_entries.size();
            for (; used < upTo; used += BAN_RECORD_SIZE) m_entries.push_back(Entry{DecodeBanRecord(plain.get() + used)});
            AddReadLocked(0, from, m_entries.size(), &to);
        }
    } catch (...) {
        reader.join();
        m_entries.clear();
        m_byName.Clear();
        m_byAddress.Clear();
        m_generation = generation;
        throw;
    }
    reader.join();
    if (rc != RECORD_FILE_OK || overflow) {
        m_entries.clear();
        m_byName.Clear();
        m_byAddress.Clear();
        m_generation = generation;
        if (overflow && rc == RECORD_FILE_OK) return false;
        *result = rc;
        return true;
    }
    m_entries.resize(to);
    *result = RECORD_FILE_OK;
    return true;
}

void BannedPlayerStore::SetAsideUnreadable(int code) {
    if (code != RECORD_FILE_READ_FAILED) return;
    const std::tm t = LocalTime(m_wall->Now());
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &t);
    // Two failed starts in one second must not put the second file over the
    // first one set aside.
    std::string aside = m_path + ".unreadable-" + stamp;
    for (int n = 2; ::access(aside.c_str(), F_OK) == 0 || errno != ENOENT; ++n) {
        if (n > 100) { aside.clear(); break; }
        aside = m_path + ".unreadable-" + stamp + "-" + std::to_string(n);
    }
    std::string problem;
    if (!aside.empty() && ::rename(m_path.c_str(), aside.c_str()) == 0) {
        problem = "The banned-player list " + m_path + " could not be read. It was moved to " + aside +
                  " and the list starts empty.";
    } else {
        const int error = errno;
        problem = "The banned-player list " + m_path + " could not be read and could not be moved aside (" +
                  (aside.empty() ? std::string("no free name") : std::string(std::strerror(error))) +
                  "). It is kept as it is: no ban is saved until the scanner is restarted.";
        std::lock_guard<std::mutex> hold(m_saveLock);
        m_keepUnreadable = true;
    }
    Report(problem);
    std::lock_guard<std::mutex> hold(m_saveLock);
    m_loadProblem = problem;
}

std::string BannedPlayerStore::LoadProblem() const {
    std::lock_guard<std::mutex> hold(m_saveLock);
    return m_loadProblem;
}

int BannedPlayerStore::Save() {
    int rc = RECORD_FILE_OK;
    // Always a change: a save writes whatever the list holds.
    (void)ChangeThenWrite([] { return true; }, &rc);
    return rc;
}

void BannedPlayerStore::ForEach(const std::function<void(const BanRecord&)>& visit) const {
    std::lock_guard<std::timed_mutex> hold(m_lock);
    for (const Entry& e : m_entries)
        if (e.Live()) visit(e.record);
}

std::vector<BanRecord> BannedPlayerStore::Snapshot() const {
    std::lock_guard<std::timed_mutex> hold(m_lock);
    std::vector<BanRecord> out;
    out.reserve(m_entries.size() - m_gaps);
    for (const Entry& e : m_entries)
        if (e.Live()) out.push_back(e.record);
    return out;
}

size_t BannedPlayerStore::Count() const {
    std::lock_guard<std::timed_mutex> hold(m_lock);
    return m_entries.size() - m_gaps;
}

// ---- file ----------------------------------------------------------------

std::vector<uint8_t> BannedPlayerStore::ImageLocked() const {
    std::vector<uint8_t> image((m_entries.size() - m_gaps) * BAN_RECORD_SIZE);
    uint8_t* out = image.data();
    for (const Entry& e : m_entries) {
        if (!e.Live()) continue;
        EncodeBanRecord(e.record, out);
        out += BAN_RECORD_SIZE;
    }
    return image;
}

int BannedPlayerStore::WriteImage(std::vector<uint8_t> image, uint64_t generation) {
    int rc = RECORD_FILE_OK;
    {
        std::lock_guard<std::mutex> hold(m_saveLock);
        // A later change has already been written: this older image must not
        // replace it.
        if (generation < m_savedGeneration) return RECORD_FILE_OK;
        if (m_keepUnreadable) {
            // The file that could not be read holds bans nobody has seen.
            if (m_keptReported) return RECORD_FILE_KEPT;
            m_keptReported = true;
            rc = RECORD_FILE_KEPT;
        } else {
            rc = WriteRecordFile(m_path, BAN_RECORD_SIZE, image);
        }
        if (rc == RECORD_FILE_OK) m_savedGeneration = generation;
        m_fileBehind = rc != RECORD_FILE_OK;
    }
    if (rc != RECORD_FILE_OK)
        Report("Could not save the banned-player list to " + m_path + ": " + RecordFileErrorText(rc));
    return rc;
}

void BannedPlayerStore::Report(const std::string& line) const {
    if (m_logSink) m_logSink(line);
}

}  // namespace qvr
