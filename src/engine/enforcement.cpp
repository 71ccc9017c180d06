// The enforcement worker: polls the status about once a second, keeps the
// server banner, says the per-player warnings, carries out pending kicks,
// counts clean, bad and unscanned players and broadcasts the server's state.
//
// DESIGN. One worker per engine (TakeControl starts it; it ends soon after
// `running` is cleared). It walks the player table under playerTableLock, but
// every console command, on-screen line and other callback of a step happens
// with the lock released; when the lock is taken again the step goes on only
// if the record still holds the same connection (address and port), since
// the poll or the client link may have freed or retaken it meanwhile. Its time
// marks are its own; every wait and deadline runs on the engine's clock. A
// kick the server answered is raised as PlayerKicked (with the lock released);
// every HISTORY_SAVE_MS the player database is written by a short worker.
#include <cstdio>
#include <string>

#include "common/sanitise.h"
#include "engine/scanner_engine.h"
#include "settings/settings_store.h"
#include "stores/player_database.h"

namespace qvr {

// The engine's own work loops reach its console channel through this friend.
struct EngineConsole {
    static RconChannel& Of(ScannerEngine& e) { return e.m_rcon; }
};

namespace {

constexpr uint64_t POLL_INTERVAL_MS = 950;
constexpr uint64_t BANNER_INTERVAL_MS = 60000;
constexpr uint64_t NOT_CLEAN_INTERVAL_MS = 60000;
constexpr uint64_t COUNTS_INTERVAL_MS = 60000;
constexpr uint64_t NO_CLIENT_KICK_DELAY_MS = 4000;
constexpr uint64_t CYCLE_SLEEP_MS = 100;
constexpr int32_t PING_POSTPONES_WARNING = 999;

using TableLock = std::unique_lock<std::mutex>;

// The enforcement steps' way to the engine's console channel.
RconChannel& Console(ScannerEngine& e) { return EngineConsole::Of(e); }

// Identifies the connection a record holds, to tell after a released lock
// whether the record still belongs to the same player.
struct Connection {
    uint32_t address;
    int32_t port;
    bool Holds(const PlayerRecord& r) const { return r.inUse && r.address == address && r.port == port; }
};

// The server address read as the banner shows it: the four parts of the
// dotted address as the bytes of a number, least significant first.
uint32_t BannerNumber(uint32_t addressNetworkOrder) {
    const auto* b = reinterpret_cast<const unsigned char*>(&addressNetworkOrder);
    return uint32_t{b[0]} | uint32_t{b[1]} << 8 | uint32_t{b[2]} << 16 | uint32_t{b[3]} << 24;
}

// What a pending kick is for. A failed check with no check noted (its report
// still under way) counts as the file check's.
KickCause CauseOf(const PlayerRecord& r) {
    switch (r.kickReason) {
        case KICK_BANNED: return KickCause::Banned;
        case KICK_FAILED_CHECK:
            return (r.failedChecks & FAILED_FILE_CHECK) || !(r.failedChecks & FAILED_SETTINGS_CHECK)
                       ? KickCause::InvalidFiles
                       : KickCause::ForbiddenSettings;
        default: return r.operatorKick ? KickCause::Operator : KickCause::NoClient;
    }
}

// Invalid-files step: says the warning; it is said again next cycle until a
// say gets a reply. False when the record changed hands meanwhile.
bool InvalidFilesStep(ScannerEngine& e, PlayerRecord& r, TableLock& lock) {
    if (!r.invalidFilesWarning) return true;
    Connection c{r.address, r.port};
    std::string text = "QVRII - **Warning " + SanitiseForConsole(r.name.view()) +
                       " has files/pathes that are not valid on this server. Player is not clean!";
    lock.unlock();
    int said = Console(e).Say(text);
    lock.lock();
    if (!c.Holds(r)) return false;
    if (said > 0) r.invalidFilesWarning = false;
    return true;
}

// Kick step: carries out a kick that is due. A kick without reply keeps its
// marks and is tried again next cycle. False when the record changed hands.
bool KickStep(ScannerEngine& e, PlayerRecord& r, int slot, TableLock& lock) {
    // A failed check that no longer applies (the player was found clean
    // again) withdraws its kick.
    if (r.kickReason == KICK_FAILED_CHECK && r.scanResult != SCAN_BAD) {
        r.kickReason = KICK_NONE;
        r.kickDue = DUE_NONE;
        return true;
    }
    if (r.kickReason == KICK_NONE || !DeadlinePassed(r.kickDue, e.clock().NowMs())) return true;

    const int32_t reason = r.kickReason;
    const std::string name = r.name.str();
    const KickCause cause = CauseOf(r);
    Connection c{r.address, r.port};
    lock.unlock();
    e.Log("Trying to kick %s", name.c_str());
    int kicked = Console(e).KickSlot(slot);
    if (kicked > 0) {
        if (reason == KICK_BANNED) {
            e.Log("%s has been kicked as he/she is banned from this server", name.c_str());
        } else if (reason == KICK_FAILED_CHECK) {
            // The kick went through; a lost notice of it is not said again.
            (void)Console(e).Say("User " + SanitiseForConsole(name) + " was kicked for failing to follow league rules");
        }
        e.NotifyKick(slot, name, c.address, c.port, cause);
    }
    lock.lock();
    if (!c.Holds(r)) return false;
    if (kicked > 0) {
        r.kickDue = DUE_NONE;
        r.kickReason = KICK_NONE;
        r.operatorKick = false;
        if (reason == KICK_NO_CLIENT) r.clientDeadline = 0;
    }
    return true;
}

// No-client step: warns a player without a linked client 8 s after it was
// first seen (while its ping shows 999 the warning keeps moving back) and
// schedules its kick 4 s later. True when the warning was said.
bool NoClientStep(ScannerEngine& e, PlayerRecord& r, TableLock& lock) {
    if (r.clientLinked || !e.noClientKick.load() || (r.noClientWarned && r.kickReason == KICK_NO_CLIENT)) return false;
    uint64_t now = e.clock().NowMs();
    if (r.clientDeadline == 0 || r.ping == PING_POSTPONES_WARNING) r.clientDeadline = now + CLIENT_GRACE_MS;
    if (!DeadlinePassed(r.clientDeadline, now)) return false;

    const std::string name = r.name.str();
    Connection c{r.address, r.port};
    lock.unlock();
    std::string url = e.settings() ? e.settings()->ReadSetting("CLIENTURL") : std::string();
    // The warning is said once; the kick follows whether it was heard or not.
    (void)Console(e).Say("User " + SanitiseForConsole(name) +
                       " will be kicked for not running the qvr client. Please Download from " +
                       SanitiseForConsole(url));
    e.Log("%s is not running the client!", name.c_str());
    lock.lock();
    if (c.Holds(r)) {
        r.kickReason = KICK_NO_CLIENT;
        r.kickDue = e.clock().NowMs() + NO_CLIENT_KICK_DELAY_MS;
        r.noClientWarned = true;
    }
    return true;
}

}  // namespace

void ScannerEngine::NotifyKick(int slot, const std::string& name, uint32_t address, int32_t port, KickCause cause) {
    EngineEvent event;
    event.kind = EngineEventKind::PlayerKicked;
    event.slot = slot;
    event.name = name;
    event.address = address;
    event.port = port;
    event.kickCause = cause;
    PostPlayerEvent(std::move(event));
    m_events.Deliver();
}

void ScannerEngine::EnforcementLoop() {
    uint64_t lastPoll = 0, lastBanner = 0, lastNotClean = 0, nextCounts = 0;
    uint64_t lastHistorySave = m_clock->NowMs();
    bool statusUnreadable = false;
    cleanCount = 0;
    badCount = 0;
    unscannedCount = 0;
    if (!running.load()) {
        enforcementActive = false;
        return;
    }
    enforcementActive = true;

    for (;;) {
        ReportProgress(WorkLoop::Enforcement);
        bool cycleUsable = true;
        if (m_clock->NowMs() - lastPoll > POLL_INTERVAL_MS) {
            if (PollStatus() != 0) {
                // The worker stays: the next cycle polls again. The rest of
                // this cycle would act on an empty table, so it is skipped.
                if (!statusUnreadable) Log("The server's status could not be read");
                statusUnreadable = true;
                cycleUsable = false;
            } else {
                statusUnreadable = false;
                lastPoll = m_clock->NowMs();
            }
        }

        if (cycleUsable) {
            if (m_clock->NowMs() - lastBanner > BANNER_INTERVAL_MS) {
                char* buf = infoBuffer.data();
                std::snprintf(buf, infoBuffer.size(), "set sv_pure \"Powered By QVR Scanner @ %s - %u\"",
                              SanitiseForConsole(ScannerAddress()).c_str(), BannerNumber(serverAddress.load()));
                // The banner is set again at its next turn.
                (void)m_rcon.SendCommand(infoSocket, buf, infoBuffer.size());
                lastBanner = m_clock->NowMs();
            }

            {
                TableLock lock(playerTableLock);
                for (int slot = 0; slot < MAX_PLAYERS; ++slot) {
                    PlayerRecord& r = players[static_cast<size_t>(slot)];
                    if (!r.seen) continue;
                    if (!InvalidFilesStep(*this, r, lock)) continue;
                    if (!KickStep(*this, r, slot, lock)) continue;
                    if (r.seen && NoClientStep(*this, r, lock)) break;
                    // A cycle with many kicks is long, but each step is one
                    // console exchange at most: progress all the same.
                    MarkProgress(WorkLoop::Enforcement);
                }
            }

            int32_t listed, clean = 0, bad = 0, unscanned;
            bool allClean = true;
            {
                std::lock_guard<std::mutex> guard(playerTableLock);
                for (const PlayerRecord& r : players) {
                    if (!r.seen) continue;
                    if (r.clientLinked && r.scanResult == SCAN_CLEAN) ++clean;
                    if (r.clientLinked && r.scanResult == SCAN_BAD) ++bad;
                    if (!r.foundClean) allClean = false;
                }
                listed = playerCount.load();
                unscanned = listed - clean - bad;
                cleanCount = clean;
                badCount = bad;
                unscannedCount = unscanned;
            }

            uint64_t now = m_clock->NowMs();
            if (listed == clean) {
                if (!cleanAnnounced.load() && allClean) {
                    // A lost line is not said again: the next change of the counts says more.
                    (void)m_rcon.Say("QVR II - Server is now clean.");
                    cleanAnnounced = true;
                }
            } else if (cleanAnnounced.load() || now - lastNotClean > NOT_CLEAN_INTERVAL_MS) {
                // Said again every NOT_CLEAN_INTERVAL_MS while it holds.
                (void)m_rcon.Say("QVR II - Not all players on server are clean.");
                cleanAnnounced = false;
                lastNotClean = now;
            }
            now = m_clock->NowMs();
            if (now > nextCounts) {
                char text[128];
                std::snprintf(text, sizeof text, "QVR II - Players %d, Clean %d, Bad %d, Unscanned %d", listed, clean,
                              bad, unscanned);
                // The counts are said again every COUNTS_INTERVAL_MS.
                (void)m_rcon.Say(text);
                nextCounts = now + COUNTS_INTERVAL_MS;
            }
        }

        if (m_clock->NowMs() - lastHistorySave > HISTORY_SAVE_MS) {
            // On a worker of its own: the cycle never waits for the disk.
            // The database logs a failed write and tries again at the next save.
            StartWorker([this] { (void)m_playerDatabase->SaveIfChanged(); });
            lastHistorySave = m_clock->NowMs();
        }

        if (!running.load()) break;
        m_clock->SleepMs(CYCLE_SLEEP_MS);
        if (!running.load()) break;
    }
    enforcementActive = false;
}

}  // namespace qvr
