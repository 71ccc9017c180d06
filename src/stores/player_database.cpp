// PlayerDatabase: the entries and their file.
#include "stores/player_database.h"

#include <cstring>

namespace qvr {

void EncodePlayerEntry(const PlayerEntry& entry, uint8_t* out) {
    std::memset(out, 0, PLAYER_ENTRY_SIZE);
    const std::string_view name = entry.name.view();
    std::memcpy(out + 4, name.data(), name.size());
    for (int i = 0; i < 4; ++i) out[36 + i] = static_cast<uint8_t>(entry.visits >> (8 * i));
    std::memcpy(out + 40, entry.reserved.data(), entry.reserved.size());
}

PlayerEntry DecodePlayerEntry(const uint8_t* in) {
    PlayerEntry entry;
    const char* name = reinterpret_cast<const char*>(in + 4);
    entry.name.Set(std::string_view(name, TextLength(name, 31)));
    for (int i = 0; i < 4; ++i) entry.visits |= static_cast<uint32_t>(in[36 + i]) << (8 * i);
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
        image.resize(m_entries.size() * PLAYER_ENTRY_SIZE);
        for (size_t i = 0; i < m_entries.size(); ++i) EncodePlayerEntry(m_entries[i], &image[i * PLAYER_ENTRY_SIZE]);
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
