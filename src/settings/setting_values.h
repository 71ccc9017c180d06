// How stored setting texts read as numbers, switches, list indexes and
// intervals. Pure functions with no file behind them, shared by the settings
// store, its readers and the fuzz target.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace qvr {

// Capacities count the terminating zero: a capacity of 10 yields at most 9 characters.
inline constexpr size_t NUMBER_CAPACITY = 10;        // ReadNumber's usual room
inline constexpr size_t SETUP_NUMBER_CAPACITY = 100;  // the Setup page reads its numbers with this
inline constexpr size_t ROTATOR_LIST_CAPACITY = 256;  // MESSLIST and ROTLIST texts
inline constexpr size_t SAY_LIST_CAPACITY = 2000;     // SAYLIST texts
inline constexpr size_t PASSWORD_CAPACITY = 100;      // RCONPASSWORD: at most 99 characters
inline constexpr size_t WEBHOOK_ADDRESS_CAPACITY = 1024;  // WEBHOOKURL: at most 1023 characters
// WEBHOOKEVENTS when absent (empty text reads the same): every notice but kicks.
inline constexpr const char* WEBHOOK_EVENTS_DEFAULT = "cheaters,bans,online,server";
inline constexpr int LIST_SLOTS = 50;                 // slots 0..49 of a numbered list
inline constexpr int RCON_SPACING_MIN_MS = 600;       // the console never sends faster
inline constexpr int ROTATOR_DEFAULT_DELAY_S = 120;

// The first capacity - 1 bytes of text (all of it when shorter; nothing for a
// capacity of 0 or 1). A cut never ends inside a UTF-8 sequence: a character
// that does not fit whole is left out.
std::string_view CutToCapacity(std::string_view text, size_t capacity);

// A stored number: the text cut to capacity, then its leading decimal digits after
// optional blanks and an optional sign. Text that does not start with a number,
// and empty text, read as 0; values beyond 32 bits saturate.
int NumberFromText(std::string_view stored, size_t capacity = NUMBER_CAPACITY);

// A switch is on for any non-zero number.
inline bool SwitchFromNumber(int number) { return number != 0; }

// A list index of a drop-down list with entryCount entries: the number when it
// names an entry, else -1 (no entry chosen).
int ListIndexFromNumber(int number, int entryCount);

// RotatorDelay: 0..5 give 30, 60, 120, 180, 240, 300 s; anything else 120 s.
int RotatorDelaySeconds(int storedIndex);

// KICKSET: the kept maximum ping (KICKSET + 3) x 50 ms; 0..11 give 150..700.
// Far out-of-range values saturate instead of overflowing.
int MaxPingFromKickSet(int kickSet);

// KICKPERIOD: the kept high-ping period (KICKPERIOD + 1) x 60000 ms; 0..4 give 1..5 min.
// Far out-of-range values saturate instead of overflowing.
int KickPeriodMs(int kickPeriod);

// RCONSPACING: the console spacing in ms, never below RCON_SPACING_MIN_MS.
int RconSpacingMs(int number);

// A log folder as the Logging page stores it: every trailing '\' and '/' removed,
// but never the first character ("Logs\/" -> "Logs", "\" stays "\").
std::string LogPathForStorage(std::string_view typed);

// The key of one slot of a numbered list: prefix followed by the slot number
// without leading zeros ("ROTLIST" and 7 give "ROTLIST7").
std::string ListSlotKey(std::string_view prefix, int slot);

}  // namespace qvr
