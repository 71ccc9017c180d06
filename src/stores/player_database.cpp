// PlayerDatabase: the entries and their file.
#include "stores/player_database.h"

#include <cstring>

#include "common/bytes.h"

namespace qvr {

void EncodePlayerEntry(const PlayerEntry& entry, uint8_t* out) {
    std::memset(out, 0, PLAYER_ENTRY_SIZE);
    PutRecordText(out + 4, entry.name.view());
    WriteU32(out + 36, entry.visits);
    std::memcpy(out + 40, entry.reserved.data(), entry.reserved.size());
}

PlayerEntry DecodePlayerEntry(const uint8_t* in) {
    PlayerEntry entry;
    GetRecordText(entry.name, in + 4);
    entry.visits = ReadU32(in + 36);
    std::memcpy(entry.reserved.data(), in + 40, entry.reserved.size());
    return entry;
}

PlayerDatabase::PlayerDatabase(std::string dbFolder, StoreLogSink logSink)
    : m_path(JoinStorePath(dbFolder, PLAYER_DB_FILE)),
      m_backupPath(JoinStorePath(dbFolder, PLAYER_DB_BACKUP_FILE)),
      m_logSink(std::move(logSink)) {}

uint32_t PlayerDatabase::RecordCount() const {
    std::lock_guard<std::mutex> hold(m_lock);
    return static_cast<uint32_t>(m_entries.size());
}

std::vector<PlayerEntry> PlayerDatabase::Entries() const {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_entries;
}

void PlayerDatabase::Add(const PlayerEntry& entry) {
    std::lock_guard<std::mutex> hold(m_lock);
    m_entries.push_back(entry);
}

int PlayerDatabase::Save() {
    std::vector<uint8_t> image;
    {
        std::lock_guard<std::mutex> hold(m_lock);
        image = EncodeRecords(m_entries, PLAYER_ENTRY_SIZE, EncodePlayerEntry);
    }
    int rc = RECORD_FILE_OK;
    {
        std::lock_guard<std::mutex> hold(m_saveLock);
        rc = ReplaceByBackup(m_backupPath, m_path, PLAYER_ENTRY_SIZE, image);
    }
    if (rc != RECORD_FILE_OK && m_logSink)
        m_logSink("Could not save the player database to " + m_path + ": " + RecordFileErrorText(rc));
    return rc;
}

}  // namespace qvr
