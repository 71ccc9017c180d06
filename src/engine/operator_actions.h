// OperatorActions: every change an operator makes to the players and the ban
// list, for every way in (standard input, the operator socket, the window,
// and whatever comes after them), so that each action exists once.
//
// DESIGN. A ban is stored first and then, when its player is on the server,
// handed to the engine's own kick path (the record is marked as the poll marks
// a banned player, and the enforcement worker kicks it by client number; a
// name made safe for the console could be another player's). Kick, kill and
// screenshot only mark the player's record; the workers carry them out. Each
// action returns what happened, a failed save of the ban list included, and
// the caller shows it. Actions take the engine's and the store's locks for
// their own duration only and call no listener under either. The window's
// thread never waits for the player table lock: it asks with
// KickOn::Worker, and the mark is made on an engine worker.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

#include "common/result.h"
#include "platform/socket.h"
#include "stores/banned_player_store.h"

namespace qvr {

class ScannerEngine;

// Where the kick that follows a ban is marked.
enum class KickOn {
    ThisThread,  // now, on the caller's thread (which may wait for the player table)
    Worker,      // on an engine worker: the caller never waits for the player table
};

// The engine's result of an action on a player.
enum class ActionCode {
    Ok = 0,
    NoReply,   // the game server did not answer
    NotFound,  // no such player on the server
};
using ActionResult = Result<ActionCode>;

class OperatorActions {
public:
    // engine must outlive the actions.
    explicit OperatorActions(ScannerEngine& engine);
    OperatorActions(const OperatorActions&) = delete;
    OperatorActions& operator=(const OperatorActions&) = delete;

    // ---- the ban list -------------------------------------------------------
    // Bans `name` by name with `address` (0 when the player is not on the
    // server) for `minutes`, then kicks the player of that name and address
    // when there is one. The result is the ban list's save: the ban is in
    // force whether or not the file could be written.
    [[nodiscard]] StoreResult Ban(const std::string& name, uint32_t address, uint32_t minutes, const BanActor& actor,
                                  KickOn kickOn = KickOn::ThisThread);
    // Lifts NAME's own by-name ban (an address ban of the same address stays).
    [[nodiscard]] BanChangeResult Unban(const std::string& name, const BanActor& actor);
    // Lifts the first ban that matches by its own kind (the listings' Remove).
    [[nodiscard]] BanChangeResult RemoveBan(const std::string& name, uint32_t address, const BanActor& actor);
    // Gives the first ban that matches by its own kind a new end: `minutes`
    // from now (SET_DURATION_FOREVER: Ban Forever).
    [[nodiscard]] BanChangeResult SetBanEnd(const std::string& name, uint32_t address, uint32_t minutes,
                                            const BanActor& actor);
    [[nodiscard]] BanChangeResult BanForever(const std::string& name, uint32_t address, const BanActor& actor) {
        return SetBanEnd(name, address, SET_DURATION_FOREVER, actor);
    }

    // ---- players --------------------------------------------------------------
    // The address of the first player on the server with exactly this name;
    // NotFound when none.
    [[nodiscard]] ActionResult FindPlayer(const std::string& name, uint32_t* address) const;
    // Mark the player of this name and address for a kick at once, its
    // client's kill action, or a screenshot; marking a player who is not
    // there does nothing. `kickOn` as for Ban.
    void Kick(uint32_t address, const std::string& name, KickOn kickOn = KickOn::ThisThread);
    void Kill(uint32_t address, const std::string& name, KickOn kickOn = KickOn::ThisThread);
    void Screenshot(uint32_t address, const std::string& name, KickOn kickOn = KickOn::ThisThread);
    // Says the text on the server as it is (the caller makes outside text safe).
    [[nodiscard]] ActionResult Say(const std::string& text);
    // What the server's dumpuser tells of the player of this name (its first
    // 99 characters, made safe for the console): the reply after its
    // header, in *details. NoReply when the server did not answer. One
    // exchange at a time, on a socket of the actions' own.
    [[nodiscard]] ActionResult Details(const std::string& name, std::string* details);

private:
    // Runs mark now or on an engine worker.
    template <typename Mark>
    void MarkOn(KickOn kickOn, Mark mark);

    ScannerEngine& m_engine;
    std::mutex m_detailsLock;
    platform::UdpSocket m_detailsSocket;  // guarded by m_detailsLock
};

}  // namespace qvr
