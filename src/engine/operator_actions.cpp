// The operator's actions (see operator_actions.h).
#include "engine/operator_actions.h"

#include <array>
#include <cstdio>
#include <cstring>

#include "common/sanitise.h"
#include "engine/scanner_engine.h"

namespace qvr {

// The engine's marks (ScheduleKick and the rest) always return 0: a mark of a
// player who is not there does nothing, and nothing else can fail.

namespace {
constexpr size_t DETAILS_BUFFER = 2000;
constexpr size_t DETAILS_NAME_MAX = 99;
constexpr size_t DETAILS_HEADER = 11;  // the reply's "\xFF\xFF\xFF\xFFprint\n" and one more
}  // namespace

OperatorActions::OperatorActions(ScannerEngine& engine) : m_engine(engine) {
    // A socket that cannot be opened makes every Details answer NoReply.
    (void)m_detailsSocket.Open();
}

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
    // Always 0: marking a record cannot fail.
    MarkOn(kickOn, [&engine, address, name] { (void)engine.ScheduleKick(address, name, DUE_AT_ONCE); });
}

void OperatorActions::Kill(uint32_t address, const std::string& name, KickOn kickOn) {
    ScannerEngine& engine = m_engine;
    // Always 0: marking a record cannot fail.
    MarkOn(kickOn, [&engine, address, name] { (void)engine.RequestKill(address, name); });
}

void OperatorActions::Screenshot(uint32_t address, const std::string& name, KickOn kickOn) {
    ScannerEngine& engine = m_engine;
    // Always 0: marking a record cannot fail.
    MarkOn(kickOn, [&engine, address, name] { (void)engine.RequestScreenshot(address, name); });
}

ActionResult OperatorActions::Say(const std::string& text) {
    if (m_engine.rcon().Say(text) < 0) return ActionResult::Failure(ActionCode::NoReply, "say got no reply");
    return ActionResult::Success();
}

}  // namespace qvr

namespace qvr {

ActionResult OperatorActions::Details(const std::string& name, std::string* details) {
    std::array<char, DETAILS_BUFFER> buffer{};
    std::snprintf(buffer.data(), buffer.size(), "dumpuser \"%s\"",
                  SanitiseForConsole(name.substr(0, DETAILS_NAME_MAX)).c_str());
    int result = 0;
    {
        std::lock_guard<std::mutex> hold(m_detailsLock);
        result = m_engine.rcon().SendCommand(m_detailsSocket, buffer.data(), buffer.size());
    }
    if (result <= 0) return ActionResult::Failure(ActionCode::NoReply, "the server did not answer");
    buffer.back() = '\0';
    const size_t length = std::strlen(buffer.data());
    details->assign(length > DETAILS_HEADER ? buffer.data() + DETAILS_HEADER : "");
    return ActionResult::Success();
}

}  // namespace qvr
