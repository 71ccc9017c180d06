// OffenderStore: players together with the text of the game files for which
// they offended, kept for the offender listing and written to "Offenders.dat"
// of the DB folder. The file is never read back: each run starts empty.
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
// Threads: every operation takes the store lock "BannedDBSema", the same lock
// as BannedPlayerStore's, for its own duration; the disk write and the log
// sink run outside it.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <mutex>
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

void EncodeOffenderRecord(const OffenderRecord& record, uint8_t* out);
OffenderRecord DecodeOffenderRecord(const uint8_t* in);

class OffenderStore {
public:
    // dbFolder: the DB folder ("" for the working directory); the file is
    // dbFolder + "/Offenders.dat". logSink receives one line per failed save.
    explicit OffenderStore(std::string dbFolder, StoreLogSink logSink = {});
    // Writes the list (a header-only file when it is empty).
    ~OffenderStore();
    OffenderStore(const OffenderStore&) = delete;
    OffenderStore& operator=(const OffenderStore&) = delete;

    // Appends a record. Nothing in the scanner adds offenders yet; this is the
    // entry point for whatever will.
    void Add(const OffenderRecord& record);

    // Deletes the first record whose name equals `name` (cut to 31
    // characters) and whose address equals `address` - both must match.
    // True when one was deleted.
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
    std::string m_path;
    StoreLogSink m_logSink;
    std::timed_mutex& m_lock;  // "BannedDBSema"; guards m_list
    std::vector<OffenderRecord> m_list;
    std::mutex m_saveLock;  // serialises disk writes
};

}  // namespace qvr
