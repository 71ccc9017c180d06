// BannedPlayerStore: the list, its indexes, and its file.
#include "stores/banned_player_store.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "platform/named_lock.h"

namespace qvr {

namespace {

constexpr size_t NAME_CAP = 31;

void PutU32(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
    p[2] = static_cast<uint8_t>(v >> 16);
    p[3] = static_cast<uint8_t>(v >> 24);
}

uint32_t GetU32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

// A name as the records hold it: up to the first zero byte, at most 31
// characters. The status poll hands over names of up to 32 characters; a ban
// made from such a name holds its first 31, so lookups compare the same cut.
std::string_view BanName(std::string_view name) {
    name = name.substr(0, std::min(name.find('\0'), name.size()));
    return name.substr(0, std::min(name.size(), NAME_CAP));
}

// The key of an address in the lookup table: its four bytes.
std::string_view AddressKey(const uint32_t& address) {
    return std::string_view(reinterpret_cast<const char*>(&address), sizeof address);
}

template <typename Map, typename Key>
const typename Map::mapped_type* FindBucket(const Map& map, const Key& key) {
    auto it = map.find(key);
    return it == map.end() || it->second.empty() ? nullptr : &it->second;
}

}  // namespace

void EncodeBanRecord(const BanRecord& record, uint8_t* out) {
    std::memset(out, 0, BAN_RECORD_SIZE);
    const std::string_view name = record.name.view();
    std::memcpy(out + 4, name.data(), name.size());
    out[36] = static_cast<uint8_t>(record.kind);
    std::memcpy(out + 40, &record.address, 4);  // network order = dotted-form bytes
    PutU32(out + 44, record.start);
    PutU32(out + 48, record.end);
}

BanRecord DecodeBanRecord(const uint8_t* in) {
    BanRecord record;
    const char* name = reinterpret_cast<const char*>(in + 4);
    record.name.Set(std::string_view(name, TextLength(name, NAME_CAP)));
    record.kind = static_cast<BanKind>(in[36]);
    std::memcpy(&record.address, in + 40, 4);
    record.start = GetU32(in + 44);
    record.end = GetU32(in + 48);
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
      m_clock(wall),
      m_logSink(std::move(logSink)),
      m_lock(platform::NamedLock(BANNED_DB_LOCK)) {}

BannedPlayerStore::~BannedPlayerStore() { (void)Save(); }

// ---- index ---------------------------------------------------------------

void BannedPlayerStore::IndexInsert(Iter it) {
    const BanRecord& r = it->record;
    NameIndex& byName = r.kind == BanKind::ByName ? m_byNameKind1 : m_byNameOther;
    AddressIndex& byAddress = r.kind == BanKind::ByAddress ? m_byAddressKind2 : m_byAddressOther;
    // New records carry the highest seq, so appending keeps buckets in order.
    auto nameSlot = byName.find(r.name.view());
    if (nameSlot == byName.end()) nameSlot = byName.emplace(r.name.str(), Bucket{}).first;
    nameSlot->second.items.push_back(it);
    byAddress[r.address].items.push_back(it);
    // A new record can only raise the latest end of its keys.
    if (r.kind == BanKind::ByName) m_fastNames.Set(r.name.view(), std::max(m_fastNames.Find(r.name.view()), r.end));
    if (r.kind == BanKind::ByAddress)
        m_fastAddresses.Set(AddressKey(r.address), std::max(m_fastAddresses.Find(AddressKey(r.address)), r.end));
}

void BannedPlayerStore::IndexErase(Iter it) {
    const BanRecord& r = it->record;
    const uint64_t seq = it->seq;
    auto eraseFrom = [&](auto& map, const auto& key) {
        auto slot = map.find(key);
        if (slot == map.end()) return;
        std::vector<Iter>& items = slot->second.items;
        auto pos = std::lower_bound(items.begin(), items.end(), seq,
                                    [](const Iter& a, uint64_t s) { return a->seq < s; });
        if (pos != items.end() && (*pos)->seq == seq) items.erase(pos);
        if (items.empty()) map.erase(slot);
    };
    eraseFrom(r.kind == BanKind::ByName ? m_byNameKind1 : m_byNameOther, r.name.view());
    eraseFrom(r.kind == BanKind::ByAddress ? m_byAddressKind2 : m_byAddressOther, r.address);
    RefreshEnds(r);
}

// Brings the lookup tables up to date for the keys of `r`.
void BannedPlayerStore::RefreshEnds(const BanRecord& r) {
    auto latestOf = [](const auto& map, const auto& key) {
        uint32_t latest = 0;
        auto slot = map.find(key);
        if (slot != map.end())
            for (const Iter& it : slot->second.items) latest = std::max(latest, it->record.end);
        return latest;
    };
    if (r.kind == BanKind::ByName) m_fastNames.Set(r.name.view(), latestOf(m_byNameKind1, r.name.view()));
    if (r.kind == BanKind::ByAddress)
        m_fastAddresses.Set(AddressKey(r.address), latestOf(m_byAddressKind2, r.address));
}

void BannedPlayerStore::ReserveIndex(size_t records) {
    m_byNameKind1.reserve(records);
    m_byAddressOther.reserve(records);
    m_fastNames.Reserve(records);
}

// The first record in list order that Remove and SetDuration act on.
BannedPlayerStore::Iter BannedPlayerStore::FirstMatchLocked(std::string_view name, uint32_t address) {
    const Bucket* byName = FindBucket(m_byNameKind1, BanName(name));
    const Bucket* byAddress = FindBucket(m_byAddressKind2, address);
    if (!byName && !byAddress) return m_list.end();
    if (!byName) return byAddress->front();
    if (!byAddress) return byName->front();
    return byName->front()->seq < byAddress->front()->seq ? byName->front() : byAddress->front();
}

// ---- operations ----------------------------------------------------------

void BannedPlayerStore::AddLocked(const BanRecord& record) {
    // The search looks at records of every kind: kind 2 by address, any
    // other kind by name.
    const Bucket* first = nullptr;
    const Bucket* second = nullptr;
    if (record.kind == BanKind::ByAddress) {
        first = FindBucket(m_byAddressKind2, record.address);
        second = FindBucket(m_byAddressOther, record.address);
    } else {
        first = FindBucket(m_byNameKind1, record.name.view());
        second = FindBucket(m_byNameOther, record.name.view());
    }
    Iter found = m_list.end();
    if (first && second) found = first->front()->seq < second->front()->seq ? first->front() : second->front();
    else if (first) found = first->front();
    else if (second) found = second->front();

    ++m_generation;
    if (found != m_list.end()) {
        found->record.end = record.end;
        RefreshEnds(found->record);
        return;
    }
    m_list.push_back(Entry{record, m_nextSeq++});
    IndexInsert(std::prev(m_list.end()));
}

void BannedPlayerStore::Ban(std::string_view name, uint32_t address, uint32_t minutes, BanKind kind) {
    BanRecord record;
    record.name.Set(BanName(name));
    record.kind = kind;
    record.address = address;
    record.start = m_clock.Now();
    record.end = BanEnd(record.start, static_cast<uint64_t>(minutes) * 60);
    Add(record);
}

void BannedPlayerStore::Add(const BanRecord& record) {
    std::vector<uint8_t> image;
    uint64_t generation = 0;
    {
        std::lock_guard<std::timed_mutex> hold(m_lock);
        AddLocked(record);
        image = ImageLocked();
        generation = m_generation;
    }
    (void)WriteImage(std::move(image), generation);
}

bool BannedPlayerStore::IsBanned(std::string_view name, uint32_t address) const {
    const uint32_t now = m_clock.Now();
    name = BanName(name);
    std::lock_guard<std::timed_mutex> hold(m_lock);
    return m_fastNames.Find(name) > now || m_fastAddresses.Find(AddressKey(address)) > now;
}

bool BannedPlayerStore::IsBannedByWalk(std::string_view name, uint32_t address) const {
    const uint32_t now = m_clock.Now();
    name = BanName(name);
    std::lock_guard<std::timed_mutex> hold(m_lock);
    for (const Entry& e : m_list) {
        const BanRecord& r = e.record;
        const bool matches = (r.kind == BanKind::ByName && r.name.view() == name) ||
                             (r.kind == BanKind::ByAddress && r.address == address);
        if (matches && r.end > now) return true;
    }
    return false;
}

bool BannedPlayerStore::Remove(std::string_view name, uint32_t address) {
    std::vector<uint8_t> image;
    uint64_t generation = 0;
    {
        std::lock_guard<std::timed_mutex> hold(m_lock);
        Iter it = FirstMatchLocked(name, address);
        if (it == m_list.end()) return false;
        IndexErase(it);
        m_list.erase(it);
        ++m_generation;
        image = ImageLocked();
        generation = m_generation;
    }
    (void)WriteImage(std::move(image), generation);
    return true;
}

bool BannedPlayerStore::SetDuration(std::string_view name, uint32_t address, uint32_t minutes) {
    const uint32_t now = m_clock.Now();
    const uint64_t seconds =
        minutes == SET_DURATION_FOREVER ? SET_DURATION_FOREVER_SECONDS : static_cast<uint64_t>(minutes) * 60;
    std::vector<uint8_t> image;
    uint64_t generation = 0;
    {
        std::lock_guard<std::timed_mutex> hold(m_lock);
        Iter it = FirstMatchLocked(name, address);
        if (it == m_list.end()) return false;
        it->record.end = BanEnd(now, seconds);
        RefreshEnds(it->record);
        ++m_generation;
        image = ImageLocked();
        generation = m_generation;
    }
    (void)WriteImage(std::move(image), generation);
    return true;
}

int BannedPlayerStore::Load() {
    std::vector<BanRecord> records;
    const int rc = ReadRecordFile(m_path, BAN_RECORD_SIZE, [&records](std::span<const uint8_t> block) {
        records.push_back(DecodeBanRecord(block.data()));
    });
    if (rc != RECORD_FILE_OK) {
        if (rc != RECORD_FILE_MISSING)
            Report("Could not read the banned-player list " + m_path + ": " + RecordFileErrorText(rc));
        return rc;
    }
    std::lock_guard<std::timed_mutex> hold(m_lock);
    ReserveIndex(m_list.size() + records.size());
    for (const BanRecord& r : records) AddLocked(r);
    return RECORD_FILE_OK;
}

int BannedPlayerStore::Save() {
    std::vector<uint8_t> image;
    uint64_t generation = 0;
    {
        std::lock_guard<std::timed_mutex> hold(m_lock);
        image = ImageLocked();
        generation = m_generation;
    }
    return WriteImage(std::move(image), generation);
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
    std::vector<uint8_t> image(m_list.size() * BAN_RECORD_SIZE);
    uint8_t* out = image.data();
    for (const Entry& e : m_list) {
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
        rc = WriteRecordFile(m_path, BAN_RECORD_SIZE, image);
        if (rc == RECORD_FILE_OK) m_savedGeneration = generation;
    }
    if (rc != RECORD_FILE_OK)
        Report("Could not save the banned-player list to " + m_path + ": " + RecordFileErrorText(rc));
    return rc;
}

void BannedPlayerStore::Report(const std::string& line) const {
    if (m_logSink) m_logSink(line);
}

}  // namespace qvr
