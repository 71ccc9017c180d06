// ScannerControl: the Start and Stop sequences of the scanner with their
// marks, shared by the desktop program and qvrscannerd.
//
// DESIGN. StartScanner and StopScanner each run on a worker of the host's
// (never the window's thread). Start and stop never overlap: a stop ends a
// start that is still retrying (it clears `active`, closes an open prompt and
// waits for the start worker to give up after its current attempt) before it
// announces the scanner offline and ends the engine's workers; a start that
// comes while a stop runs waits for the stop to finish. The marks are atomics
// read by any thread. m_sequenceLock is held only to test and set the marks
// that begin or end a sequence, never across a console exchange, a wait or a
// host call.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "app/control_host.h"

namespace qvr {

class ScannerEngine;
class SettingsStore;

// StartScanner results.
inline constexpr int START_ONLINE = 0;
inline constexpr int START_IGNORED = 1;        // already online, or another start is under way
inline constexpr int START_STOPPED = -1;       // a stop ended the start before it went online
inline constexpr int START_NO_PASSWORD = -2;   // a password was needed and the host could not prompt

class ScannerControl {
public:
    // engine, settings and host must outlive the control.
    ScannerControl(ScannerEngine& engine, SettingsStore& settings, ControlHost& host);
    ScannerControl(const ScannerControl&) = delete;
    ScannerControl& operator=(const ScannerControl&) = delete;

    // Obtains the password (REMEMBERRCON and RCONPASSWORD, else the prompt),
    // repeats TakeControl until the server accepts it (prompting again after a
    // wrong password), then goes online: starts the refresh workers, shows
    // "Online", stores or forgets the password as Remember says, logs the
    // connection and enables the player list. Blocks until then. Result: one
    // of the START_ codes above.
    int StartScanner();

    // Ends a start under way, ends every engine worker, then announces the
    // scanner offline and saves the player database. forExit marks the stop run for
    // the window's destruction (exitStopDone); from then on every start is
    // refused with START_STOPPED, also when there was nothing to stop, so a
    // start that had not yet begun cannot go online behind the exit. 0 when
    // it ran, 1 when there was nothing to stop.
    int StopScanner(bool forExit = false);

    bool active() const { return m_active.load(); }
    bool online() const { return m_online.load(); }
    bool exitStopDone() const { return m_exitStopDone.load(); }
    // The engine clock's time when the scanner last went online.
    uint64_t onlineSinceMs() const { return m_onlineSince.load(); }

private:
    ScannerEngine& m_engine;
    SettingsStore& m_settings;
    ControlHost& m_host;

    std::mutex m_sequenceLock;  // guards the tests and changes of the marks below
    std::atomic<bool> m_active{false};
    std::atomic<bool> m_online{false};
    std::atomic<bool> m_starting{false};  // a start worker runs
    std::atomic<bool> m_stopping{false};  // a stop runs
    std::atomic<bool> m_exitStopDone{false};
    std::atomic<uint64_t> m_onlineSince{0};
    bool m_closing = false;  // an exit stop was asked for; guarded by m_sequenceLock
};

// The scanner's state in an operator's words, as the window's status shows it
// with the player count: "Online, 12 players" ("Online, 1 player"),
// "Contacting Game Server" while a start is under way, or "Offline". Online
// while the latest status poll went unanswered, it says for how long the game
// server has said nothing instead: "Game server silent for 80 s". Online with
// a client link that cannot listen, it says so: "Online, 12 players, client
// link not listening (port 25120 in use)".
std::string ScannerStateText(const ScannerControl& control, const ScannerEngine& engine);

}  // namespace qvr
