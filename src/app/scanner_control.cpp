// The Start and Stop sequences (see scanner_control.h).
#include "app/scanner_control.h"

#include "engine/scanner_engine.h"
#include "eventlog/event_log.h"
#include "platform/data_protection.h"
#include "settings/settings_store.h"
#include "stores/player_database.h"

namespace qvr {

namespace {
constexpr uint64_t MARK_POLL_MS = 100;
// Attempts that fail at once (nothing to send to) are spaced by this much,
// so a start that cannot reach anything does not fill the log.
constexpr uint64_t MIN_ATTEMPT_MS = 1000;
}  // namespace

std::string ScannerStateText(const ScannerControl& control, const ScannerEngine& engine) {
    if (control.online()) {
        const int32_t players = engine.playerCount.load();
        // A silent server's player count is only what it last answered.
        const uint64_t silentMs = engine.ServerSilentMs();
        std::string text = silentMs > 0 ? "Game server silent for " + std::to_string(silentMs / 1000) + " s"
                                        : "Online, " + std::to_string(players) + (players == 1 ? " player" : " players");
        if (const uint16_t blocked = engine.clientLinkBlockedPort.load(); blocked != 0)
            text += ", client link not listening (port " + std::to_string(blocked) + " in use)";
        return text;
    }
    return control.active() ? "Contacting Game Server" : "Offline";
}

ScannerControl::ScannerControl(ScannerEngine& engine, SettingsStore& settings, ControlHost& host)
    : m_engine(engine), m_settings(settings), m_host(host) {}

int ScannerControl::StartScanner() {
    Clock& clock = m_engine.clock();
    for (;;) {
        {
            std::lock_guard<std::mutex> guard(m_sequenceLock);
            if (m_closing) return START_STOPPED;
            if (!m_stopping.load()) {
                if (m_online.load() || m_starting.load()) return START_IGNORED;
                m_starting = true;
                m_active = true;
                m_online = false;
                break;
            }
        }
        clock.SleepMs(MARK_POLL_MS);
    }
    auto giveUp = [this](int code) {
        std::lock_guard<std::mutex> guard(m_sequenceLock);
        if (code == START_NO_PASSWORD) m_active = false;
        m_starting = false;
        return code;
    };

    bool remember = m_settings.ReadNumber("REMEMBERRCON") != 0;
    std::string password = m_settings.ReadRconPassword();
    // The console keeps its own copy; this one is cleared on every way out.
    struct Wipe {
        std::string& text;
        ~Wipe() { platform::WipeText(&text); }
    } wipe{password};
    if (!remember || password.empty()) {
        password.clear();
        remember = false;
        if (m_host.PromptPassword(password, remember) < 0) return giveUp(START_NO_PASSWORD);
    }

    auto attempt = [&] {
        uint64_t began = clock.NowMs();
        int r = m_engine.TakeControl(m_engine.serverAddress.load(), m_engine.serverPort.load(), password);
        if (r == -1) {
            uint64_t spent = clock.NowMs() - began;
            if (spent < MIN_ATTEMPT_MS) clock.SleepMs(MIN_ATTEMPT_MS - spent);
        }
        return r;
    };
    int result = attempt();
    while (result != 0) {
        if (!m_active.load()) return giveUp(START_STOPPED);
        if (result == -2) {
            if (m_host.PromptPassword(password, remember) < 0) return giveUp(START_NO_PASSWORD);
            if (!m_active.load()) return giveUp(START_STOPPED);
        }
        result = attempt();
    }
    {
        std::lock_guard<std::mutex> guard(m_sequenceLock);
        if (!m_active.load()) {
            // A stop came during the successful attempt; it ends the workers.
            m_starting = false;
            return START_STOPPED;
        }
        m_onlineSince = clock.NowMs();
        m_online = true;
    }

    m_host.StartRefreshWorkers();
    m_host.SetStatusText("Online");
    // Remembering is a convenience of the next start: a write that fails
    // leaves the password to be asked again, and the settings store logs
    // nothing secret either way.
    if (remember) {
        (void)m_settings.WriteRconPassword(password);
        (void)m_settings.WriteSetting("REMEMBERRCON", "1");
    } else {
        (void)m_settings.WriteRconPassword("");
        (void)m_settings.WriteSetting("REMEMBERRCON", "0");
    }
    m_engine.LogToFile("Scanner Connected to %s:%d", m_engine.ServerHost().c_str(), m_engine.serverPort.load());
    m_engine.LogToFile("Scanner Started");
    m_host.EnablePlayerList(true);
    m_starting = false;
    return START_ONLINE;
}

int ScannerControl::StopScanner(bool forExit) {
    {
        std::lock_guard<std::mutex> guard(m_sequenceLock);
        if (forExit) m_closing = true;
        // With forExit, m_closing stays set even on this return, so later starts are refused.
        if (m_stopping.load() || (!m_active.load() && !m_starting.load())) return 1;
        m_stopping = true;
        m_online = false;
        m_active = false;
    }
    Clock& clock = m_engine.clock();
    // Comes after m_active is cleared, so a start woken from its prompt finds the stop and gives
    // up; otherwise the wait below could last as long as the prompt.
    m_host.CancelPrompt();
    while (m_starting.load()) clock.SleepMs(MARK_POLL_MS);
    while (!m_host.PanelWorkerEnded()) clock.SleepMs(MARK_POLL_MS);
    // The workers end first: the offline line is the last thing the server
    // hears, never followed by a broadcast, warning or kick of a cycle
    // that was still under way.
    m_engine.StopWorkers();
    m_engine.AnnounceOffline();
    if (forExit) m_exitStopDone = true;
    // A failed write is logged by the database and the file left as it was; the stop goes on.
    (void)m_engine.playerDatabase().Save();
    // Held until the save is done, which keeps a new start from overlapping the teardown.
    m_stopping = false;
    return 0;
}

}  // namespace qvr
