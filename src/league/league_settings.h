// The league's settings: LEAGUEDB (the connection string; a password inside
// it is kept protected exactly as RCONPASSWORD is), LEAGUESERVER (this
// server's name in the league) and LEAGUERETRYMAX (the longest wait between
// two tries to reach the database).
//
// DESIGN. LEAGUEDB stays readable in the settings file: a string without a
// secret is kept as it was typed; one with a secret (password, sslpassword)
// is kept as libpq's key=value pairs with each secret replaced by its
// protected text (platform/data_protection.h, the key file beside the INI
// file). A secret found in clear - typed into the INI file by hand - is
// stored protected the first time the string is read. The clear string
// exists only in memory, for libpq; logs and windows get MaskedConnInfo.
#pragma once

#include <string>

#include "league/league_sync.h"

namespace qvr {
class SettingsStore;
}

namespace qvr::league {

inline constexpr int LEAGUE_DB_NOT_UNDERSTOOD = -30;  // libpq cannot read the text as a connection string
inline constexpr int LEAGUE_DB_PROTECT_FAILED = -31;  // a secret could not be protected; nothing stored
inline constexpr int LEAGUE_DB_NOT_WRITTEN = -32;     // the settings file could not be written

// What reading LEAGUEDB found about the secrets in the settings file.
struct LeagueDbSecrets {
    // A secret is in clear in the settings file and stays so: it could not be
    // stored protected (the file cannot be written, or no key file).
    bool leftInClear = false;
    // LEAGUEDB cannot be read, and no secret was found in it: one in it
    // would be in clear.
    bool unreadableNoneFound = false;
};

// The connection string of LEAGUEDB with its secrets in clear (never to be
// logged or shown), empty when LEAGUEDB is. LEAGUE_OK, or
// LEAGUE_DB_NOT_UNDERSTOOD (*connInfo empty; the setting left as it is but
// for the secrets that can be found in it, which are stored protected).
// *secrets (may be null) says what stays in clear.
[[nodiscard]] int ReadLeagueConnInfo(SettingsStore& settings, std::string* connInfo,
                                     LeagueDbSecrets* secrets = nullptr);

// Stores `connInfo` as LEAGUEDB, its secrets protected; empty text sets no
// league. LEAGUE_OK, LEAGUE_DB_NOT_UNDERSTOOD or LEAGUE_DB_PROTECT_FAILED
// (nothing stored), or LEAGUE_DB_NOT_WRITTEN.
[[nodiscard]] int WriteLeagueConnInfo(SettingsStore& settings, const std::string& connInfo);

// LEAGUESERVER, or SERVERLABEL when it is empty.
std::string LeagueServerName(SettingsStore& settings);

// The league as the settings set it up for the DB folder `dbFolder`: the
// connection string, the server's name, the retry waits and the league's
// screenshots (LEAGUESCREENSHOTS, default 1; LEAGUESCREENSHOTDAYS, default 30). LEAGUE_OK with
// *out filled, LEAGUE_DB_NOT_UNDERSTOOD, or LEAGUE_NOT_STARTED when LEAGUEDB
// is empty (no league).
[[nodiscard]] int LeagueConfigFromSettings(SettingsStore& settings, const std::string& dbFolder, LeagueConfig* out,
                                           LeagueDbSecrets* secrets = nullptr);

}  // namespace qvr::league
