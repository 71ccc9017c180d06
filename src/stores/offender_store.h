// OffenderStore: players together with the text of the game files (or game
// settings) for which they offended, kept for the offender listing in
// "Offenders.dat" of the DB folder: written after every change, read back at
// start-up, holding the newest MAX_OFFENDERS records.
//
// DESIGN. Record of the file (576 bytes, scrambled as every record file is;
// layout fixed because it is stored):
//
//   offset  size  field
//        0     4  reserved (zero)
//        4    32  name, zero-terminated, zero-filled (at most 31 characters)
//       36   524  offending files, zero-terminated, zero-filled (at most 523)
//      560     4  address, the four bytes in dotted-form order
//      564     8  the record's reserved bytes, stored as held
//      572     4  reserved (zero)
//
// The offending-files text lists names separated by ", ". A player already
// listed under the same name and address gets new names appended to that
// record; a name already in the text is not repeated. The text holds at most
// 523 characters: a name that no longer fits whole is left out and the text
// ends with ", ..." (room for it is always kept), after which nothing more is
// appended. A record that offends again becomes the newest (moves to the end
// of the list); beyond MAX_OFFENDERS the oldest go.
//
// Threads: every operation takes the store lock "BannedDBSema", the same lock
// as BannedPlayerStore's, for its own duration; the file image is built under
// it, the disk write (serialised by a save lock, an older image never
// replacing a newer one) and the log sink run outside it.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/text.h"
#include "stores/scrambled_record_file.h"

namespace qvr {

struct OffenderRecord {
    FixedText<31> name;              // compared byte for byte, case-sensitive
    FixedText<523> offendingFiles;   // shown unchanged; may hold line breaks
    uint32_t address = 0;            // IPv4, network byte order
    std::array<uint8_t, 8> reserved{};
};

inline constexpr size_t OFFENDER_RECORD_SIZE = 576;
inline constexpr char OFFENDERS_FILE[] = "Offenders.dat";
inline constexpr size_t MAX_OFFENDERS = 10000;
inline constexpr char OFFENDING_NAMES_SEPARATOR[] = ", ";
inline constexpr char OFFENDING_NAMES_MORE[] = "...";  // ends a text that had no room for a name

void EncodeOffenderRecord(const OffenderRecord& record, uint8_t* out);
OffenderRecord DecodeOffenderRecord(const uint8_t* in);

// Appends to an offending-files text the names it does not hold yet, by the
// rules above; empty names are skipped. True when the text changed.
bool AppendOffendingNames(FixedText<523>& files, std::span<const std::string> names);

class OffenderStore {
public:
    // dbFolder: the DB folder ("" for the working directory); the file is
    // dbFolder + "/Offenders.dat". logSink receives one line per failed save.
    explicit OffenderStore(std::string dbFolder, StoreLogSink logSink = {});
    // Writes the list (a header-only file when it is empty).
    ~OffenderStore();
    OffenderStore(const OffenderStore&) = delete;
    OffenderStore& operator=(const OffenderStore&) = delete;

    // Reads the file, keeping its newest (last) MAX_OFFENDERS records after
    // those already held. 0 when read, RECORD_FILE_MISSING when there is no
    // file, another negative code when it cannot be read (logged).
    [[nodiscard]] int Load();

    // A player's failed client check: appends `names` (the offending file or
    // setting names) to the first record with this name (cut to 31
    // characters) and address, which becomes the newest, or adds a new record
    // with them. Then saves, when that changed the list.
    void Record(std::string_view name, uint32_t address, std::span<const std::string> names);

    // Appends a record as it is (dropping the oldest beyond MAX_OFFENDERS),
    // then saves.
    void Add(const OffenderRecord& record);

    // Deletes the first record whose name equals `name` (cut to 31
    // characters) and whose address equals `address` - both must match.
    // True when one was deleted (and the list saved).
    bool Remove(std::string_view name, uint32_t address);

    // Writes the whole list. 0 or a negative RECORD_FILE_ code (logged).
    int Save();

    // Calls `visit` for every record in list order while holding the store
    // lock; `visit` must not call back into either store.
    void ForEach(const std::function<void(const OffenderRecord&)>& visit) const;
    std::vector<OffenderRecord> Snapshot() const;
    size_t Count() const;
    const std::string& FilePath() const { return m_path; }

private:
    // Runs change() under m_lock; when it reports a change (true), writes the
    // list once the lock is released. Returns what change() returned.
    template <typename Change>
    bool ChangeThenWrite(Change change, int* written = nullptr);
    void TrimLocked();  // drops the oldest records beyond MAX_OFFENDERS

    std::string m_path;
    StoreLogSink m_logSink;
    std::timed_mutex& m_lock;  // "BannedDBSema"; guards m_list and m_generation
    std::vector<OffenderRecord> m_list;
    uint64_t m_generation = 0;       // counts changes of the list
    std::mutex m_saveLock;           // serialises disk writes
    uint64_t m_savedGeneration = 0;  // guarded by m_saveLock
};

}  // namespace qvr
