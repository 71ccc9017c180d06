// GameDataDatabase: the reference records of allowed game files (name, 32-byte
// digest, 32-bit value), loaded at start-up from the six packed files of the
// Database folder and looked up by the client link's file check.
//
// DESIGN. File format (little-endian; fixed, because the files are made by
// other tools and shipped to operators):
//
//   offset  size  field
//        0     8  magic "QVR2SCDB"
//        8     8  not read (the writer stores zeros)
//       16     4  u32 CRC-32 of the whole file with these four bytes zero
//       20     4  u32 Z, length of the packed data
//       24     4  u32 U, length of the data after unpacking
//       28     Z  zlib stream of U bytes; its first Z - 4 bytes are XORed with
//                 GAME_DATA_KEY in four passes whose key position carries on
//                 from pass to pass; the last 4 (the zlib check value) are plain
//
//   unpacked:  u32 R, then R records of
//              4 bytes unused | name, zero-terminated (at most 267 characters)
//              | 32-byte digest | u32 value | description, zero-terminated
//
// Every size in a file is checked against the bytes really there: a file whose
// sizes do not fit, whose stream does not unpack, whose records run past the
// unpacked data or whose names are too long is "Database - File is currupt!".
//
// Lookups go through one name index over the records of every loaded
// database, rebuilt whenever databases join the table (LoadGameData adds its
// six at once, so start-up builds it once). Only the yes-or-no answer counts,
// so one index over all of them answers as searching the databases in load
// order and each in file order does.
//
// Threads: loading happens on the start-up thread before any client worker
// exists (loads are serialised by a lock of their own in any case);
// LoadGameData reads and unpacks its six files on six threads at once and
// puts them in the table in order on its own. Lookups
// run from many client workers at once without a lock: a loaded database is
// never changed, an index is never changed once published (the ones it
// replaces stay alive with the database), and the index covering new entries
// is published with release order before the count of loaded databases is.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "common/bytes.h"
#include "platform/desktop.h"

namespace qvr {

// ---- format constants (stored in files: never change) ----------------------
inline constexpr char GAME_DATA_MAGIC[] = "QVR2SCDB";        // 8 bytes, no terminator in the file
inline constexpr size_t GAME_DATA_MAGIC_SIZE = 8;
inline constexpr size_t GAME_DATA_CHECKSUM_OFFSET = 16;
inline constexpr size_t GAME_DATA_PACKED_SIZE_OFFSET = 20;
inline constexpr size_t GAME_DATA_UNPACKED_SIZE_OFFSET = 24;
inline constexpr size_t GAME_DATA_HEADER_SIZE = 28;
inline constexpr size_t GAME_DATA_PLAIN_TAIL = 4;            // zlib check value, never scrambled
inline constexpr int GAME_DATA_SCRAMBLE_PASSES = 4;
// The build's scrambling key; must equal the key of the tool that made the files.
inline constexpr char GAME_DATA_KEY[] = "QVRScanner/GameData/2.82/ReferenceFiles/SY264-v2x";
inline constexpr size_t GAME_DATA_KEY_LENGTH = sizeof GAME_DATA_KEY - 1;
static_assert(GAME_DATA_KEY_LENGTH == 49, "the game-data key has 49 characters");

inline constexpr size_t GAME_DATA_NAME_MAX = 267;            // characters of a record name
inline constexpr size_t GAME_DATA_DIGEST_SIZE = 32;
inline constexpr size_t GAME_DATA_RECORD_UNUSED = 4;         // leading bytes of a record
// Smallest record: unused bytes, empty name, digest, value, empty description.
inline constexpr size_t GAME_DATA_MIN_RECORD = GAME_DATA_RECORD_UNUSED + 1 + GAME_DATA_DIGEST_SIZE + 4 + 1;

// ---- the database's own limits and names ------------------------------------
inline constexpr int MAX_GAME_DATABASES = 40;
inline constexpr int GAME_DATA_FILE_COUNT = 6;
// The files of the Database folder, in load order.
inline constexpr const char* GAME_DATA_FILES[GAME_DATA_FILE_COUNT] = {
    "SY264.qvr", "AF302.qvr", "YE921.qvr", "5E9B7.qvr", "TCM01.qvr", "TCM02.qvr"};

// Operator alerts of the loader (caption, text).
inline constexpr const char* GAME_DATA_ERROR_CAPTION = "Database Load Error";
inline constexpr const char* GAME_DATA_OPEN_FAILED = "Failed to load database!";            // empty caption
inline constexpr const char* GAME_DATA_READ_FAILED = "Database currupt!";                   // empty caption
inline constexpr const char* GAME_DATA_NOT_QVR = "Database - File is not a QVR database";  // error caption
inline constexpr const char* GAME_DATA_CORRUPT = "Database - File is currupt!";            // error caption

// Result codes of the unpacking helpers below.
inline constexpr int GAME_DATA_OK = 0;
inline constexpr int GAME_DATA_ERR_NOT_QVR = -2;   // wrong magic or shorter than the magic
inline constexpr int GAME_DATA_ERR_CORRUPT = -3;   // checksum, sizes, stream or records wrong

using GameDataDigest = std::array<uint8_t, GAME_DATA_DIGEST_SIZE>;

// One reference record. The name points into the storage of the database that
// holds the record and stays valid as long as that GameDataDatabase lives.
struct GameDataRecord {
    std::string_view name;  // at most GAME_DATA_NAME_MAX characters
    GameDataDigest digest{};
    uint32_t value = 0;
};

// XORs bytes 0 .. size - 5 of a packed stream with the key (four passes, key
// position carried on); the last four bytes are left alone. Its own inverse.
// A stream shorter than five bytes has nothing to scramble.
void ScrambleGameData(unsigned char* packed, size_t size);

// Checks magic, checksum and header sizes of a whole file image, unscrambles
// a copy of its packed data and inflates it into `unpacked` (replaced).
// Returns GAME_DATA_OK, GAME_DATA_ERR_NOT_QVR or GAME_DATA_ERR_CORRUPT.
[[nodiscard]] int UnpackGameDataImage(const unsigned char* data, size_t size, std::vector<unsigned char>& unpacked);

// One record as it stands in unpacked data, description included.
struct GameDataRecordView {
    std::string_view name;
    const unsigned char* digest = nullptr;  // GAME_DATA_DIGEST_SIZE bytes
    uint32_t value = 0;
    std::string_view description;
};

// Walks the records of unpacked data that arrive a piece at a time (as an
// inflate gives them out), so that the records can be taken while the rest
// is still being unpacked. Each Walk goes on from where the last one stopped
// over the bytes there are now; the last one (`complete`: no more bytes will
// come) ends as WalkGameDataRecords over the whole data does, with the same
// result for the same data however they were cut into pieces.
class GameDataRecordWalker {
public:
    // A walk not yet at its end: a record lies past the bytes there are.
    static constexpr int MORE = 1;

    // Visits, in file order, each record of data[0, available) not visited
    // yet (data[0, available) holds what earlier calls had, unchanged). Never
    // reads past `available`. MORE when not complete and a record lies past
    // `available`; otherwise GAME_DATA_OK or GAME_DATA_ERR_CORRUPT as
    // WalkGameDataRecords (when complete, after the check of the record
    // count, which needs the data's size).
    template <class Visit>
    int Walk(const unsigned char* data, size_t available, bool complete, Visit&& visit);

    // The record count the data begin with (R); 0 until four bytes are there.
    uint32_t Count() const { return m_records; }

private:
    bool m_counted = false;  // R has been read
    uint32_t m_records = 0;  // R
    uint32_t m_visited = 0;  // records visited so far
    size_t m_at = 4;         // where the next record starts
};

template <class Visit>
int GameDataRecordWalker::Walk(const unsigned char* data, size_t size, bool complete, Visit&& visit) {
    const int fits = complete ? GAME_DATA_ERR_CORRUPT : MORE;  // what a record past the end means
    if (size < 4) return fits;
    if (!m_counted) {
        m_records = ReadU32(data);
        m_counted = true;
    }
    if (complete && m_records > (size - 4) / GAME_DATA_MIN_RECORD) return GAME_DATA_ERR_CORRUPT;
    for (; m_visited < m_records; ++m_visited) {
        size_t at = m_at;
        auto text = [&](std::string_view& out) {
            const void* end = at < size ? std::memchr(data + at, 0, size - at) : nullptr;
            if (!end) return false;
            size_t n = static_cast<size_t>(static_cast<const unsigned char*>(end) - (data + at));
            out = std::string_view(reinterpret_cast<const char*>(data + at), n);
            at += n + 1;
            return true;
        };
        GameDataRecordView r;
        if (size - at < GAME_DATA_RECORD_UNUSED) return fits;
        at += GAME_DATA_RECORD_UNUSED;
        if (!text(r.name)) return fits;
        if (r.name.size() > GAME_DATA_NAME_MAX) return GAME_DATA_ERR_CORRUPT;
        if (size - at < GAME_DATA_DIGEST_SIZE + 4) return fits;
        r.digest = data + at;
        r.value = ReadU32(data + at + GAME_DATA_DIGEST_SIZE);
        at += GAME_DATA_DIGEST_SIZE + 4;
        if (!text(r.description)) return fits;
        m_at = at;
        visit(static_cast<const GameDataRecordView&>(r));
    }
    return GAME_DATA_OK;
}

// Walks the records of unpacked data, calling visit(const GameDataRecordView&)
// for each in file order. Never reads past `size`. Returns GAME_DATA_OK, or
// GAME_DATA_ERR_CORRUPT when the data are shorter than the record count says
// or a name is longer than GAME_DATA_NAME_MAX (records before it were visited).
// `count` receives R when not null.
template <class Visit>
[[nodiscard]] int WalkGameDataRecords(const unsigned char* data, size_t size, Visit&& visit, uint32_t* count = nullptr) {
    GameDataRecordWalker walker;
    const int code = walker.Walk(data, size, true, visit);
    if (count && size >= 4) *count = walker.Count();
    return code;
}

// One question to FindAllowedFiles: a reported file's name, value and the 32
// bytes of its digest (pointed to, not owned).
struct GameDataQuery {
    std::string_view name;
    uint32_t value = 0;
    const unsigned char* digest = nullptr;
};

// The loaded game-data databases: up to MAX_GAME_DATABASES entries of records
// in load order. Filled at start-up, read-only afterwards.
class GameDataDatabase {
public:
    GameDataDatabase();
    ~GameDataDatabase();
    GameDataDatabase(const GameDataDatabase&) = delete;
    GameDataDatabase& operator=(const GameDataDatabase&) = delete;

    // Loads the six files of `folder` (the engine passes DataPath("Database"))
    // in their order, stopping at the first that fails. 0 when all six
    // loaded, -1 otherwise; what loaded before the failure stays loaded.
    [[nodiscard]] int LoadGameData(const std::string& folder, platform::Alerts& alerts);

    // Loads one file into the next free entry. 0 loaded; -1 not loaded, after
    // the operator alert of the failure: none for an empty path or a full
    // table; "Failed to load database!" when it cannot be opened; "Database
    // currupt!" when it cannot be read whole; "Database - File is not a QVR
    // database" or "Database - File is currupt!" (caption "Database Load
    // Error") for a bad magic or any damage inside.
    [[nodiscard]] int LoadGameDataFile(const std::string& path, platform::Alerts& alerts);

    // The same checks and alerts as LoadGameDataFile (minus opening and
    // reading) for a file image already in memory; the bytes are not kept.
    [[nodiscard]] int LoadGameDataMemory(const void* data, size_t size, platform::Alerts& alerts);

    // Whether a record with this name (ignoring ASCII letter case), this value
    // and these 32 digest bytes (digest points to 32 bytes) is loaded. Uses the name index of all loaded
    // databases; answers exactly as FindAllowedFileByScan does. Safe from any thread.
    bool FindAllowedFile(std::string_view name, uint32_t value, const unsigned char* digest) const;
    // FindAllowedFile for `count` queries at once: found[i] receives the
    // answer for queries[i]. The index slots and records of the queries
    // further on are fetched while the earlier ones are compared, so a whole
    // report costs far less than one lookup after another. Safe from any thread.
    void FindAllowedFiles(const GameDataQuery* queries, size_t count, bool* found) const;
    // The same answer by a plain scan of every record of every database, in
    // load order and file order. Kept as the reference for the index.
    bool FindAllowedFileByScan(std::string_view name, uint32_t value, const unsigned char* digest) const;

    // Number of databases loaded (0 .. MAX_GAME_DATABASES).
    int DatabaseCount() const { return m_count.load(std::memory_order_acquire); }
    // Records of loaded database i in file order; empty when i is not below
    // DatabaseCount().
    const std::vector<GameDataRecord>& Records(int i) const;
    // Records of all loaded databases.
    size_t TotalRecords() const;

private:
    struct Entry;     // one loaded database: its unpacked data, records and their name hashes
    struct Prepared;  // one file read and unpacked, not yet in the table
    struct Index;     // the name index over the records of databases [0, n)
    struct SharedIndex;  // the index the files of one load fill while they unpack
    // Checks and unpacks a file image (its packed data are unscrambled in
    // place) into `e`, with its records and their name hashes; GAME_DATA_OK
    // or an error code.
    // With `shared`, the file tells it its record count (and sets *told) and
    // adds its records to the index it makes.
    static int UnpackEntry(unsigned char* data, size_t size, Entry& e, SharedIndex* shared, bool* told);
    static Prepared PrepareFile(const std::string& path, SharedIndex* shared = nullptr);
    static void PrepareImage(unsigned char* data, size_t size, Prepared& out, SharedIndex* shared = nullptr,
                             bool* told = nullptr);
    // Puts prepared files into the next free entries in their order, up to
    // the first that failed, indexes them with those already loaded and
    // publishes them; then shows the alert of the one that failed. 0 when
    // all `count` joined the table, -1 otherwise. Caller holds m_loadLock.
    // `built`, when given, already indexes the entries so far and all of
    // `prepared` (each of which was prepared without failure).
    int CommitLocked(Prepared* prepared, size_t count, platform::Alerts& alerts, std::unique_ptr<Index> built = {});

    std::mutex m_loadLock;  // serialises loads; lookups never take it
    std::array<std::unique_ptr<Entry>, MAX_GAME_DATABASES> m_entries;  // [0, m_count) are immutable
    std::atomic<int> m_count{0};
    std::vector<std::unique_ptr<Index>> m_indexes;  // every index built (guarded by m_loadLock); the last is current
    std::atomic<const Index*> m_index{nullptr};     // covers at least [0, m_count); null while none is loaded
};

}  // namespace qvr
