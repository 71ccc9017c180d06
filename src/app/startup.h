// The start-up sequence shared by the desktop program and qvrscannerd: the
// stages behind the splash window, and the host's own first steps (opening
// the log file, taking the connection settings into the engine).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "clientlink/client_listener.h"

namespace qvr {

class EventLog;
class ScannerEngine;
class SettingsStore;

struct StartupCallbacks {
    // The stage's status text: "Setting up...", "Loading database...", ...
    std::function<void(std::string_view)> status;
    // Progress 0-100; called with 0, 35, 75, 90 and 100 in that order.
    std::function<void(int)> progress;
};

// Runs the stages on the calling thread: starts the engine's workers, loads
// the game-data databases, the banned-player list, the offender list and the
// player database, then pauses 100, 1000
// and 1000 ms (through the engine's clock). No stage can abort start-up: a
// missing or unreadable file leaves its data empty. Returns 0.
int RunStartup(ScannerEngine& engine, const StartupCallbacks& callbacks);

// The host's log steps at its initialisation: when ENABLELOG is on, creates the
// LOGPATH folder (logging "Warning - Failed to create log file" when that
// fails) and opens the day's log file; then logs "Scanner Initialising..." and
// "Scanner Loaded". Returns the result of opening the file (0, or -1 when the
// file is not open).
int OpenEventLog(EventLog& log, SettingsStore& settings, const std::string& workingDirectory = "");

// Reads SERVERHOST, SERVERPORT, SERVERLABEL and SCANNERADDRESS and writes them
// into the engine. A host name that does not resolve leaves address 0 and
// returns -1 (the start then fails to reach the server and says so).
int ApplyConnectionSettings(ScannerEngine& engine, SettingsStore& settings);

// The client link's TCP port from CLIENTPORT (default 25120); a value outside
// 1-65535 gives the default.
uint16_t ClientLinkPort(SettingsStore& settings);

// The client link's options from the settings: the port of ClientLinkPort and
// the address check of CLIENTADDRESSCHECK (on unless 0).
ClientLinkOptions ClientLinkSettings(SettingsStore& settings);

// The operator socket's path from CONTROLSOCKET (default "qvrscannerd.sock"):
// an absolute path as it stands; a relative one inside runtimeDirectory (the
// first folder of systemd's RUNTIME_DIRECTORY, which a unit with
// RuntimeDirectory= is given) when that is set and not empty, else relative
// to the working directory.
std::string OperatorSocketPath(SettingsStore& settings, const char* runtimeDirectory);

}  // namespace qvr
