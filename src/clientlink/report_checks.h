// Client report checks: the settings check of a CheatReport, the file check of
// a FileReport against the game-data database, and the verdict step that
// turns both into the player's clean or not-clean marks.
//
// DESIGN. A FileReport (little-endian, at most 102400 bytes, fixed by the
// client program):
//
//   offset  size   field
//        0     4   u32 N, total size including these 16 bytes
//        4     4   u32 number of file records
//        8     8   not used
//       16  N-16   records: name, zero-terminated (<= 255 characters)
//                  | 32-byte digest | u32 value
//
// It arrives as a first report frame and continuation frames, each
// enciphered by itself. Everything runs on the session's own worker; marks
// and counters are written under a lease of the engine's table, which ends before any
// frame is sent or anything is said on the server.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "clientlink/client_session.h"

namespace qvr {

class GameDataDatabase;

struct CheatSetting {
    int position;
    const char* name;
    const char* minimum;  // carried with the table, not evaluated
    const char* maximum;
};
inline constexpr int CHEAT_SETTING_COUNT = 41;
extern const std::array<CheatSetting, CHEAT_SETTING_COUNT> CheatSettingTable;

inline constexpr size_t FILE_NAME_MAX = 255;

// Whether a reported file is looked up in the game-data database (records
// not checked count as valid).
bool IsCheckedFileName(std::string_view name, uint32_t value);

// One record of a FileReport; points into the report.
struct FileRecord {
    std::string_view name;
    const uint8_t* digest = nullptr;  // 32 bytes
    uint32_t value = 0;
};

// Reads the record at `offset` of a report of `size` bytes. Returns the
// offset of the next record, 0 when the record runs past the report or its
// name has no terminator, and -1 when the name is longer than 255 characters.
long ReadFileRecord(const uint8_t* report, size_t size, size_t offset, FileRecord& out);

// The records of a report read up to where its scan ends, each with whether
// it is valid (not checked, or found in the game data).
struct FileReportScan {
    std::vector<FileRecord> records;  // from position 0, in report order
    std::vector<uint8_t> valid;       // 1 or 0 for each of the records
    bool longName = false;            // the scan ended at a name longer than FILE_NAME_MAX
};

// Reads the records of a report of `size` bytes from FILE_REPORT_HEADER_SIZE
// on, up to the record count of its header and never past its bytes, ending
// before a record whose name is too long, and judges the checked ones against
// `gameData` in one batch. The file check's scan; `out` is replaced.
void ScanFileReport(const GameDataDatabase& gameData, const uint8_t* report, size_t size, FileReportScan& out);

// A whole file report as assembled from its frames.
struct FileReport {
    std::vector<uint8_t> bytes;  // N bytes
    uint32_t RecordCount() const { return bytes.size() >= 8 ? ReadU32(bytes.data() + 4) : 0; }
};

// Outcomes of the file check.
enum class FileCheckOutcome { NoResult, Passed, Failed };

// Dispatches one deciphered report frame by its code word. Frames shorter
// than 4 bytes carry no code word and are treated as idle.
void HandleReport(ClientSession& session, const uint8_t* payload, size_t length);

// The settings check of a CheatReport (payload from its code word on).
void RunCheatCheck(ClientSession& session, const uint8_t* payload, size_t length);

// Assembles the file report whose first (deciphered) frame is given, reading
// continuation frames from the session. 0, or -1 when the size is out of
// range or the frames cannot be received completely (no result).
[[nodiscard]] int AssembleFileReport(ClientSession& session, const uint8_t* first, size_t length, FileReport& out);

// Snapshot, scan, marks and messages of an assembled report.
FileCheckOutcome CheckFileReport(ClientSession& session, const FileReport& report);

// The InvalidFileList payload for k positions (1 <= k <= 100); returns its size.
size_t BuildInvalidFileList(const uint32_t* positions, size_t k, uint8_t* out);

// The verdict step after each report.
void UpdateVerdict(ClientSession& session);

}  // namespace qvr
