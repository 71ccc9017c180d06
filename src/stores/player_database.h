// PlayerDatabase: players with a count of visits each, shown by the player
// listing and written to "PlayerDB.dat" of the DB folder (through
// "PlayerDB.bak") each time the scanner is stopped. Never read back.
//
// DESIGN. Record of the file (48 bytes, scrambled as every record file is;
// layout fixed because it is stored):
//
//   offset  size  field
//        0     4  reserved (zero)
//        4    32  name, zero-terminated, zero-filled (at most 31 characters)
//       36     4  visits, u32 little-endian
//       40     8  the entry's reserved bytes, stored as held
//
// Save writes the whole file to "PlayerDB.bak", flushes it, and renames it
// over "PlayerDB.dat": a crash leaves the old or the new final file, whole;
// after a successful save only the final file exists.
//
// Threads: a lock of its own guards the entries (the stop worker saves while
// the user-interface thread may list); the disk write and the log sink run
// outside it.
#pragma once

#include <array>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "common/text.h"
#include "stores/scrambled_record_file.h"

namespace qvr {

struct PlayerEntry {
    FixedText<31> name;
    uint32_t visits = 0;
    std::array<uint8_t, 8> reserved{};
};

inline constexpr size_t PLAYER_ENTRY_SIZE = 48;
inline constexpr char PLAYER_DB_FILE[] = "PlayerDB.dat";
inline constexpr char PLAYER_DB_BACKUP_FILE[] = "PlayerDB.bak";

void EncodePlayerEntry(const PlayerEntry& entry, uint8_t* out);
PlayerEntry DecodePlayerEntry(const uint8_t* in);

class PlayerDatabase {
public:
    // dbFolder: the DB folder ("" for the working directory). logSink
    // receives one line per failed save. Starts empty; the destructor does not
    // write the file.
    explicit PlayerDatabase(std::string dbFolder, StoreLogSink logSink = {});
    PlayerDatabase(const PlayerDatabase&) = delete;
    PlayerDatabase& operator=(const PlayerDatabase&) = delete;

    // The number of entries (the window's "Players Total" starting value).
    uint32_t RecordCount() const;
    // A copy of the entries in insertion order.
    std::vector<PlayerEntry> Entries() const;
    // Appends an entry. Nothing in the scanner counts visits yet; this is
    // the entry point for whatever will.
    void Add(const PlayerEntry& entry);

    // Writes the file through the backup file. 0, or a negative RECORD_FILE_
    // code (logged) with the final file left as it was.
    int Save();

    const std::string& FilePath() const { return m_path; }
    const std::string& BackupPath() const { return m_backupPath; }

private:
    std::string m_path;
    std::string m_backupPath;
    StoreLogSink m_logSink;
    mutable std::mutex m_lock;  // guards m_entries
    std::vector<PlayerEntry> m_entries;
    std::mutex m_saveLock;  // serialises disk writes
};

}  // namespace qvr
