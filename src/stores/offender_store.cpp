// OffenderStore: the list and its file.
#include "stores/offender_store.h"

#include <algorithm>
#include <cstring>

#include "platform/named_lock.h"
#include "stores/banned_player_store.h"

namespace qvr {

namespace {
constexpr size_t FILES_CAP = 523;
}  // namespace

void EncodeOffenderRecord(const OffenderRecord& record, uint8_t* out) {
    std::memset(out, 0, OFFENDER_RECORD_SIZE);
    PutRecordText(out + 4, record.name.view());
    PutRecordText(out + 36, record.offendingFiles.view());
    std::memcpy(out + 560, &record.address, 4);
    std::memcpy(out + 564, record.reserved.data(), record.reserved.size());
}

OffenderRecord DecodeOffenderRecord(const uint8_t* in) {
    OffenderRecord record;
    static_assert(decltype(record.name)::capacity() == RECORD_NAME_CAP);
    static_assert(decltype(record.offendingFiles)::capacity() == FILES_CAP);
    GetRecordText(record.name, in + 4);
    GetRecordText(record.offendingFiles, in + 36);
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
    name = RecordName(name);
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
        image = EncodeRecords(m_list, OFFENDER_RECORD_SIZE, EncodeOffenderRecord);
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
