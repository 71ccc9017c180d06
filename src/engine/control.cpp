// Taking and releasing control of the game server: the announcement that
// proves the console password, the first poll, the start of the control
// workers, the offline announcement and the end of every engine worker.
#include "common/text.h"
#include "common/version.h"
#include "engine/scanner_engine.h"
#include "engine/status_parser.h"
#include "settings/settings_store.h"

namespace qvr {

namespace {
constexpr size_t ANNOUNCE_BUFFER_SIZE = 4000;
constexpr uint64_t STOP_WAIT_MS = 500;
}  // namespace

int ScannerEngine::TakeControl(uint32_t address, int32_t port, const std::string& password) {
    // A start after a stop: the workers may run again, and the rotator comes
    // back if it had ended.
    running = true;
    StartRotatorWorker();

    {
        std::lock_guard<std::mutex> guard(playerTableLock);
        for (PlayerRecord& r : players) {
            r.seen = false;
            r.inUse = false;
        }
    }
    firstPollDone = false;

    int targetSet = m_rcon.SetTarget(address, port, password);
    if (m_services.settings) m_rcon.SetSpacing(m_services.settings->ReadRconSpacingMs());
    Log("Contacting Game Server....");
    // The table is empty and the server not yet under control: hosts that
    // show the table show a start under way.
    m_polls.Notify({});
    if (targetSet != 0) {
        // A port no server can have: the previous target must not be used.
        Log("Server Not Responding!!");
        return -1;
    }

    char buf[ANNOUNCE_BUFFER_SIZE];
    CopyText(buf, sizeof buf, "Say  **QVR Server " QVR_VERSION " - Starting Up..");
    int n = m_rcon.SendCommand(announceSocket, buf, sizeof buf);
    if (n < 0) {
        Log("Server Not Responding!!");
        return -1;
    }
    // Servers answer in the long or the short reply form; the text is read
    // after whichever prefix the reply has. Only its first line is the
    // verdict on the password, whatever follows it.
    std::string_view text = ReplyText(std::string_view(buf, TextLength(buf, sizeof buf)));
    text = text.substr(0, text.find('\n'));
    if (EqualsNoCase(text, "bad rconpassword.")) {
        Log("RCON Password Incorrect");
        LogToFile("RCON Password Incorrect Entered");
        return -2;
    }

    m_lastAnswerMs = m_clock->NowMs();  // the server has just answered
    m_pollUnanswered = false;
    underControl = true;
    cleanAnnounced = false;
    int polled = PollStatus();
    if (polled != 0) return polled;

    Log("Password ************* OK!.");
    Log("Game Server now under scanner control.");
    LoadRotation();

    if (ClientLinkStarter* link = clientLinkStarter()) {
        if (link->StartClientLink(*this) != 0) Log("The client link could not be started");
    }
    bool expected = false;
    // Set before the thread runs, so a second TakeControl never makes a second
    // enforcement worker; EnforcementLoop clears it when it ends.
    if (enforcementActive.compare_exchange_strong(expected, true)) StartWorker([this] { EnforcementLoop(); });
    expected = false;
    // The first announcement is due a whole period after control was taken.
    const uint64_t firstDue = m_clock->NowMs() + ANNOUNCE_PERIOD_MS;
    if (announcerActive.compare_exchange_strong(expected, true))
        StartWorker([this, firstDue] { AnnouncerLoop(firstDue); });
    m_onlineAnnounced = true;
    Notify(EngineEventKind::ScannerOnline);
    return 0;
}

void ScannerEngine::AnnouncerLoop(uint64_t due) {
    while (running.load() && underControl.load()) {
        if (m_clock->NowMs() > due) {
            due = m_clock->NowMs() + ANNOUNCE_PERIOD_MS;
            // One lost announcement is made good by the next.
            (void)m_rcon.Say(ANNOUNCEMENT);
        }
        m_clock->SleepMs(1000);
    }
    announcerActive = false;
}

void ScannerEngine::AnnounceOffline() {
    Log("Scanner Offline");
    LogToFile("Scanner was taken Offline");
    // The stop goes on whether the server heard it or not.
    (void)m_rcon.Say("QVR Scanner " QVR_VERSION " - Offline");
    underControl = false;
    if (m_onlineAnnounced.exchange(false)) Notify(EngineEventKind::ScannerOffline);
}

void ScannerEngine::StopWorkers() {
    running = false;
    while (rotatorActive.load()) m_clock->SleepMs(STOP_WAIT_MS);
    while (enforcementActive.load()) m_clock->SleepMs(STOP_WAIT_MS);
    while (announcerActive.load()) m_clock->SleepMs(STOP_WAIT_MS);
    while (clientWorkerCount.load() > 0) m_clock->SleepMs(STOP_WAIT_MS);
    // The listener ends within about a second of `running` being cleared;
    // waiting for it lets a later start listen on the port again.
    while (listenerActive.load()) m_clock->SleepMs(STOP_WAIT_MS);
}

}  // namespace qvr
