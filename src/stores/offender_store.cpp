// OffenderStore: the list and its file.
#include "stores/offender_store.h"

#include <algorithm>
#include <cstring>

#include "platform/named_lock.h"
#include "stores/banned_player_store.h"

namespace qvr {

namespace {
constexpr size_t NAME_CAP = 31;
constexpr size_t FILES_CAP = 523;

void PutText(uint8_t* out, std::string_view text) { std::memcpy(out, text.data(), text.size()); }

template <size_t N>
void GetText(FixedText<N>& dst, const uint8_t* in) {
    const char* s = reinterpret_cast<const char*>(in);
    dst.Set(std::string_view(s, TextLength(s, N)));
}
}  // namespace

void EncodeOffenderRecord(const OffenderRecord& record, uint8_t* out) {
    std::memset(out, 0, OFFENDER_RECORD_SIZE);
    PutText(out + 4, record.name.view());
    PutText(out + 36, record.offendingFiles.view());
    std::memcpy(out + 560, &record.address, 4);
    std::memcpy(out + 564, record.reserved.data(), record.reserved.size());
}

OffenderRecord DecodeOffenderRecord(const uint8_t* in) {
    OffenderRecord record;
    static_assert(decltype(record.name)::capacity() == NAME_CAP);
    static_assert(decltype(record.offendingFiles)::capacity() == FILES_CAP);
    GetText(record.name, in + 4);
    GetText(record.offendingFiles, in + 36);
    std::memcpy(&record.address, in + 560, 4);
    std::memcpy(record.reserved.data(), in + 564, record.reserved.size());
    return record;
}

OffenderStore::OffenderStore(std::string dbFolder, StoreLogSink logSink)
    : m_path(JoinStorePath(dbFolder, OFFENDERS_FILE)),
      m_logSink(std::move(logSink)),
      m_lock(platform::NamedLock(BANNED_DB_LOCK)) {}

OffenderStore::~OffenderStore() { (void)Save(); }

void OffenderStore::Add(const OffenderRecord& record) {
    std::lock_guard<std::timed_mutex> hold(m_lock);
    m_list.push_back(record);
}

bool OffenderStore::Remove(std::string_view name, uint32_t address) {
    name = name.substr(0, std::min(name.find('\0'), name.size()));
    name = name.substr(0, std::min(name.size(), NAME_CAP));
    std::lock_guard<std::timed_mutex> hold(m_lock);
    auto it = std::find_if(m_list.begin(), m_list.end(), [&](const OffenderRecord& r) {
        return r.address == address && r.name.view() == name;
    });
    if (it == m_list.end()) return false;
    m_list.erase(it);
    return true;
}

int OffenderStore::Save() {
    std::vector<uint8_t> image;
    {
        std::lock_guard<std::timed_mutex> hold(m_lock);
        image.resize(m_list.size() * OFFENDER_RECORD_SIZE);
        for (size_t i = 0; i < m_list.size(); ++i) EncodeOffenderRecord(m_list[i], &image[i * OFFENDER_RECORD_SIZE]);
    }
    int rc = RECORD_FILE_OK;
    {
        std::lock_guard<std::mutex> hold(m_saveLock);
        rc = WriteRecordFile(m_path, OFFENDER_RECORD_SIZE, image);
    }
    if (rc != RECORD_FILE_OK && m_logSink)
        m_logSink("Could not save the offender list to " + m_path + ": " + RecordFileErrorText(rc));
    return rc;
}

void OffenderStore::ForEach(const std::function<void(const OffenderRecord&)>& visit) const {
    std::lock_guard<std::timed_mutex> hold(m_lock);
    for (const OffenderRecord& r : m_list) visit(r);
}

std::vector<OffenderRecord> OffenderStore::Snapshot() const {
    std::lock_guard<std::timed_mutex> hold(m_lock);
    return m_list;
}

size_t OffenderStore::Count() const {
    std::lock_guard<std::timed_mutex> hold(m_lock);
    return m_list.size();
}

}  // namespace qvr
