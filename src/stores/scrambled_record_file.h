// Scrambled record files: the one disk format shared by the banned-player
// list, the offender list and the player database. A fixed header, then
// records of one fixed size, each scrambled with a key taken from its offset.
//
// DESIGN. Byte layout (integers unsigned 32-bit little-endian). Every value
// here is fixed for good: files written by earlier runs must stay readable.
//
//   offset  size               content
//   ------  -----------------  ---------------------------------------------
//        0  15                 RECORD_FILE_SIGNATURE "QVRpdb1.0-RSA_!" (no zero)
//       15   4                 RECORD_FILE_VERSION, the number 1
//       19   4                 record count
//       23  32                 32 blanks (0x20)
//       55  count x recordSize the records; the one at offset o is scrambled
//                              with RecordKey(o), o = 55 + index x recordSize
//
//   RecordKey(o):     k = o; RECORD_KEY_ROUNDS times: k = (k ^ RECORD_KEY_MASK)
//                     + RECORD_KEY_ADDEND (mod 2^32)
//   ScrambleBytes(k): for each byte b: b ^= k0 ^ k1 ^ k2 ^ k3 (the four bytes
//                     of k); k = rotl(k, SCRAMBLE_ROTATION) ^ SCRAMBLE_CONSTANT
//
// Reading looks at nothing in the header: records are taken from offset 55 on
// while a whole record remains; a shorter tail is ignored.
//
// Writing never leaves a half-written file in place of a good one: the bytes
// go to a temporary file in the same folder ("<file>.tmp", or the backup file
// for ReplaceByBackup), are flushed to the disk, and the temporary file is then
// renamed over the old file, which the operating system does in one step. A
// crash at any moment leaves the old file or the new one, whole. The folder is
// created when it is missing. The routines take no lock; callers serialise
// writes of one file.
#pragma once

#include <sys/types.h>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "common/text.h"

namespace qvr {

inline constexpr char RECORD_FILE_SIGNATURE[] = "QVRpdb1.0-RSA_!";  // 15 characters stored
inline constexpr size_t RECORD_FILE_SIGNATURE_SIZE = 15;
inline constexpr uint32_t RECORD_FILE_VERSION = 1;
inline constexpr size_t RECORD_FILE_HEADER_SIZE = 55;
inline constexpr size_t RECORD_FILE_COUNT_OFFSET = 19;

inline constexpr uint32_t RECORD_KEY_MASK = 0x5A3C96E1u;
inline constexpr uint32_t RECORD_KEY_ADDEND = 0x9E3779B9u;
inline constexpr int RECORD_KEY_ROUNDS = 7;
inline constexpr int SCRAMBLE_ROTATION = 5;
inline constexpr uint32_t SCRAMBLE_CONSTANT = 0xC2B2AE35u;

// Result codes of the file routines.
inline constexpr int RECORD_FILE_OK = 0;
inline constexpr int RECORD_FILE_NO_FOLDER = -1;      // the folder is missing and cannot be made
inline constexpr int RECORD_FILE_OPEN_FAILED = -2;    // the temporary/backup file cannot be created
inline constexpr int RECORD_FILE_WRITE_FAILED = -3;   // writing or flushing failed (disk full, ...)
inline constexpr int RECORD_FILE_RENAME_FAILED = -4;  // the new file could not replace the old one
inline constexpr int RECORD_FILE_MISSING = -5;        // reading: no such file
inline constexpr int RECORD_FILE_READ_FAILED = -6;    // reading: the file exists but cannot be read
inline constexpr int RECORD_FILE_BAD_ARGUMENT = -7;   // record size 0, or records not a whole number of them
inline constexpr int RECORD_FILE_KEPT = -8;           // writing: the old file could not be read and is kept

// Words for a result code, for log lines ("could not create the file", ...).
const char* RecordFileErrorText(int code);

// The stores' result of a change that is written to its file: the code of
// the file routine and its words.
enum class StoreCode {
    Ok = 0,
    NoFolder,
    OpenFailed,
    WriteFailed,
    RenameFailed,
    Missing,
    ReadFailed,
    BadArgument,
    Kept,
};
using StoreResult = Result<StoreCode>;
StoreResult StoreResultOf(int recordFileCode);

// Receives one unscrambled record (exactly the record size) during a read;
// from StreamRecordFile, several whole records one after another.
using RecordConsumer = std::function<void(std::span<const uint8_t> record)>;

// Where stores send failure lines (finished text); may be empty.
using StoreLogSink = std::function<void(std::string_view line)>;

// The key of the record that starts at byte `offset` of a file.
uint32_t RecordKey(uint32_t offset);

// Scrambles `length` bytes in place with key `key`. Applying it twice with the
// same key restores the bytes, so it also unscrambles.
void ScrambleBytes(uint8_t* bytes, size_t length, uint32_t key);

// The whole file for `plainRecords` (count x recordSize bytes laid out by the
// caller, in list order): header, then each record scrambled at its offset.
// Returns an empty vector when recordSize is 0 or the records are not a whole
// number of records.
std::vector<uint8_t> EncodeRecordFile(size_t recordSize, std::span<const uint8_t> plainRecords);

// Hands each whole record of a file image to `consume`, unscrambled, in file
// order. The header is skipped unread; an image shorter than the header gives
// nothing; a trailing part shorter than one record is ignored. Never reads
// outside `file`. Returns the number of records handed over.
size_t DecodeRecordFile(std::span<const uint8_t> file, size_t recordSize, const RecordConsumer& consume);

// Writes a complete file at `path` (creating its folder when missing) through
// "<path>.tmp", flushed and renamed over the old file. On any failure the old
// file stays as it was and the temporary file is removed. 0 or a negative code.
[[nodiscard]] int WriteRecordFile(const std::string& path, size_t recordSize, std::span<const uint8_t> plainRecords);

// Reads the file at `path` and hands its records to `consume` as
// DecodeRecordFile does. 0 when read (whatever it held), RECORD_FILE_MISSING
// when there is no such file, RECORD_FILE_READ_FAILED when it cannot be read;
// the consumer receives nothing then.
[[nodiscard]] int ReadRecordFile(const std::string& path, size_t recordSize, const RecordConsumer& consume);

// Reads the file at `path` a piece at a time through a buffer of some tens
// of kilobytes that stays in the processor's cache, and hands the whole
// records of each piece to `consume` - several at once, unscrambled, in file
// order, as ReadRecordFile would hand them one by one. The same results as
// ReadRecordFile, but for one: on RECORD_FILE_READ_FAILED the consumer may
// already have received records from the start of the file, so a caller keeps
// what it receives aside until the result is 0.
[[nodiscard]] int StreamRecordFile(const std::string& path, size_t recordSize, const RecordConsumer& consume);

// StreamRecordFile's reading, straight into `into` (no copy through a buffer
// of its own): the records are read and unscrambled where they land, a piece
// at a time, and ready(n) is called once the first n bytes of `into` hold
// whole unscrambled records. The same records and result as StreamRecordFile
// but for one: when the file holds more than `into` has room for, *overflow
// is set and what `into` holds is only the file's start (the caller reads it
// another way).
[[nodiscard]] int StreamRecordFileInto(const std::string& path, size_t recordSize, std::span<uint8_t> into,
                                       const std::function<void(size_t)>& ready, bool* overflow);

// The player database's form of writing: the complete file is written to
// `backupPath` and flushed, then renamed over `finalPath`. After a successful
// pass only the final file exists. When the backup cannot be written whole,
// it is removed and the final file is left as it was. 0 or a negative code.
[[nodiscard]] int ReplaceByBackup(const std::string& backupPath, const std::string& finalPath, size_t recordSize,
                                  std::span<const uint8_t> plainRecords);

// Writes `bytes` to `tempPath`, flushes them to the disk and renames the file
// over `finalPath`; creates no folder. The temporary file is always a new one
// (whatever stood at `tempPath`, a link included, is removed first and never
// written through). On any failure `finalPath` stays as it was and no
// temporary file is left behind. 0, RECORD_FILE_OPEN_FAILED,
// RECORD_FILE_WRITE_FAILED or RECORD_FILE_RENAME_FAILED.
[[nodiscard]] int WriteThroughTemporary(const std::string& tempPath, const std::string& finalPath,
                                        std::span<const uint8_t> bytes);

// Creates `path` as a new file for writing, never through a link: whatever
// stands there (a file, a link planted by someone who may write the folder) is
// removed first, and the file is made with O_EXCL. The descriptor, or -1.
int CreateNewFile(const std::string& path, mode_t mode);

// Opens `path` for reading without following a link (a link fails as a file
// that cannot be read). The descriptor, or -1 with errno set.
int OpenForReading(const std::string& path);

// Writes all `size` bytes to the descriptor at its position, again after an
// interruption. False on an error (some bytes may have been written).
bool WriteAll(int fd, const uint8_t* data, size_t size);

// Joins a folder and a file name with '/' (an empty folder gives the name).
std::string JoinStorePath(const std::string& folder, std::string_view name);

// ---- record fields shared by the stores ---------------------------------------

// The name field of a record holds at most 31 characters, zero-terminated and
// zero-filled in its 32 bytes.
inline constexpr size_t RECORD_NAME_CAP = 31;

// A name as the records hold it: up to its first zero byte, at most 31
// characters. The status poll hands over names of up to 32 characters; a
// record made from such a name holds its first 31, so lookups compare the
// same cut. Only the first 31 bytes can be kept, so only they are searched
// for a zero byte, in place and without a library call: every status poll
// cuts each listed player's name.
inline std::string_view RecordName(std::string_view name) {
    const size_t n = name.size() < RECORD_NAME_CAP ? name.size() : RECORD_NAME_CAP;
    const char* const p = name.data();
#if defined(__SSE2__)
    if (n >= 16) {
        // The first 16 bytes and the 16 that end the kept part (they overlap
        // when n < 32); no byte past the kept part is read.
        const __m128i zero = _mm_setzero_si128();
        const unsigned head = static_cast<unsigned>(
            _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), zero)));
        if (head) return {p, static_cast<size_t>(__builtin_ctz(head))};
        const unsigned tail = static_cast<unsigned>(
            _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + n - 16)), zero)));
        return {p, tail ? n - 16 + static_cast<size_t>(__builtin_ctz(tail)) : n};
    }
#endif
    for (size_t i = 0; i < n; ++i)
        if (p[i] == '\0') return {p, i};
    return {p, n};
}

// Puts a text into a record field the caller has zero-filled and that has room
// for it and its terminator.
inline void PutRecordText(uint8_t* out, std::string_view text) {
    if (!text.empty()) std::memcpy(out, text.data(), text.size());
}

// Reads a text field of N + 1 bytes: up to its first zero byte, at most N characters.
template <size_t N>
void GetRecordText(FixedText<N>& dst, const uint8_t* in) {
    const char* s = reinterpret_cast<const char*>(in);
    dst.Set(std::string_view(s, TextLength(s, N)));
}

// Lays out every item of `list` with encode(item, out) one after another,
// recordSize bytes each, in list order: the plain records of a file.
template <typename List, typename Encode>
std::vector<uint8_t> EncodeRecords(const List& list, size_t recordSize, Encode encode) {
    std::vector<uint8_t> image(list.size() * recordSize);
    uint8_t* out = image.data();
    for (const auto& item : list) {
        encode(item, out);
        out += recordSize;
    }
    return image;
}

}  // namespace qvr
