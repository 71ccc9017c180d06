// The league database's schema: its tables and functions, created and
// migrated step by step when a scanner connects.
//
// DESIGN. qvr_schema holds one row: the schema version and the league's id
// (made with the database, so a scanner notices when it is pointed at another
// league). EnsureLeagueSchema takes a transaction-level advisory lock
// (SCHEMA_LOCK_KEY) so that scanners connecting at once migrate one after
// the other, then runs every step above the stored version in one
// transaction: a failed step leaves the database as it was.
//
//   version 1  qvr_ban_changes  the change feed: one row per change, seq
//                               handed out in commit order (see FEED_LOCK_KEY)
//              qvr_bans         the league's ban list: every change applied
//              qvr_push_ban_change(id, server, action, kind, name, address,
//                               start, end) adds one change, applies it to
//                               qvr_bans and wakes the listeners
//   version 2  qvr_players      names seen from addresses per server: visits,
//                               first and last seen
//              qvr_offenders    offences per name, address and server, with
//                               their file and setting names
//              qvr_history_ids  ids of history records already counted
//              qvr_record_visit, qvr_record_offence
//   version 3  checks on qvr_ban_changes and qvr_bans: IPv4 host addresses,
//              finite times, no ban by address on 0.0.0.0
//   version 4  the league live: qvr_servers (one row per server: label,
//              address, map, game type, state, players, version, started_at,
//              seen_at), qvr_live_players (server, slot: name, address,
//              ping, scan state, joined_at), qvr_server_samples (players
//              every 5 minutes, 90 days), qvr_commands and
//              qvr_send_command(server, command, arguments, requested_by),
//              qvr_screenshots; actor and reason on qvr_ban_changes and
//              qvr_bans, and qvr_push_ban_change takes them (optional)
//
// The steps are fixed once released: a new version adds a step.
#pragma once

#include <cstdint>
#include <string>

#include "league/league_types.h"
#include "league/pg_connection.h"

namespace qvr::league {

inline constexpr int LEAGUE_SCHEMA_VERSION = 4;
// The advisory lock keys (fixed: every scanner of a league must use the same).
inline constexpr int64_t SCHEMA_LOCK_KEY = 0x5156520001;  // migrations
inline constexpr int64_t FEED_LOCK_KEY = 0x5156520002;    // numbering of ban changes
// The channel every scanner LISTENs on; a committed change notifies it.
inline constexpr char FEED_CHANNEL[] = "qvr_ban_changes";
// The channel of new commands (payload: the server named), and the one a
// scanner notifies with a command's id once it has answered it.
inline constexpr char COMMAND_CHANNEL[] = "qvr_commands";
inline constexpr char COMMAND_DONE_CHANNEL[] = "qvr_command_done";

inline constexpr int LEAGUE_SCHEMA_TOO_NEW = -20;  // the database is of a later version than this scanner knows

// Creates or migrates the schema up to `targetVersion` (tests make older
// databases with a lower one). On success *version holds the version now in
// the database and *leagueId the league's id. PG_ codes from the wrapper, or
// LEAGUE_SCHEMA_TOO_NEW (nothing changed).
[[nodiscard]] int EnsureLeagueSchema(PgConnection& db, int timeoutMs, int stopFd, int* version, ChangeId* leagueId,
                                     int targetVersion = LEAGUE_SCHEMA_VERSION);

}  // namespace qvr::league
