// Snapshots: the file list of a player's latest FileReport, saved as it was
// received in the folder snapshots, one file per (filtered) player name.
//
// DESIGN. SnapshotFile (little-endian, no padding; read by the operator's
// tools, so fixed):
//
//   offset  size   field
//        0    15   magic "QVR-KXAMTDBv0.4", no terminator
//       15    12   twelve spaces
//       27     4   u32 N, the report's total size as the client stated it
//       31     4   u32 number of file records
//       35  N-16   the report's records exactly as received (deciphered)
//
// The file is N + 19 bytes. Each session writes on its own worker; the
// "Failed to create snapshot" alert is raised once per run of failures
// (LinkState::snapshotAlertShown) and never waited for.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qvr {

struct ClientSession;

inline constexpr char SNAPSHOT_MAGIC[] = "QVR-KXAMTDBv0.4";
inline constexpr size_t SNAPSHOT_MAGIC_SIZE = 15;
inline constexpr size_t SNAPSHOT_SPACES = 12;
inline constexpr size_t SNAPSHOT_HEADER_SIZE = 35;
inline constexpr const char* SNAPSHOT_FAILED = "Failed to create snapshot";

// The screenshot filter replaces / \ : * ? " < > | with '_'; the snapshot
// filter also replaces '.'.
std::string FilterScreenshotName(std::string_view name);
std::string FilterSnapshotName(std::string_view name);

// The SnapshotFile image of a report of n >= 16 bytes.
std::vector<uint8_t> BuildSnapshot(const uint8_t* report, size_t n);

// Writes the snapshot of a report to folder/<filtered name>.qvr, creating the
// folder when missing. 0, or -1 when the folder or file cannot be made or
// written.
[[nodiscard]] int WriteSnapshotFile(const std::string& folder, std::string_view playerName, const uint8_t* report,
                                    size_t n);

// The session's snapshot writer: writes into the engine's snapshots folder,
// logs every failure and alerts the operator on the first of a run of them.
int WriteSnapshot(ClientSession& session, const uint8_t* report, size_t n);

}  // namespace qvr
