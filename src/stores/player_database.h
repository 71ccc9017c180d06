// PlayerDatabase: players with a count of visits each, shown by the player
// listing, kept in "PlayerDB.dat" of the DB folder (written through
// "PlayerDB.bak" at each stop of the scanner and every few minutes while it
// runs) and read back at start-up. A visit is counted under the name, for
// every player who joins the server.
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
// Threads: a lock of its own guards the entries and their index by name (the
// status poll counts visits while a saver or the user-interface thread reads
// them); it is a leaf lock, taken under the engine's table lock by the poll, and is
// held for memory work only. The disk write (serialised by a save lock, an
// older image never replacing a newer one) and the log sink run outside it.
#pragma once

#include <array>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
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
    // receives one line per failed save or unreadable file. Starts empty; the
    // destructor does not write the file.
    explicit PlayerDatabase(std::string dbFolder, StoreLogSink logSink = {});
    PlayerDatabase(const PlayerDatabase&) = delete;
    PlayerDatabase& operator=(const PlayerDatabase&) = delete;

    // Reads "PlayerDB.dat" - or, when it is missing, "PlayerDB.bak", which a
    // save cut short between its two files may have left alone - and appends
    // its entries in file order. 0 when read, RECORD_FILE_MISSING when
    // neither file exists, another negative code when it cannot be read
    // (logged).
    [[nodiscard]] int Load();

    // The number of entries ("Players Total").
    uint32_t RecordCount() const;
    // The visits counted under `name` (cut to 31 characters) in its first
    // entry; 0 when there is none.
    uint32_t VisitsOf(std::string_view name) const;
    // A copy of the entries in insertion order.
    std::vector<PlayerEntry> Entries() const;
    // Appends an entry as it is.
    void Add(const PlayerEntry& entry);
    // One visit under `name` (cut to 31 characters): the first entry of that
    // name counts one more (held at 0xFFFFFFFF), or a new entry with one visit
    // is appended. Returns the number of entries after it.
    uint32_t CountVisit(std::string_view name);

    // Writes the file through the backup file. 0, or a negative RECORD_FILE_
    // code (logged) with the final file left as it was.
    int Save();
    // Save, unless nothing changed since the last successful save (then 0).
    int SaveIfChanged();

    const std::string& FilePath() const { return m_path; }
    const std::string& BackupPath() const { return m_backupPath; }

private:
    void AppendLocked(const PlayerEntry& entry);
    int SaveFrom(bool onlyChanged);
    void Report(const std::string& line) const;

    std::string m_path;
    std::string m_backupPath;
    StoreLogSink m_logSink;
    mutable std::mutex m_lock;  // guards the three below
    std::vector<PlayerEntry> m_entries;
    std::unordered_map<std::string, size_t> m_byName;  // the first entry of each name
    uint64_t m_generation = 0;  // counts changes of the entries
    std::mutex m_saveLock;           // serialises disk writes
    uint64_t m_savedGeneration = 0;  // guarded by m_saveLock: the entries the file holds
};

}  // namespace qvr
