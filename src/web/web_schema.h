// qvrweb's own tables in the league database, made and migrated by qvrweb in
// steps of its own. Their version is kept in qvrweb_schema, apart from the
// scanners' qvr_schema, so the two numberings never meet; both migrate under
// the same transaction-level advisory lock (the scanners' SCHEMA_LOCK_KEY),
// so a scanner and qvrweb starting at once migrate one after the other, and
// each step runs in one transaction: a failed step leaves the database as it
// was.
//
//   version 1  qvrweb_accounts        name, password hash, role, servers, disabled
//              qvrweb_sessions        session tokens' hashes, last use (12 h idle)
//              qvrweb_tokens          API tokens' hashes with a role
//              qvrweb_login_failures  failed logins by name and address
//              qvrweb_audit           every write made through the panel
//              qvrweb_notes           moderators' notes on players
//              qvrweb_appeals         appeals against bans
//              qvrweb_ban_changes     who made a ban change on the web, and why
//
// Besides the steps, each start tries to make the player search's trigram
// index (the pg_trgm extension and a GIN index on qvr_players' names, made
// CONCURRENTLY so the scanners' writes go on). Where pg_trgm is not installed
// or may not be created, the search works without it, scanning the table.
#pragma once

#include <string>

#include "league/pg_connection.h"

namespace qvr::web {

inline constexpr int WEB_SCHEMA_VERSION = 2;
// The scanners' schema version qvrweb needs at least (bans, history and the
// live tables).
inline constexpr int LEAGUE_VERSION_NEEDED = 4;

inline constexpr int WEB_SCHEMA_TOO_NEW = -40;   // qvrweb_schema is of a later qvrweb
inline constexpr int WEB_LEAGUE_TOO_OLD = -41;   // should not happen: the league's schema is made first

// Makes the league's schema where there is none yet (as a scanner would),
// then qvrweb's steps. PG_ codes, WEB_SCHEMA_TOO_NEW; *error says why.
[[nodiscard]] int EnsureWebSchema(league::PgConnection& db, int timeoutMs, std::string* error);

// Tries to make the trigram index; true when it is there. *note says why not.
bool EnsureTrigramIndex(league::PgConnection& db, int timeoutMs, std::string* note);

}  // namespace qvr::web
