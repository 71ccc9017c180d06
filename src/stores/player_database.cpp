// PlayerDatabase: the entries and their file.
#include "stores/player_database.h"

#include <cstring>

#include "common/bytes.h"

namespace qvr {

// Keeps a list of player entries with visit counts in memory and carries it to and from a record
// file that has a backup. Entries sit in a vector in the order they arrived, with a map from name
// to position for lookups. Every change raises a generation number, and saving compares it with
// the generation last written to tell whether the disk is behind. One mutex guards the entries,
// another the disk writes, and the two are never held together.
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

int PlayerDatabase::Load() {
    std::vector<PlayerEntry> entries;
    // Collects into a local list first, so a read that fails part-way adds nothing to the
    // database.
    auto consume = [&entries](std::span<const uint8_t> block) { entries.push_back(DecodePlayerEntry(block.data())); };
    std::string path = m_path;
    int rc = ReadRecordFile(path, PLAYER_ENTRY_SIZE, consume);
    // The backup is tried only when the main file is missing; a main file that is there but cannot
    // be read is reported and its error returned.
    if (rc == RECORD_FILE_MISSING) {
        path = m_backupPath;
        rc = ReadRecordFile(path, PLAYER_ENTRY_SIZE, consume);
    }
    if (rc != RECORD_FILE_OK) {
        if (rc != RECORD_FILE_MISSING) Report("Could not read the player database " + path + ": " + RecordFileErrorText(rc));
        return rc;
    }
    uint64_t generation = 0;
    bool wasEmpty = false;
    {
        std::lock_guard<std::mutex> hold(m_lock);
        wasEmpty = m_entries.empty();
        m_entries.reserve(m_entries.size() + entries.size());
        for (const PlayerEntry& e : entries) AppendLocked(e);
        generation = m_generation;
    }
    // A database that is just its own file needs no save until it changes.
    if (wasEmpty && path == m_path) {
        // Three records loaded into a new database make both generations 3, so SaveIfChanged
        // writes nothing until, say, a counted visit makes the current one 4.
        std::lock_guard<std::mutex> hold(m_saveLock);
        m_savedGeneration = generation;
    }
    return RECORD_FILE_OK;
}

uint32_t PlayerDatabase::RecordCount() const {
    std::lock_guard<std::mutex> hold(m_lock);
    return static_cast<uint32_t>(m_entries.size());
}

uint32_t PlayerDatabase::VisitsOf(std::string_view name) const {
    name = RecordName(name);
    std::lock_guard<std::mutex> hold(m_lock);
    const auto found = m_byName.find(std::string(name));
    return found == m_byName.end() ? 0 : m_entries[found->second].visits;
}

std::vector<PlayerEntry> PlayerDatabase::Entries() const {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_entries;
}

void PlayerDatabase::AppendLocked(const PlayerEntry& entry) {
    // Runs before the push, while the size is still the new entry's index. emplace keeps an
    // existing key, so of two entries with one name the first is found, though both are stored.
    m_byName.emplace(entry.name.str(), m_entries.size());
    m_entries.push_back(entry);
    ++m_generation;
}

void PlayerDatabase::Add(const PlayerEntry& entry) {
    std::lock_guard<std::mutex> hold(m_lock);
    AppendLocked(entry);
}

uint32_t PlayerDatabase::CountVisit(std::string_view name) {
    name = RecordName(name);
    std::lock_guard<std::mutex> hold(m_lock);
    auto found = m_byName.find(std::string(name));
    if (found == m_byName.end()) {
        PlayerEntry entry;
        entry.name.Set(name);
        entry.visits = 1;
        AppendLocked(entry);
    } else {
        uint32_t& visits = m_entries[found->second].visits;
        // Stops at the largest value instead of wrapping to 0.
        if (visits != UINT32_MAX) ++visits;
        ++m_generation;
    }
    return static_cast<uint32_t>(m_entries.size());
}

int PlayerDatabase::Save() { return SaveFrom(false); }

int PlayerDatabase::SaveIfChanged() { return SaveFrom(true); }

int PlayerDatabase::SaveFrom(bool onlyChanged) {
    std::vector<uint8_t> image;
    uint64_t generation = 0;
    if (onlyChanged) {
        {
            std::lock_guard<std::mutex> hold(m_lock);
            generation = m_generation;
        }
        std::lock_guard<std::mutex> hold(m_saveLock);
        // A cheap way out before the list is encoded; the test is repeated below because another
        // save may finish in between.
        if (generation == m_savedGeneration) return RECORD_FILE_OK;
    }
    {
        std::lock_guard<std::mutex> hold(m_lock);
        image = EncodeRecords(m_entries, PLAYER_ENTRY_SIZE, EncodePlayerEntry);
        generation = m_generation;
    }
    int rc = RECORD_FILE_OK;
    {
        std::lock_guard<std::mutex> hold(m_saveLock);
        // The file already holds these entries, or newer ones.
        if (generation < m_savedGeneration || (onlyChanged && generation == m_savedGeneration)) return RECORD_FILE_OK;
        rc = ReplaceByBackup(m_backupPath, m_path, PLAYER_ENTRY_SIZE, image);
        // Moves only after a successful write, so after a failure SaveIfChanged tries again.
        if (rc == RECORD_FILE_OK) m_savedGeneration = generation;
    }
    if (rc != RECORD_FILE_OK) Report("Could not save the player database to " + m_path + ": " + RecordFileErrorText(rc));
    return rc;
}

void PlayerDatabase::Report(const std::string& line) const {
    if (m_logSink) m_logSink(line);
}

}  // namespace qvr
