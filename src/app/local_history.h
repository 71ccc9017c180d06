// Local history: what this scanner's own stores know of a player - the
// offender list (names, addresses, offending files), the player database
// (visits under the name) and the ban list - for `history NAME` when no
// league database is set. The lookup returns plain rows; the formatter turns
// them into the text lines and the JSON object of the answer.
//
// DESIGN. ReadLocalHistory takes each store's copy under that store's own
// lock (one after the other, never two at once) and works on the copies, so
// it holds nothing of the scanner while the answer is built or read. Names
// are matched byte for byte, cut to the 31 characters the stores keep, so the
// name as the player list shows it finds its records.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "stores/banned_player_store.h"

namespace qvr {

class OffenderStore;
class PlayerDatabase;

// The most rows of each part an answer shows.
inline constexpr size_t LOCAL_HISTORY_ROWS = 200;
// The most bytes of lines one answer holds.
inline constexpr size_t LOCAL_HISTORY_ANSWER_BYTES = 128 * 1024;

struct LocalHistory {
    // Another name at one of the addresses, and where it was met.
    struct NameSeen {
        std::string name;
        uint32_t address = 0;  // network byte order
        bool inOffences = false;
        bool inBans = false;
    };
    struct Offence {
        uint32_t address = 0;
        std::string files;  // the offender list's text: names separated by ", ", maybe ending in "..."
    };
    std::string name;                // as asked for
    std::vector<uint32_t> addresses; // of the name's offences and bans, in the order first met
    std::vector<NameSeen> names;     // other names at those addresses
    uint32_t visits = 0;             // 0: the player database does not know the name
    std::vector<Offence> offences;   // the name's records of the offender list, in list order
    // The ban of the name (by name) and the address bans of its addresses, in list order.
    std::vector<BanRecord> bans;
    // Rows beyond LOCAL_HISTORY_ROWS of each part, not in the vectors.
    struct LeftOut {
        uint64_t addresses = 0, names = 0, offences = 0, bans = 0;
    } leftOut;

    bool Empty() const { return addresses.empty() && names.empty() && visits == 0 && offences.empty() && bans.empty(); }
};

// What the three stores hold of `name`. Takes each store's lock in turn.
LocalHistory ReadLocalHistory(const BannedPlayerStore& bans, const OffenderStore& offenders,
                              const PlayerDatabase& players, std::string_view name);

struct HistoryAnswer {
    std::vector<std::string> lines;
    nlohmann::ordered_json json;
};

// The answer's text lines (at most LOCAL_HISTORY_ANSWER_BYTES of them; the
// last then says how many more there were) and its JSON object. `now` is the
// StoreClock time the bans' remaining times count from.
HistoryAnswer FormatLocalHistory(const LocalHistory& history, uint32_t now);

}  // namespace qvr
