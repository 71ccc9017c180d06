// ScannerHost: what both programs build around the engine, once: the engine
// itself, its start and stop (ScannerControl), the league, the webhook
// notices and the operator's command table. qvrscannerd adds its operator
// socket and standard input on top, the desktop program its window; both run
// their commands through the host's one table, so they answer alike.
//
// DESIGN. Made, set up and destroyed on the program's main thread (the
// window's thread in the desktop program); ApplyLeagueSettings and
// ApplyNoticeSettings belong to that thread too. Its parts go in the reverse
// order of their making: the notices first (the offline notice gets its few
// seconds), then the league (the live bridge stops publishing before it and
// goes after it), the command table, the start and stop, and the engine last. Commands run on other threads (the stdin reader, each
// operator connection) while the desktop program may change its league:
// m_leagueLock is held shared by a command for as long as it uses the league
// (a `history` up to its timeout) and exclusively only to take the league out
// or put the next one in. The old league's worker ends outside the lock,
// before the next league starts on the same files. Nothing else is locked
// under it.
#pragma once

#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>

#include "app/command_interpreter.h"
#include "app/control_host.h"
#include "app/league_link.h"
#include "app/league_live_bridge.h"
#include "app/scanner_control.h"
#include "notices/engine_notices.h"

namespace qvr {

class EventLog;
class ScannerEngine;
class SettingsStore;

class ScannerHost {
public:
    // Takes the engine; settings, log and window (the program's ControlHost)
    // must outlive the host. Builds the start and stop, the command table
    // with `history` and the league's parts of `status`, and the notices,
    // idle until ApplyNoticeSettings finds an address. No league yet.
    ScannerHost(std::unique_ptr<ScannerEngine> engine, SettingsStore& settings, EventLog& log, ControlHost& window);
    ~ScannerHost();
    ScannerHost(const ScannerHost&) = delete;
    ScannerHost& operator=(const ScannerHost&) = delete;

    ScannerEngine& engine() { return *m_engine; }
    const ScannerEngine& engine() const { return *m_engine; }
    ScannerControl& control() { return *m_control; }
    CommandInterpreter& commands() { return *m_commands; }
    EngineNotices& notices() { return *m_notices; }

    // Follows the league settings (LEAGUEDB and its companions): opens the
    // league they name, changes it when they name another, closes it when
    // they name none. A stored LEAGUEDB that was refused is logged once;
    // asked again with the same value it says nothing more. Call it once the
    // ban list is loaded. The one place where the league is wired in: what
    // else lives with the league is made and ended here, with it.
    void ApplyLeagueSettings();
    // The league followed now (null: none); for the program's main thread.
    LeagueLink* league() const { return m_league.get(); }
    // The league's state, from any thread; nothing without a league.
    std::optional<league::LeagueStatus> LeagueState() const;

    // Reads the webhook settings into the notices.
    void ApplyNoticeSettings();

private:
    void UseLeague(const std::function<void(LeagueLink*)>& use) const;

    SettingsStore& m_settings;
    EventLog& m_log;
    std::unique_ptr<ScannerEngine> m_engine;
    std::unique_ptr<ScannerControl> m_control;
    std::unique_ptr<CommandInterpreter> m_commands;
    // The league's live state and commands; outlives m_league, whose worker
    // may be running one of the league's commands until it ends.
    std::unique_ptr<LeagueLiveBridge> m_liveBridge;

    mutable std::shared_mutex m_leagueLock;  // guards m_league against the command threads
    std::unique_ptr<LeagueLink> m_league;     // written on the main thread, under m_leagueLock
    std::string m_refusedLeague;              // the stored LEAGUEDB the last open refused (empty: none)

    std::unique_ptr<EngineNotices> m_notices;
};

}  // namespace qvr
