// The history of a player across the league, read from the league database
// for `qvrctl history NAME`.
#pragma once

#include <string>
#include <string_view>

#include "league/league_types.h"

namespace qvr::league {

// Each part of a history (addresses, names, visits, offences, bans) holds at
// most this many rows, and an offence's file names at most this many bytes;
// LeagueHistory::leftOut says what was left out.
inline constexpr int HISTORY_ROWS = 200;
inline constexpr size_t HISTORY_FILES_BYTES = 1024;

// Opens a connection of its own with `connInfo`, reads in one snapshot what
// the league knows of `name` (cut to 31 bytes, compared byte for byte) and
// closes it: every address the name was seen from, every name seen from those
// addresses, the name's visits per server, its offences with their files and
// the league bans of the name or its addresses. Waits at most timeoutMs in
// all. PG_OK with *out filled (empty lists for an unknown name) or a PG_ code
// (*error says why).
[[nodiscard]] int QueryLeagueHistory(const std::string& connInfo, std::string_view name, LeagueHistory* out,
                                     int timeoutMs, std::string* error = nullptr);

}  // namespace qvr::league
