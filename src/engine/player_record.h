// One slot of the player table: the player under one game client number,
// valid for one connection (address and port). Every field is guarded by the
// engine's playerTableLock.
#pragma once

#include <cstdint>

#include "common/text.h"

namespace qvr {

constexpr int MAX_PLAYERS = 64;

// scanResult values.
constexpr int32_t SCAN_CLEAN = 1;
constexpr int32_t SCAN_BAD = -1;
constexpr int32_t SCAN_NONE = 0;

// kickReason values.
constexpr int32_t KICK_NONE = 0;
constexpr int32_t KICK_FAILED_CHECK = 1;
constexpr int32_t KICK_BANNED = -2;
constexpr int32_t KICK_NO_CLIENT = -3;  // also the operator's kick

// Deadline marks: kickDue 0 = no kick pending, 1 = at once.
constexpr uint64_t DUE_NONE = 0;
constexpr uint64_t DUE_AT_ONCE = 1;

// How long a new player has to link its client before the no-client warning, in ms.
constexpr uint64_t CLIENT_GRACE_MS = 8000;

// failedChecks bits: which client checks the player failed (what a kick for
// a failed check is for).
constexpr uint8_t FAILED_FILE_CHECK = 1;
constexpr uint8_t FAILED_SETTINGS_CHECK = 2;

struct PlayerRecord {
    FixedText<32> name;          // from the status reply
    FixedText<32> recordedName;  // the name the client link last took over
    uint32_t address = 0;        // IPv4, network byte order
    int32_t port = 0;
    int32_t qport = 0;
    int32_t ping = 0;            // 999 postpones the no-client warning
    int32_t rate = 0;
    int32_t scanResult = SCAN_NONE;
    int32_t kickReason = KICK_NONE;
    uint64_t kickDue = DUE_NONE;     // monotonic ms; carried out once the clock is past it
    bool noClientWarned = false;
    bool seen = false;
    bool inUse = false;
    bool listed = false;
    bool killRequested = false;
    bool screenshotRequested = false;
    bool clientLinked = false;
    bool foundClean = false;
    bool invalidFilesWarning = false;
    uint64_t clientDeadline = 0;     // monotonic ms; 0 = not set
    uint8_t failedChecks = 0;        // FAILED_ bits, set with a failed check's marks
    bool operatorKick = false;       // the pending kick of reason -3 is the operator's

    // Takes the (free) record for a new connection at time now.
    void Take(uint32_t addr, int32_t prt, int32_t qprt, uint64_t now) {
        *this = PlayerRecord{};
        address = addr;
        port = prt;
        qport = qprt;
        inUse = true;
        clientDeadline = now + CLIENT_GRACE_MS;
    }
};

}  // namespace qvr
