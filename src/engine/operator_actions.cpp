// The operator's actions (see operator_actions.h).
#include "engine/operator_actions.h"

#include "engine/scanner_engine.h"

namespace qvr {

// The engine's marks (ScheduleKick and the rest) always return 0: a mark of a
// player who is not there does nothing, and nothing else can fail.

template <typename Mark>
void OperatorActions::MarkOn(KickOn kickOn, Mark mark) {
    if (kickOn == KickOn::Worker)
        m_engine.StartWorker(std::move(mark));
    else
        mark();
}

StoreResult OperatorActions::Ban(const std::string& name, uint32_t address, uint32_t minutes, const BanActor& actor,
                                 KickOn kickOn) {
    StoreResult saved = m_engine.bannedPlayers().Ban(name, address, minutes, BanKind::ByName, actor);
    ScannerEngine& engine = m_engine;
    // Marks nothing when no player of this name and address is on the server.
    MarkOn(kickOn, [&engine, address, name] { (void)engine.ScheduleBannedKick(address, name); });
    return saved;
}

BanChangeResult OperatorActions::Unban(const std::string& name, const BanActor& actor) {
    return m_engine.bannedPlayers().RemoveByName(name, actor);
}

BanChangeResult OperatorActions::RemoveBan(const std::string& name, uint32_t address, const BanActor& actor) {
    return m_engine.bannedPlayers().Remove(name, address, actor);
}

BanChangeResult OperatorActions::SetBanEnd(const std::string& name, uint32_t address, uint32_t minutes,
                                           const BanActor& actor) {
    return m_engine.bannedPlayers().SetDuration(name, address, minutes, actor);
}

ActionResult OperatorActions::FindPlayer(const std::string& name, uint32_t* address) const {
    std::lock_guard<std::mutex> guard(m_engine.playerTableLock);
    for (const PlayerRecord& r : m_engine.players) {
        if (r.seen && r.name.view() == name) {
            *address = r.address;
            return ActionResult::Success();
        }
    }
    return ActionResult::Failure(ActionCode::NotFound, "no player named " + name + " on the server");
}

void OperatorActions::Kick(uint32_t address, const std::string& name, KickOn kickOn) {
    ScannerEngine& engine = m_engine;
    MarkOn(kickOn, [&engine, address, name] { (void)engine.ScheduleKick(address, name, DUE_AT_ONCE); });
}

void OperatorActions::Kill(uint32_t address, const std::string& name, KickOn kickOn) {
    ScannerEngine& engine = m_engine;
    MarkOn(kickOn, [&engine, address, name] { (void)engine.RequestKill(address, name); });
}

void OperatorActions::Screenshot(uint32_t address, const std::string& name, KickOn kickOn) {
    ScannerEngine& engine = m_engine;
    MarkOn(kickOn, [&engine, address, name] { (void)engine.RequestScreenshot(address, name); });
}

ActionResult OperatorActions::Say(const std::string& text) {
    if (m_engine.rcon().Say(text) < 0) return ActionResult::Failure(ActionCode::NoReply, "say got no reply");
    return ActionResult::Success();
}

}  // namespace qvr
