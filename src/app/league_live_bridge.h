// LeagueLiveBridge: the host's side of the league's live state and commands.
// After each status poll it hands the league this server's row and players,
// and it runs the commands the league addresses to this server through the
// one command interpreter, as the web's user who asked.
//
// DESIGN. Threads: the poll listener runs on the engine's polling thread
// (and the start or stop worker for the online and offline events); Start
// and Stop on the host's thread; RunLeagueCommand on the league worker.
// m_lock guards the join times and the link while a state is made and
// handed over (LeagueSync::PublishLive only takes its own short lock), so
// an older state never follows a newer one. Life: made before the league
// link (LeagueLink::Open takes it as the runner before its worker starts,
// so no command is taken without it), Start once the link is open, Stop
// before the link goes; the object itself outlives the link, since the
// league worker may still be inside RunLeagueCommand until the link's worker
// has ended (such a call finds the engine as it is: a player of a stopped
// scanner is no longer on the server). A command's say is made safe for the
// console as the control socket's is; a name is only ever looked up, never
// put on the console.
#pragma once

#include <cstdint>
#include <mutex>

#include "engine/player_record.h"
#include "league/league_live.h"

namespace qvr {

class CommandInterpreter;
class LeagueLink;
class ScannerControl;
class ScannerEngine;

class LeagueLiveBridge final : public league::LeagueCommandRunner {
public:
    // engine, control and commands (the host's one table) must outlive the bridge.
    LeagueLiveBridge(ScannerEngine& engine, const ScannerControl& control, CommandInterpreter& commands);
    ~LeagueLiveBridge() override;
    LeagueLiveBridge(const LeagueLiveBridge&) = delete;
    LeagueLiveBridge& operator=(const LeagueLiveBridge&) = delete;

    // Publishes to `link` (null: nothing) from now on: the state as it is,
    // then after every poll and at the scanner's going online and offline.
    void Start(LeagueLink* link);
    // No more publishing (call it before the link goes); the link writes
    // "Offline" at its own stop. Commands are still run while the link's
    // worker hands them over.
    void Stop();

    // The league worker's call (see league_live.h).
    league::LeagueCommandAnswer RunLeagueCommand(const league::LeagueCommand& command) override;

private:
    // The state the engine is in now, as the league shows it. With m_lock held.
    league::LiveState StateLocked();
    // Makes the state and hands it to the link. With m_lock held.
    void PublishLocked();

    ScannerEngine& m_engine;
    const ScannerControl& m_control;
    CommandInterpreter& m_commands;
    int m_pollListener = 0;
    int m_eventListener = 0;

    std::mutex m_lock;  // guards the two below
    LeagueLink* m_link = nullptr;
    // Each slot's connection (address, port) and when it joined (Unix seconds).
    struct Joined {
        uint32_t address = 0;
        int32_t port = 0;
        int64_t at = 0;
    };
    Joined m_joined[MAX_PLAYERS] = {};
};

}  // namespace qvr
