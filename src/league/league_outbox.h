// LeagueOutbox: the local queue of changes the league database has not yet
// got, in "LeagueOutbox.dat" beside the ban file, and LeagueProgress, the
// number of the last league change applied here, in "LeagueState.dat".
//
// DESIGN. The outbox is append-only: each record is written at the end of the
// file, and a ban change is flushed with fdatasync before Append returns, so a
// change the host was told is queued survives kill -9 and a power cut.
// History records are written the same way but not flushed one by one (a
// crash of the process keeps them; only a power cut may lose the newest).
// Once the database has the first n records, Trim drops them: an empty
// outbox is truncated to nothing, otherwise the rest is written to a
// temporary file, flushed and renamed over the outbox. A crash before a trim
// only means a replay, which the database applies once (every record carries
// a unique id).
//
// Record (integers little-endian; values fixed because they are stored):
//
//   offset  size  field
//        0     2  OUTBOX_MAGIC "Qo"
//        2     1  type: 1 ban change, 2 visit, 3 offence, 4 ban change with
//                 its actor and reason
//        3     1  reserved (zero)
//        4     4  payload length n (fixed per type: 64, 56, 580; type 4:
//                 68 + its two text lengths)
//        8     n  payload
//      8+n     4  CRC-32 of bytes 0 .. 8+n-1
//
//   ban change  0 id(16)  16 action(1)  17 kind(1)  18 reserved(2)
//               20 address(4, dotted-form order)  24 start(4)  28 end(4)
//               32 name(32, zero-terminated, zero-filled)
//   ban change  as type 1, then 64 actor length a(2)  66 reason length r(2)
//   with actor  68 actor(a)  68+a reason(r)   (UTF-8, a <= 255, r <= 1023)
//   visit       0 id(16)  16 address(4)  20 at(4)  24 name(32)
//   offence     0 id(16)  16 address(4)  20 at(4)  24 name(32)  56 files(524)
//
// Times are StoreClock seconds. A ban change with neither actor nor reason
// is written as type 1, so an outbox from before type 4 reads as it always
// did. Open reads records from the start while each
// is whole, of a known type and length, and matches its CRC; the first that
// does not (the torn end of a write cut short by a crash) ends the file: it
// and everything after it are cut off, never read as a record.
//
// LeagueState.dat (32 + 4 bytes): "QVRlgst1", league id (16), last applied
// change number (u64), CRC-32 of the 32 bytes before it. Written through a
// temporary file, flushed and renamed, so it is always whole.
//
// Threads: any thread may append; the league worker reads and trims. One
// mutex guards the file and the records in memory; it is held across the
// write and the flush of one append, never across anything else.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "common/text.h"
#include "league/league_types.h"
#include "platform/descriptor.h"

namespace qvr::league {

inline constexpr char OUTBOX_FILE[] = "LeagueOutbox.dat";
inline constexpr char PROGRESS_FILE[] = "LeagueState.dat";

inline constexpr int OUTBOX_OK = 0;
inline constexpr int OUTBOX_OPEN_FAILED = -1;   // the file cannot be opened or created
inline constexpr int OUTBOX_WRITE_FAILED = -2;  // the record could not be written or flushed (nothing kept)
inline constexpr int OUTBOX_NOT_OPEN = -3;

// BanChange stands for both stored ban-change types (1 and 4).
enum class OutboxType : uint8_t { BanChange = 1, Visit = 2, Offence = 3 };

// A player seen (visit) or found offending (offence), for the league history.
struct HistoryRecord {
    FixedText<31> name;
    uint32_t address = 0;  // network byte order
    uint32_t at = 0;       // StoreClock seconds
    FixedText<523> files;  // offences only: the offending file or setting names
};

struct OutboxRecord {
    OutboxType type = OutboxType::BanChange;
    ChangeId id{};
    BanChange ban;          // type BanChange
    HistoryRecord history;  // types Visit and Offence
};

// The bytes of one record as stored, and the reverse: the record at the start
// of `bytes` and its stored size, or 0 when no whole valid record is there.
std::vector<uint8_t> EncodeOutboxRecord(const OutboxRecord& record);
size_t DecodeOutboxRecord(const uint8_t* bytes, size_t size, OutboxRecord* out);

class LeagueOutbox {
public:
    explicit LeagueOutbox(std::string path);
    ~LeagueOutbox();
    LeagueOutbox(const LeagueOutbox&) = delete;
    LeagueOutbox& operator=(const LeagueOutbox&) = delete;

    // Opens the file (created when missing) and reads its records; a torn or
    // damaged end is cut off the file and its size goes to *droppedBytes.
    // OUTBOX_OK or OUTBOX_OPEN_FAILED.
    [[nodiscard]] int Open(size_t* droppedBytes = nullptr);

    // Appends a record; with `flush` it is on the disk before this returns.
    // On failure the file is cut back to its previous end and nothing is
    // queued. OUTBOX_OK, OUTBOX_WRITE_FAILED or OUTBOX_NOT_OPEN.
    [[nodiscard]] int Append(const OutboxRecord& record, bool flush);

    // Up to `max` records from the oldest.
    std::vector<OutboxRecord> Pending(size_t max) const;
    // The queued ban changes after the `skip` oldest records, oldest first.
    std::vector<BanChange> PendingBanChanges(size_t skip = 0) const;
    size_t Count() const;

    // Drops the `n` oldest records (the database has them) from the queue and
    // the file. OUTBOX_OK or OUTBOX_WRITE_FAILED (the file still holds them
    // all, which only means a replay later).
    [[nodiscard]] int Trim(size_t n);

    const std::string& Path() const { return m_path; }

private:
    int ReopenLocked();
    std::string m_path;
    mutable std::mutex m_lock;  // guards everything below
    platform::FileDescriptor m_file;
    uint64_t m_size = 0;  // bytes of whole records in the file
    std::vector<OutboxRecord> m_records;
    // m_records.size(), written under m_lock and read without it, so that a
    // status read never waits for an append's flush.
    std::atomic<size_t> m_count{0};
};

// True when the DB folder has followed a league before: its outbox or its
// progress file is there (LeagueSync::Start makes the outbox).
bool HasFollowedALeague(const std::string& dbFolder);

// Makes the outbox of a DB folder that has none, holding `changes` as its
// ban changes (each with a new id), whole or not at all: it is written to a
// temporary file, flushed and renamed into place. OUTBOX_OK;
// OUTBOX_OPEN_FAILED when an outbox is there already (nothing written);
// OUTBOX_WRITE_FAILED.
[[nodiscard]] int SeedOutbox(const std::string& dbFolder, std::span<const BanChange> changes);

// The league id and number of the last league change applied to the local
// list.
struct LeagueProgress {
    ChangeId leagueId{};
    uint64_t lastApplied = 0;
};

// Reads the progress file. 0 with *out filled; RECORD_FILE_MISSING when there
// is none (out: zero); OUTBOX_OPEN_FAILED when it is unreadable or damaged
// (out: zero, so everything is pulled again).
[[nodiscard]] int ReadProgress(const std::string& path, LeagueProgress* out);
// Writes it durably. 0 or a negative RECORD_FILE_ code.
[[nodiscard]] int WriteProgress(const std::string& path, const LeagueProgress& progress);

}  // namespace qvr::league
