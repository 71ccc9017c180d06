// The league layer's words for what it carries: ban changes, the host's local
// ban list it applies them to, history records and the history of a player.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "stores/banned_player_store.h"

namespace qvr::league {

// What a change does to the ban with its key: the ban list's own word set
// (stores/ban_list.h), whose values the outbox and the league database store.
//
// A ban's key is the one the local store matches by: kind 1 (by name) its
// name, byte for byte (31 bytes at most); kind 2 (by address) its address.
using qvr::BanAction;

struct BanChange {
    BanAction action = BanAction::Ban;
    BanRecord record;  // kind, name, address; start and end are absolute StoreClock times
    // The server that made it, for a change pulled from the league; empty for
    // one of the host's own (not stored in the outbox: the push names the
    // server).
    std::string server = {};
    // Who made it and why, in words ("alice on the web", "the window on East
    // 1"; "invalid files: zzz_hack.pk3"); an empty actor reads as "unknown",
    // an empty reason as none. At most MAX_ACTOR_BYTES and MAX_REASON_BYTES
    // of valid UTF-8 are kept.
    std::string actor = {};
    std::string reason = {};
};

inline constexpr size_t MAX_ACTOR_BYTES = 255;

// Who made a change of the local list, as the league names it: "the window
// on East 1", "standard input on East 1", "bob through the control socket on
// East 1", "enforcement on East 1"; a change from the league its own actor;
// otherwise "unknown". `server` is this server's name in the league.
std::string LeagueActorText(const BanActor& actor, std::string_view server);
inline constexpr size_t MAX_REASON_BYTES = 1023;

// The host's local ban list as the league layer changes it: the engine's
// BannedPlayerStore and its file. The layer calls it from its worker thread,
// holding no lock of its own.
class LeagueBanTarget {
public:
    virtual ~LeagueBanTarget() = default;
    // Applies `changes` in order, each as its BanAction says, to the local
    // list, and writes the ban file. The batch should be applied as one step
    // (under one hold of the store lock, one file write), so that no poll sees
    // half of it. 0 when the list and its file hold every change; negative
    // when the file could not be written: the layer then keeps its place and
    // hands over the same changes again later (applying a change twice leaves
    // the list as applying it once).
    virtual int ApplyLeagueChanges(std::span<const BanChange> changes) = 0;
    // The same for the batches of a long pull before its last, which is then
    // handed to ApplyLeagueChanges: the list may take these changes without
    // writing its file, as long as that call then writes what they changed
    // (the layer keeps its place only after it). By default they are written
    // at once.
    virtual int ApplyLeagueChangesInMemory(std::span<const BanChange> changes) { return ApplyLeagueChanges(changes); }
    // The bans of the local list that are in force, as ban changes: what a
    // scanner shares with a league it has not followed before.
    virtual std::vector<BanChange> BansToShare() const { return {}; }
};

// A text as valid UTF-8: every byte that does not start a well-formed
// sequence becomes '?'. Server names and the other texts travel so.
std::string ValidUtf8(std::string_view text);
// ValidUtf8 of the text, cut to at most `max` bytes at a character's start.
std::string CutUtf8(std::string_view text, size_t max);

// A unique id of a change or history record, made where it happened.
using ChangeId = std::array<uint8_t, 16>;
ChangeId NewChangeId();

// A clock further than this from the league database's is told.
inline constexpr int64_t LEAGUE_CLOCK_SKEW_SECONDS = 60;

// What the host can show: "League: connected" / "League: unreachable, N
// changes queued" ("1 change queued").
struct LeagueStatus {
    bool connected = false;
    size_t queued = 0;  // records in the outbox not yet in the database
    int64_t lastPublishAt = 0;  // Unix seconds of the last write of the live state; 0 none yet
    // Why the last connection or statement failed (libpq's first line, or
    // the layer's own words); empty before the first failure.
    std::string lastError = {};
    // How far this scanner's clock was ahead of the database's (negative:
    // behind) when it last connected; clockKnown once that was measured.
    bool clockKnown = false;
    int64_t clockAheadSeconds = 0;

    // The window's line.
    std::string Text() const;
    // Text, and while unreachable the last error in brackets:
    // "League: unreachable, 2 changes queued (password authentication failed ...)".
    std::string TextWithReason() const;
    // Beyond LEAGUE_CLOCK_SKEW_SECONDS: "League: this scanner's clock is 120 s
    // ahead of the league database's; bans from the league end that much
    // early here" (or behind ... late); empty otherwise.
    std::string ClockText() const;
};

// A player across the league, for `qvrctl history NAME`. Times are StoreClock
// seconds; addresses network byte order.
struct LeagueHistory {
    struct NameSeen {
        std::string name;  // bytes as the game server listed them
        uint32_t address = 0;
        std::string server;
        uint32_t firstSeen = 0, lastSeen = 0;
    };
    struct Visits {
        std::string server;
        uint64_t visits = 0;
        uint32_t firstSeen = 0, lastSeen = 0;
    };
    struct Offence {
        std::string server;
        uint32_t address = 0;
        std::string files;  // the offending file or setting names, as reported
        uint64_t count = 0;
        uint32_t firstSeen = 0, lastSeen = 0;
        bool filesCut = false;  // more names than `files` holds
    };
    // Rows of each part that the read left out (each part is bounded).
    struct LeftOut {
        uint64_t addresses = 0, names = 0, visits = 0, offences = 0, bans = 0;
    };
    struct Ban {
        BanRecord record;
        std::string server;  // where it was made
        std::string actor;   // who made it ("unknown" for bans from before actors were kept)
        std::string reason;  // why; empty when none was given
    };
    std::vector<uint32_t> addresses;  // every address the name was seen from
    std::vector<NameSeen> names;      // every name seen from those addresses
    std::vector<Visits> visits;       // the name's visits per server
    std::vector<Offence> offences;    // the name's offences per server and address
    std::vector<Ban> bans;            // league bans of the name or of its addresses
    LeftOut leftOut;
};

}  // namespace qvr::league
