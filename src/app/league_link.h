// LeagueLink: the host's side of the league, when LEAGUEDB is set. Every
// change of the local ban list goes to the league; every change the league
// pulls from other servers goes into the local list and its file; the
// players' visits and offences go to the league's history. It also gives the
// window and `status` the league's state, and `history NAME` its answer.
// Shared by qvrscannerd and the desktop program.
//
// DESIGN. Made once start-up has loaded the ban list (the league's changes
// are applied on top of it) and before any command is taken; destroyed
// before the engine. On the first league of a DB folder (no league file in
// it yet) the bans in force are put in the outbox before the league layer
// starts, so the league hears of the bans made before it; after that every
// change reaches it through the ban list's listener. A DB folder whose ban
// file is gone while it follows a league pulls the league's changes again
// from the first, so the list does not stay without them. Threads: the ban-list
// listener runs on the thread that changed the list (the window's, a
// command's) and only hands the change to the outbox (a flushed append); a
// change the league applied (its actor is Remote) is not sent back. The
// engine listener runs on engine threads and queues visits and offences
// without waiting. ApplyLeagueChanges runs on the league worker: one batch is
// one BannedPlayerStore::Apply (one hold of the store lock, one file write),
// and the changes Apply returns are then logged. The batches of a long pull
// before its last come through ApplyLeagueChangesInMemory, an Apply without
// the write; the last batch's Apply writes them all, and their log lines
// come with its own, as for one batch.
#pragma once

#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "league/league_sync.h"
#include "league/league_types.h"
#include "stores/banned_player_store.h"

namespace qvr {

class CommandInterpreter;
class EventLog;
class ScannerEngine;
class SettingsStore;

// How long `history` waits for the league database in all.
inline constexpr int LEAGUE_HISTORY_TIMEOUT_MS = 8000;
// A batch from the league logs its changes one a line up to this many, then
// one line for the rest.
inline constexpr size_t LEAGUE_LOG_CHANGES = 10;
// The most bytes of lines one `history` answer holds.
inline constexpr size_t LEAGUE_HISTORY_ANSWER_BYTES = 128 * 1024;

class LeagueLink final : public league::LeagueBanTarget {
public:
    // The league of the settings, started; null when LEAGUEDB is empty, and
    // null (logged) when it is not a connection string or the league layer
    // cannot start. engine and log must outlive the link; so must `runner`,
    // which runs the league's commands for this server from the first
    // connection on (null: none are taken here).
    static std::unique_ptr<LeagueLink> Open(ScannerEngine& engine, SettingsStore& settings, EventLog& log,
                                            league::LeagueCommandRunner* runner = nullptr);
    // Stops listening, then stops the league worker (queued changes stay in
    // the outbox for the next run).
    ~LeagueLink() override;
    LeagueLink(const LeagueLink&) = delete;
    LeagueLink& operator=(const LeagueLink&) = delete;

    // True when the settings name the league this link follows (the same
    // database, server name and retry waits).
    bool Follows(SettingsStore& settings) const;
    league::LeagueStatus Status() const { return m_sync.Status(); }
    const std::string& server() const { return m_config.serverName; }
    league::LeagueSync& sync() { return m_sync; }

    // The history of `name` across the league, read on a connection of its
    // own (no engine lock is held). PG_OK or a PG_ code with *error.
    [[nodiscard]] int History(std::string_view name, league::LeagueHistory* out, std::string* error) const;

    int ApplyLeagueChanges(std::span<const league::BanChange> changes) override;
    int ApplyLeagueChangesInMemory(std::span<const league::BanChange> changes) override;
    std::vector<league::BanChange> BansToShare() const override;

private:
    LeagueLink(ScannerEngine& engine, EventLog& log, league::LeagueConfig config);
    void OnBanChange(const BanChangeEvent& event);
    int Apply(std::span<const league::BanChange> changes, bool write);
    // The first changes of a batch one a line, and how many more there were;
    // the batches taken in memory only count with the one written after them.
    void LogApplied(const std::vector<BanChangeEvent>& applied, bool written);

    ScannerEngine& m_engine;
    EventLog& m_log;
    const league::LeagueConfig m_config;
    league::LeagueSync m_sync;
    // Changes taken in memory, not yet logged (league worker only): the
    // first LEAGUE_LOG_CHANGES, and how many there were in all.
    std::vector<BanChangeEvent> m_unlogged;
    size_t m_unloggedCount = 0;
    int m_banListener = 0;
    int m_engineListener = 0;
};

// Adds `history NAME` to the command table and, with a league, the League
// line and field of `status`. With a league `history` answers from the
// league database; without one from the stores of `engine` (this server's
// history only, app/local_history.h), and with a LEAGUEDB that is set but
// turned no league on it first says why (from `settings`) and fails. With
// neither a league nor an engine it says that there is no league. The link,
// the settings and the engine (each may be null) must outlive the
// interpreter's use.
void AddLeagueCommands(CommandInterpreter& commands, LeagueLink* link, SettingsStore* settings = nullptr,
                       ScannerEngine* engine = nullptr);

// Runs the function it is given with the league followed now (null: none),
// which stays as it is until the function returns.
using LeagueUse = std::function<void(const std::function<void(LeagueLink*)>&)>;

// The same commands over a league that may change while they are taken (the
// desktop program follows its Options): each use of the league asks `use`
// for it, and with none at that moment the status has no League lines and
// `history` answers as without a league.
void AddFollowedLeagueCommands(CommandInterpreter& commands, LeagueUse use, SettingsStore* settings,
                               ScannerEngine* engine);

}  // namespace qvr
