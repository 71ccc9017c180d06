// The parts both programs build around the engine (see scanner_host.h).
#include "app/scanner_host.h"

#include <mutex>

#include "engine/scanner_engine.h"
#include "eventlog/event_log.h"
#include "settings/settings_store.h"

namespace qvr {

ScannerHost::ScannerHost(std::unique_ptr<ScannerEngine> engine, SettingsStore& settings, EventLog& log,
                         ControlHost& window)
    : m_settings(settings), m_log(log), m_engine(std::move(engine)) {
    m_control = std::make_unique<ScannerControl>(*m_engine, settings, window);
    m_commands = std::make_unique<CommandInterpreter>(*m_engine, *m_control);
    AddFollowedLeagueCommands(
        *m_commands, [this](const std::function<void(LeagueLink*)>& use) { UseLeague(use); }, &m_settings,
        m_engine.get());
    m_liveBridge = std::make_unique<LeagueLiveBridge>(*m_engine, *m_control, *m_commands);
    m_notices = std::make_unique<EngineNotices>(*m_engine, log);
}

// The notices go first, then the league, while the engine is still there;
// nothing is published to a league that is going.
ScannerHost::~ScannerHost() { m_liveBridge->Stop(); }

void ScannerHost::UseLeague(const std::function<void(LeagueLink*)>& use) const {
    std::shared_lock<std::shared_mutex> hold(m_leagueLock);
    use(m_league.get());
}

std::optional<league::LeagueStatus> ScannerHost::LeagueState() const {
    std::optional<league::LeagueStatus> state;
    UseLeague([&state](LeagueLink* link) {
        if (link) state = link->Status();
    });
    return state;
}

void ScannerHost::ApplyLeagueSettings() {
    if (m_league && m_league->Follows(m_settings)) return;
    // A stored LEAGUEDB that was refused has been logged once; asking again
    // without changing it says nothing more.
    const std::string stored = m_settings.ReadSetting("LEAGUEDB");
    if (!m_league && !m_refusedLeague.empty() && stored == m_refusedLeague) return;
    m_liveBridge->Stop();
    std::unique_ptr<LeagueLink> old;
    {
        std::unique_lock<std::shared_mutex> hold(m_leagueLock);
        old = std::move(m_league);
    }
    // The old league's worker ends before the next one starts on the same files.
    old.reset();
    // The bridge runs the league's commands from the first connection on.
    std::unique_ptr<LeagueLink> next = LeagueLink::Open(*m_engine, m_settings, m_log, m_liveBridge.get());
    m_refusedLeague = next ? std::string() : stored;
    m_liveBridge->Start(next.get());
    std::unique_lock<std::shared_mutex> hold(m_leagueLock);
    m_league = std::move(next);
}

void ScannerHost::ApplyNoticeSettings() { m_notices->ApplySettings(m_settings); }

}  // namespace qvr
