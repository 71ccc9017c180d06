// BannedPlayerStore: the list, its indexes, and its file.
#include "stores/banned_player_store.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <ctime>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

#include "common/bytes.h"
#include "platform/named_lock.h"

namespace qvr {

namespace {

// The key of an address in the lookup table: its four bytes.
std::string_view AddressKey(const uint32_t& address) {
    return std::string_view(reinterpret_cast<const char*>(&address), sizeof address);
}

template <typename Index, typename Key>
auto* FindBucket(const Index& index, const Key& key) {
    return index.Find(key);
}

}  // namespace

std::string BanActor::Text() const {
    switch (kind) {
        case BanActorKind::Window: return "window";
        case BanActorKind::Stdin: return "stdin";
        case BanActorKind::ControlUser: return name.empty() ? "control socket" : name;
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

BannedPlayerStore::~BannedPlayerStore() { (void)Save(); }

// ---- index ---------------------------------------------------------------

void BannedPlayerStore::Bucket::erase(uint64_t seq) {
    if (!any) return;
    if (first->seq == seq) {
        if (!rest) {
            first = Iter{};
            any = false;
        } else {
            first = rest->front();
            rest->erase(rest->begin());
            if (rest->empty()) rest.reset();
        }
        return;
    }
    if (!rest) return;
    auto pos = std::lower_bound(rest->begin(), rest->end(), seq, [](const Iter& a, uint64_t s) { return a->seq < s; });
    if (pos != rest->end() && (*pos)->seq == seq) rest->erase(pos);
    if (rest->empty()) rest.reset();
}

void BannedPlayerStore::IndexErase(Iter it) {
    const BanRecord& r = it->record;
    const uint64_t seq = it->seq;
    auto eraseFrom = [&](auto& index, const auto& key) {
        auto* bucket = index.Find(key);
        if (!bucket) return;
        bucket->erase(seq);
        if (bucket->empty()) index.Erase(bucket);
    };
    eraseFrom(r.kind == BanKind::ByName ? m_byNameKind1 : m_byNameOther, r.name.view());
    eraseFrom(r.kind == BanKind::ByAddress ? m_byAddressKind2 : m_byAddressOther, r.address);
    RefreshEnds(r);
}

// Brings the lookup tables up to date for the keys of `r`.
void BannedPlayerStore::RefreshEnds(const BanRecord& r) {
    auto latestOf = [](const auto& index, const auto& key) {
        uint32_t latest = 0;
        if (const Bucket* bucket = index.Find(key))
            bucket->ForEach([&latest](const Iter& it) { latest = std::max(latest, it->record.end); });
        return latest;
    };
    if (r.kind == BanKind::ByName) m_fastNames.Set(r.name.view(), latestOf(m_byNameKind1, r.name.view()));
    if (r.kind == BanKind::ByAddress)
        m_fastAddresses.Set(AddressKey(r.address), latestOf(m_byAddressKind2, r.address));
}

void BannedPlayerStore::ReserveIndex(size_t records) {
    m_byNameKind1.Reserve(records);
    m_byAddressOther.Reserve(records);
    m_fastNames.Reserve(records);
}

// The earlier in list order of the first records of two buckets (either may be null).
BannedPlayerStore::Iter BannedPlayerStore::EarliestLocked(const Bucket* a, const Bucket* b) {
    if (!a && !b) return m_list.end();
    if (!a) return b->front();
    if (!b) return a->front();
    return a->front()->seq < b->front()->seq ? a->front() : b->front();
}

// The first record in list order that Remove and SetDuration act on.
BannedPlayerStore::Iter BannedPlayerStore::FirstMatchLocked(std::string_view name, uint32_t address) {
    return EarliestLocked(FindBucket(m_byNameKind1, RecordName(name)), FindBucket(m_byAddressKind2, address));
}

BannedPlayerStore::Iter BannedPlayerStore::KeyRecordLocked(const BanRecord& key) {
    if (key.kind == BanKind::ByAddress)
        return EarliestLocked(FindBucket(m_byAddressKind2, key.address), FindBucket(m_byAddressOther, key.address));
    return EarliestLocked(FindBucket(m_byNameKind1, key.name.view()), FindBucket(m_byNameOther, key.name.view()));
}

BannedPlayerStore::Iter BannedPlayerStore::SameKindRecordLocked(const BanRecord& key) {
    if (key.kind == BanKind::ByAddress) {
        const Bucket* b = FindBucket(m_byAddressKind2, key.address);
        return b ? b->front() : m_list.end();
    }
    if (key.kind == BanKind::ByName) {
        const Bucket* b = FindBucket(m_byNameKind1, key.name.view());
        return b ? b->front() : m_list.end();
    }
    // Records of other kinds share one index by name.
    Iter found = m_list.end();
    if (const Bucket* b = FindBucket(m_byNameOther, key.name.view())) {
        b->ForEach([&](const Iter& it) {
            if (found == m_list.end() && it->record.kind == key.kind) found = it;
        });
    }
    return found;
}

void BannedPlayerStore::AppendLocked(const BanRecord& record) {
    m_list.push_back(Entry{record, m_nextSeq++});
    const Iter it = std::prev(m_list.end());
    (record.kind == BanKind::ByName ? m_byNameKind1 : m_byNameOther).Add(record.name.view()).first->push_back(it);
    (record.kind == BanKind::ByAddress ? m_byAddressKind2 : m_byAddressOther).Add(record.address).first->push_back(it);
    if (record.kind == BanKind::ByName) m_fastNames.Raise(record.name.view(), record.end);
    if (record.kind == BanKind::ByAddress) m_fastAddresses.Raise(AddressKey(record.address), record.end);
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

void BannedPlayerStore::AddLocked(const BanRecord& record) {
    // The search looks at records of every kind: kind 2 by address, any
    // other kind by name. One of the two searched indexes is also the one the
    // record joins when it is new; its slot is claimed in the same probe that
    // searches it (and given back when an existing record takes the change).
    // A bucket in an index is never empty: IndexErase drops emptied ones.
    Iter found = m_list.end();
    auto consider = [this, &found](const Bucket* bucket) {
        if (!bucket || bucket->empty()) return;
        if (found == m_list.end() || bucket->front()->seq < found->seq) found = bucket->front();
    };
    const auto extend = [this](Iter it, uint32_t end) {
        it->record.end = end;
        RefreshEnds(it->record);
    };
    ++m_generation;
    if (record.kind == BanKind::ByAddress) {
        auto [own, inserted] = m_byAddressKind2.Add(record.address);
        consider(own);
        consider(FindBucket(m_byAddressOther, record.address));
        if (found != m_list.end()) {
            if (inserted) m_byAddressKind2.Erase(own);
            extend(found, record.end);
            return;
        }
        m_list.push_back(Entry{record, m_nextSeq++});
        const Iter it = std::prev(m_list.end());
        // New records carry the highest seq, so appending keeps buckets in order.
        own->push_back(it);
        m_byNameOther.Add(record.name.view()).first->push_back(it);
        // A new record can only raise the latest end of its keys.
        m_fastAddresses.Raise(AddressKey(record.address), record.end);
        return;
    }
    NameIndex& ownIndex = record.kind == BanKind::ByName ? m_byNameKind1 : m_byNameOther;
    NameIndex& otherIndex = record.kind == BanKind::ByName ? m_byNameOther : m_byNameKind1;
    auto [own, inserted] = ownIndex.Add(record.name.view());
    consider(own);
    consider(FindBucket(otherIndex, record.name.view()));
    if (found != m_list.end()) {
        if (inserted) ownIndex.Erase(own);
        extend(found, record.end);
        return;
    }
    m_list.push_back(Entry{record, m_nextSeq++});
    const Iter it = std::prev(m_list.end());
    own->push_back(it);
    m_byAddressOther.Add(record.address).first->push_back(it);
    if (record.kind == BanKind::ByName) m_fastNames.Raise(record.name.view(), record.end);
}

void BannedPlayerStore::AddReportedLocked(const BanRecord& record, const BanActor& actor, uint32_t now) {
    const Iter found = KeyRecordLocked(record);
    if (found == m_list.end()) {
        AddLocked(record);
        ReportLocked(BanChangeKind::Added, BanOperation::Ban, nullptr, &m_list.back().record, actor, now);
        return;
    }
    const BanRecord before = found->record;
    AddLocked(record);  // extends the record found
    ReportLocked(BanChangeKind::EndChanged, BanOperation::Ban, &before, &found->record, actor, now);
}

void BannedPlayerStore::Ban(std::string_view name, uint32_t address, uint32_t minutes, BanKind kind,
                            const BanActor& actor) {
    BanRecord record;
    record.name.Set(RecordName(name));
    record.kind = kind;
    record.address = address;
    record.start = m_clock.Now();
    record.end = BanEnd(record.start, static_cast<uint64_t>(minutes) * 60);
    Add(record, actor);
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

void BannedPlayerStore::Add(const BanRecord& record, const BanActor& actor) {
    const uint32_t now = m_clock.Now();
    (void)ChangeThenWrite([&] {
        AddReportedLocked(record, actor, now);
        return true;
    });
}

bool BannedPlayerStore::IsBanned(std::string_view name, uint32_t address) const {
    const uint32_t now = m_clock.Now();
    name = RecordName(name);
    std::lock_guard<std::timed_mutex> hold(m_lock);
    return m_fastNames.Find(name) > now || m_fastAddresses.Find(AddressKey(address)) > now;
}

bool BannedPlayerStore::IsBannedByWalk(std::string_view name, uint32_t address) const {
    const uint32_t now = m_clock.Now();
    name = RecordName(name);
    std::lock_guard<std::timed_mutex> hold(m_lock);
    for (const Entry& e : m_list) {
        const BanRecord& r = e.record;
        const bool matches = (r.kind == BanKind::ByName && r.name.view() == name) ||
                             (r.kind == BanKind::ByAddress && r.address == address);
        if (matches && r.end > now) return true;
    }
    return false;
}

void BannedPlayerStore::RemoveLocked(Iter it, const BanActor& actor, uint32_t now) {
    ReportLocked(BanChangeKind::Removed, BanOperation::Remove, &it->record, nullptr, actor, now);
    IndexErase(it);
    m_list.erase(it);
    ++m_generation;
}

void BannedPlayerStore::SetEndLocked(Iter it, uint32_t end, BanOperation operation, const BanActor& actor,
                                     uint32_t now) {
    const BanRecord before = it->record;
    it->record.end = end;
    RefreshEnds(it->record);
    ++m_generation;
    ReportLocked(BanChangeKind::EndChanged, operation, &before, &it->record, actor, now);
}

bool BannedPlayerStore::Remove(std::string_view name, uint32_t address, const BanActor& actor) {
    const uint32_t now = m_clock.Now();
    return ChangeThenWrite([&] {
        Iter it = FirstMatchLocked(name, address);
        if (it == m_list.end()) return false;
        RemoveLocked(it, actor, now);
        return true;
    });
}

bool BannedPlayerStore::RemoveByName(std::string_view name, const BanActor& actor) {
    const uint32_t now = m_clock.Now();
    return ChangeThenWrite([&] {
        const Bucket* byName = FindBucket(m_byNameKind1, RecordName(name));
        if (!byName) return false;
        RemoveLocked(byName->front(), actor, now);
        return true;
    });
}

bool BannedPlayerStore::SetDuration(std::string_view name, uint32_t address, uint32_t minutes,
                                    const BanActor& actor) {
    const uint32_t now = m_clock.Now();
    const uint64_t seconds =
        minutes == SET_DURATION_FOREVER ? SET_DURATION_FOREVER_SECONDS : static_cast<uint64_t>(minutes) * 60;
    return ChangeThenWrite([&] {
        Iter it = FirstMatchLocked(name, address);
        if (it == m_list.end()) return false;
        SetEndLocked(it, BanEnd(now, seconds), BanOperation::SetEnd, actor, now);
        return true;
    });
}

int BannedPlayerStore::Apply(std::span<const BanEdit> edits, const BanActor& actor) {
    const uint32_t now = m_clock.Now();
    int rc = RECORD_FILE_OK;
    BanActor editActor = actor;
    (void)ChangeThenWrite(
        [&] {
            bool changed = false;
            for (const BanEdit& edit : edits) {
                editActor.server = edit.server.empty() ? actor.server : edit.server;
                const Iter it = SameKindRecordLocked(edit.record);
                if (it == m_list.end()) {
                    if (edit.operation != BanOperation::Ban) continue;
                    AppendLocked(edit.record);
                    ReportLocked(BanChangeKind::Added, BanOperation::Ban, nullptr, &m_list.back().record, editActor,
                                 now);
                } else if (edit.operation == BanOperation::Remove) {
                    RemoveLocked(it, editActor, now);
                } else if (it->record.end != edit.record.end) {
                    SetEndLocked(it, edit.record.end, edit.operation, editActor, now);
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
    std::vector<BanRecord> records;
    struct stat st {};
    if (::stat(m_path.c_str(), &st) == 0 && st.st_size > static_cast<off_t>(RECORD_FILE_HEADER_SIZE))
        records.reserve((static_cast<size_t>(st.st_size) - RECORD_FILE_HEADER_SIZE) / BAN_RECORD_SIZE);
    const int rc = ReadRecordFile(m_path, BAN_RECORD_SIZE, [&records](std::span<const uint8_t> block) {
        records.push_back(DecodeBanRecord(block.data()));
    });
    if (rc != RECORD_FILE_OK) {
        if (rc != RECORD_FILE_MISSING) {
            Report("Could not read the banned-player list " + m_path + ": " + RecordFileErrorText(rc));
            SetAsideUnreadable(rc);
        }
        return rc;
    }
    std::lock_guard<std::timed_mutex> hold(m_lock);
    ReserveIndex(m_list.size() + records.size());
    // The indexes and lookup tables are far larger than the caches; the
    // slots a record a few places ahead will probe are fetched while the
    // current one is added.
    constexpr size_t AHEAD = 32;
    for (size_t i = 0; i < records.size(); ++i) {
        if (i + AHEAD < records.size()) {
            const BanRecord& next = records[i + AHEAD];
            // Adding looks a record's name and address up in both indexes of each.
            m_byNameKind1.Prefetch(next.name.view());
            m_byNameOther.Prefetch(next.name.view());
            m_byAddressKind2.Prefetch(next.address);
            m_byAddressOther.Prefetch(next.address);
            if (next.kind == BanKind::ByName) m_fastNames.Prefetch(next.name.view());
            if (next.kind == BanKind::ByAddress) m_fastAddresses.Prefetch(AddressKey(next.address));
        }
        AddLocked(records[i]);
    }
    return RECORD_FILE_OK;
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
    (void)ChangeThenWrite([] { return true; }, &rc);
    return rc;
}

void BannedPlayerStore::ForEach(const std::function<void(const BanRecord&)>& visit) const {
    std::lock_guard<std::timed_mutex> hold(m_lock);
    for (const Entry& e : m_list) visit(e.record);
}

std::vector<BanRecord> BannedPlayerStore::Snapshot() const {
    std::lock_guard<std::timed_mutex> hold(m_lock);
    std::vector<BanRecord> out;
    out.reserve(m_list.size());
    for (const Entry& e : m_list) out.push_back(e.record);
    return out;
}

size_t BannedPlayerStore::Count() const {
    std::lock_guard<std::timed_mutex> hold(m_lock);
    return m_list.size();
}

// ---- file ----------------------------------------------------------------

std::vector<uint8_t> BannedPlayerStore::ImageLocked() const {
    return EncodeRecords(m_list, BAN_RECORD_SIZE, [](const Entry& e, uint8_t* out) { EncodeBanRecord(e.record, out); });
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
