// LeagueLiveBridge: the engine's snapshots to the league, the league's
// commands to the command interpreter (see league_live_bridge.h).
#include "app/league_live_bridge.h"

#include <ctime>
#include <string>
#include <string_view>

#include "app/command_interpreter.h"
#include "app/league_link.h"
#include "app/scanner_control.h"
#include "common/version.h"
#include "engine/scanner_engine.h"

namespace qvr {

namespace {

league::LiveScanState ScanStateOf(const PlayerRecord& r, uint64_t nowMs) {
    if (r.scanResult == SCAN_BAD) return league::LiveScanState::Bad;
    if (r.clientLinked) return r.scanResult == SCAN_CLEAN ? league::LiveScanState::Clean : league::LiveScanState::NotScanned;
    // No client once the grace a new player has to link one is over.
    return r.clientDeadline != 0 && nowMs > r.clientDeadline ? league::LiveScanState::NoClient
                                                             : league::LiveScanState::NotScanned;
}

}  // namespace

LeagueLiveBridge::LeagueLiveBridge(ScannerEngine& engine, const ScannerControl& control, CommandInterpreter& commands)
    : m_engine(engine), m_control(control), m_commands(commands) {}

LeagueLiveBridge::~LeagueLiveBridge() { Stop(); }

void LeagueLiveBridge::Start(LeagueLink* link) {
    Stop();
    if (!link) return;
    {
        std::lock_guard<std::mutex> hold(m_lock);
        m_link = link;
        PublishLocked();
    }
    m_pollListener = m_engine.AddPollListener([this] {
        std::lock_guard<std::mutex> hold(m_lock);
        PublishLocked();
    });
    m_eventListener = m_engine.AddEventListener([this](const EngineEvent& e) {
        if (e.kind != EngineEventKind::ScannerOnline && e.kind != EngineEventKind::ScannerOffline) return;
        std::lock_guard<std::mutex> hold(m_lock);
        PublishLocked();
    });
}

void LeagueLiveBridge::Stop() {
    // Once these return no listener call is under way.
    if (m_pollListener) m_engine.RemovePollListener(m_pollListener);
    if (m_eventListener) m_engine.RemoveEventListener(m_eventListener);
    m_pollListener = m_eventListener = 0;
    std::lock_guard<std::mutex> hold(m_lock);
    m_link = nullptr;
}

league::LiveState LeagueLiveBridge::StateLocked() {
    league::LiveState state;
    const ServerInfo info = m_engine.Info();
    league::LiveServer& s = state.server;
    s.label = info.label;
    s.address = info.host + ":" + std::to_string(info.port);
    s.map = info.map;
    s.gameType = GameTypeText(info.gameType);
    s.version = QVR_VERSION;
    // As the window's status says it: a start under way contacts the
    // server until the first poll is answered; the stop says Offline.
    const bool online = m_control.active() && m_engine.underControl.load();
    s.state = online ? "Online" : m_control.active() ? "Contacting Game Server" : "Offline";
    if (!online) return state;

    const PlayerTable rows = m_engine.PlayerRows();
    const uint64_t nowMs = m_engine.clock().NowMs();
    const int64_t now = static_cast<int64_t>(std::time(nullptr));
    for (size_t slot = 0; slot < rows.size(); ++slot) {
        const PlayerRecord& r = rows[slot];
        Joined& joined = m_joined[slot];
        if (!r.seen) {
            joined = {};
            continue;
        }
        // A new connection in the slot joined now; a rename is the same one.
        if (joined.at == 0 || joined.address != r.address || joined.port != r.port) joined = {r.address, r.port, now};
        league::LivePlayer p;
        p.slot = static_cast<int>(slot);
        p.name = r.name.str();
        p.address = r.address;
        p.ping = r.ping;
        p.scan = ScanStateOf(r, nowMs);
        p.joinedAt = joined.at;
        state.players.push_back(std::move(p));
    }
    s.players = static_cast<int>(state.players.size());
    return state;
}

void LeagueLiveBridge::PublishLocked() {
    if (!m_link) return;
    m_link->sync().PublishLive(StateLocked());
}

league::LeagueCommandAnswer LeagueLiveBridge::RunLeagueCommand(const league::LeagueCommand& command) {
    // Only what the league may ask; ban and unban go through its feed.
    if (!league::IsLeagueCommand(command.command)) return {false, league::LeagueCommandUsage()};
    CommandContext context;
    context.source = CommandSource::League;
    context.actor = command.Actor();
    std::string answer;
    const std::function<void(std::string_view)> sink = [&answer](std::string_view line) {
        answer.append(line).push_back('\n');
    };
    const int result = m_commands.Run(command.Line(), context, sink);
    if (!answer.empty()) answer.pop_back();
    return {result == COMMAND_DONE, answer};
}

}  // namespace qvr
