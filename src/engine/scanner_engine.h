// ScannerEngine: the one object through which the system controls a game
// server. It holds the connection parameters, what the polls learned about the
// server, the 64-slot player table, the counters the window shows, the
// rotation list, the worker marks, the console channel and the stores.
//
// DESIGN. Threads: the rotator worker (started by StartWorkers, lives until
// StopWorkers), the enforcement worker, the announcer and the client listener
// (started by TakeControl), one client worker per connected client, and the host's own
// threads (window, start and stop workers, refresh workers).
// Locks, outermost first:
//   playerTableLock  - the player table and the counters marked below;
//   "BannedDBSema"   - the banned-player and offender lists (inside the stores);
//   "RCONSema"       - one password-carrying console command (inside RconChannel);
//   "LogSession"     - the event log, always innermost.
// The rotation lock "RotSema" guards the rotation fields and is held with no
// other lock. No console exchange is made while playerTableLock or the
// rotation lock is held. Counters and marks read without a lock by other
// threads are atomics; the server-information texts are guarded by infoLock.
//
// Events (engine_events.h) are queued under the lock of the change and handed
// to the listeners with every lock released. The engine keeps its own local
// history: each join counts a visit in the player database (in memory, under
// playerTableLock; written at each stop and, from the enforcement loop, every
// HISTORY_SAVE_MS by a short worker of its own), and each failed client check
// is recorded in the offender list (written at once, with no lock held).
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <functional>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_set>
#include <vector>

#include "common/clock.h"
#include "common/listeners.h"
#include "common/text.h"
#include "common/version.h"
#include "engine/engine_events.h"
#include "engine/player_record.h"
#include "engine/rcon_channel.h"
#include "platform/desktop.h"
#include "platform/printf_format.h"
#include "platform/socket.h"

namespace qvr {

class EventLog;
class SettingsStore;
class BannedPlayerStore;
class OffenderStore;
class PlayerDatabase;
class GameDataDatabase;
class OperatorActions;
class ScannerEngine;

// Starts the client-link listener for an engine that has just taken control.
// The client link implements it and the host wires it in, so the engine never
// depends on the client link.
class ClientLinkStarter {
public:
    virtual ~ClientLinkStarter() = default;
    // Starts the listener worker; returns 0 or a negative code.
    virtual int StartClientLink(ScannerEngine& engine) = 0;
};

// The engine's work loops report each of their turns here, so that a host can
// tell an engine that works from one that hangs (the service watchdog): see
// ScannerEngine::LastProgressMs. Called on the loops' own threads with no
// engine lock held; must return at once.
enum class WorkLoop { Enforcement = 0, Rotator = 1 };
class WorkProgress {
public:
    virtual ~WorkProgress() = default;
    virtual void Progress(WorkLoop loop) = 0;
};

// What the engine is given by its host. Every pointer must outlive the engine;
// null members fall back to harmless defaults (system clocks, no alerts,
// no desktop, no settings).
struct EngineServices {
    EventLog* log = nullptr;
    SettingsStore* settings = nullptr;
    Clock* clock = nullptr;          // deadlines and long waits; SystemClock when null
    WallClock* wallClock = nullptr;  // ban times and daily counters; the system's when null
    platform::Alerts* alerts = nullptr;
    platform::Desktop* desktop = nullptr;
    ClientLinkStarter* clientLink = nullptr;
    // Folder that holds DB/, Database/, screenshots/ and snapshots/; empty
    // means the working directory.
    std::string dataRoot;
};

// The names the window's server panel shows: the game type ("" for 0,
// "Free For All", "Team Deathmatch", "Roundbased", "Objective", "Unknown (N)"
// otherwise) and the edition ("Mohaa", "Spearhead", "Breakthrough"; empty for
// any other value).
std::string GameTypeText(int32_t gameType);
std::string EditionText(int32_t edition);

// How often the player database is written while the scanner is online.
constexpr uint64_t HISTORY_SAVE_MS = 300000;

constexpr int MAX_ROTATION = 50;
constexpr size_t ROTATION_TEXT_MAX = 255;
constexpr size_t STATUS_BUFFER_SIZE = 12000;
constexpr size_t INFO_BUFFER_SIZE = 10000;

// The counters the window's panel and the status answer show, read at one
// moment.
struct EngineCounters {
    int32_t players = 0;
    int32_t playersToday = 0;
    int32_t playersTotal = 0;
    int32_t cheatersToday = 0;
    int32_t cheatersTotal = 0;
    int32_t clean = 0;
    int32_t bad = 0;
    int32_t unscanned = 0;
};

// What is known of the game server: its connection and what the polls and the
// information query found.
struct ServerInfo {
    std::string label;
    std::string host;
    int32_t port = 0;
    std::string map;
    std::string mod;
    int32_t gameType = 0;
    int32_t edition = 0;
};

using PlayerTable = std::array<PlayerRecord, MAX_PLAYERS>;

// The fixed announcement, said every ANNOUNCE_PERIOD_MS while the server is
// under control.
inline constexpr char ANNOUNCEMENT[] = "<<-- QVR Scanner V" QVR_VERSION " -->>";
constexpr uint64_t ANNOUNCE_PERIOD_MS = 280000;

// The player table, held under the engine's table lock for as long as the
// lease lives (one per thread at a time; not taken again while held): the
// client link's way to the records of its sessions. A lease is never held
// across a send, a receive or a console exchange, and no other engine lock is
// taken while it is held but the stores' and the event log's.
class PlayerTableLease {
public:
    PlayerTableLease(PlayerTableLease&&) = default;
    // False when a TryLeaseTable gave up: the table must not be touched.
    bool held() const { return m_lock.owns_lock(); }
    PlayerRecord& operator[](int slot) { return (*m_players)[static_cast<size_t>(slot)]; }
    PlayerTable::iterator begin() { return m_players->begin(); }
    PlayerTable::iterator end() { return m_players->end(); }

private:
    friend class ScannerEngine;
    PlayerTableLease(PlayerTable& players, std::unique_lock<std::mutex> lock)
        : m_players(&players), m_lock(std::move(lock)) {}
    PlayerTable* m_players;
    std::unique_lock<std::mutex> m_lock;
};

class ScannerEngine {
public:
    explicit ScannerEngine(const EngineServices& services);
    // Waits for the workers (as StopWorkers does), then saves and frees the
    // offender store, the banned-player store and the player database.
    ~ScannerEngine();
    ScannerEngine(const ScannerEngine&) = delete;
    ScannerEngine& operator=(const ScannerEngine&) = delete;

    // ---- life of the workers --------------------------------------------
    // Sets running, empties the rotation, starts the rotator worker and opens
    // the status socket.
    void StartWorkers();
    // The log target of the engine's on-screen lines.
    void SetLogTarget(EventLog* log);
    // Where the work loops report their progress (null: nowhere). Set before
    // StartWorkers; the target must outlive the engine's workers.
    void SetWorkProgress(WorkProgress* progress) { m_progress = progress; }
    // MonotonicMs() of the loop's latest sign of progress (0: none yet): the
    // enforcement worker marks each cycle and each player step, which is one
    // console exchange at most; the rotator each of its 100 ms checks.
    uint64_t LastProgressMs(WorkLoop loop) const { return m_progressMs[static_cast<size_t>(loop)].load(); }
    // Reads NOCLIENTKICK; noClientKick = value is non-zero.
    void LoadNoClientKick();
    // Starts the rotator worker unless it runs already (a start after a stop
    // brings it back).
    void StartRotatorWorker();
    // Runs fn on a thread the engine owns. Workers end by themselves once
    // running is cleared; the destructor joins every such thread, so no worker
    // outlives the engine.
    void StartWorker(std::function<void()> fn);

    // ---- control (taking and releasing the server) -----------------------
    // Announces the scanner with the password, makes the first poll, loads the
    // rotation and starts the enforcement worker and the client listener.
    // 0 on success, -1 no answer, -2 wrong password.
    [[nodiscard]] int TakeControl(uint32_t serverAddress, int32_t serverPort, const std::string& password);
    void AnnounceOffline();
    // Clears running and waits until the rotator, the enforcement worker, the
    // listener and every client worker have ended.
    void StopWorkers();

    // ---- snapshots for the hosts ------------------------------------------
    // A copy of the player table, taken under playerTableLock (a host reads
    // its rows without holding any engine lock).
    PlayerTable PlayerRows() const;
    EngineCounters Counters() const;
    ServerInfo Info() const;

    // ---- the client link's session updates ---------------------------------
    // The table under its lock, waiting as long as it takes.
    PlayerTableLease LeaseTable();
    // The table under its lock when it can be had within `ms` milliseconds;
    // otherwise a lease that is not held().
    PlayerTableLease TryLeaseTable(int ms);

    // ---- polling, enforcement, rotation ----------------------------------
    [[nodiscard]] int PollStatus();
    void QueryServerInfo();
    void LoadRotation();
    void EnforcementLoop();
    void RotatorLoop();
    // Says ANNOUNCEMENT at `due` and every ANNOUNCE_PERIOD_MS after it while
    // the server is under control and the workers run; started by TakeControl.
    void AnnouncerLoop(uint64_t due);

    // ---- operator's requests ---------------------------------------------
    // Each finds the first seen record with exactly this name and address and
    // marks it; does nothing when none matches. Always 0.
    int ScheduleKick(uint32_t address, const std::string& name, uint64_t due);
    // The kick that follows an operator's ban: marks the record as the poll
    // marks a banned player, due at once, so the enforcement worker kicks it
    // by client number (a name on the console could match another player).
    int ScheduleBannedKick(uint32_t address, const std::string& name);
    int RequestKill(uint32_t address, const std::string& name);
    int RequestScreenshot(uint32_t address, const std::string& name);

    // ---- events and history ----------------------------------------------
    // Event listeners (see engine_events.h). AddEventListener returns the
    // listener's id; once RemoveEventListener returns, that listener is not
    // called again (it may wait for a call under way on another thread, so
    // call it holding no lock a listener takes). A listener that is not
    // removed must outlive the engine: workers ending in its destructor may
    // still raise events.
    int AddEventListener(EngineListener listener) { return m_events.Add(std::move(listener)); }
    void RemoveEventListener(int id) { m_events.Remove(id); }
    // Poll listeners: called at the end of every status poll (answered or
    // not), once its changes of the player table are made, and as each
    // attempt of TakeControl begins to contact the server (the table
    // emptied), on that thread with no engine lock held, so a host can take
    // its snapshot of the table then (PlayerRows, Counters, Info). The rules
    // of event listeners hold: quick, no waiting; removal as for
    // RemoveEventListener.
    int AddPollListener(std::function<void()> listener) {
        return m_polls.Add([fn = std::move(listener)](const PollEnded&) { fn(); });
    }
    void RemovePollListener(int id) { m_polls.Remove(id); }
    // The client link's report of a failed check of the player it holds in
    // `slot` (matched by address and port): notes what the player failed for
    // the kick, records the offender with the file or setting names, and
    // raises CheatFound. Call it holding no lock.
    // A whole JPEG screenshot from the client in `slot`, saved: told to the
    // event listeners (ScreenshotReceived).
    void ReportScreenshot(int slot, uint32_t address, std::string_view name, std::vector<uint8_t> image);
    void ReportCheat(int slot, uint32_t address, int32_t port, std::string_view name, CheatKind cheat,
                     std::vector<std::string> names);
    // The enforcement's report of a kick the server answered; no lock held.
    void NotifyKick(int slot, const std::string& name, uint32_t address, int32_t port, KickCause cause);
    // Start-up: reads the offender list and the player database back, and
    // sets playersTotal to the number of players the database knows.
    void LoadHistory();

    // ---- access for hosts and the client link ----------------------------
    Clock& clock() { return *m_clock; }
    SettingsStore* settings() const { return m_services.settings; }
    platform::Alerts& alerts() { return *m_alerts; }
    platform::Desktop& desktop() { return *m_desktop; }
    // dataRoot joined with a relative path ("DB", "snapshots/x.txt", ...).
    std::string DataPath(const std::string& relative) const;
    ClientLinkStarter* clientLinkStarter() const { return m_services.clientLink; }

    // Every operator's change of the players and the ban list goes through
    // these (operator_actions.h).
    OperatorActions& actions() { return *m_actions; }
    BannedPlayerStore& bannedPlayers() { return *m_bannedPlayers; }
    OffenderStore& offenders() { return *m_offenders; }
    PlayerDatabase& playerDatabase() { return *m_playerDatabase; }
    GameDataDatabase& gameData() { return *m_gameData; }
    // Says text on the server as it is (the caller makes outside text safe);
    // the engine's own lines and those of the client link. 0, or negative
    // when the server did not answer.
    int Say(std::string_view text) { return m_rcon.Say(text); }

    // Server-information texts, copied under infoLock.
    std::string ModLabel() const;
    std::string MapName() const;
    void SetModLabel(std::string_view s);
    void SetMapName(std::string_view s);

    // Connection parameters; written by the host before a start.
    std::string ServerHost() const;
    std::string ServerLabel() const;
    std::string ScannerAddress() const;
    void SetConnection(uint32_t address, int32_t port, std::string_view host, std::string_view label,
                       std::string_view scannerAddress);

    // How long the game server has been silent: the engine clock's ms since
    // the last answered status poll while the latest poll went unanswered;
    // 0 while the latest poll (or the announcement of TakeControl) was answered.
    uint64_t ServerSilentMs() const;

    // Log helpers that tolerate a missing log target. Log takes every %s
    // argument for outside text and shows its control bytes as '?'
    // (FormatOutsideText); the format's own line breaks stay.
    void Log(const char* format, ...) QVR_PRINTF_FORMAT(2, 3);
    void LogToFile(const char* format, ...) QVR_PRINTF_FORMAT(2, 3);

    // ---- fields (names as the rest of the system knows them) ---------------
    std::atomic<uint32_t> serverAddress{0};  // network byte order
    std::atomic<int32_t> serverPort{0};

    std::atomic<int32_t> pollCount{0};
    std::atomic<int32_t> gameType{0};
    std::atomic<int32_t> edition{0};  // 0 Allied Assault, 1 Spearhead, 2 Breakthrough

    // Counters: written under playerTableLock, read by the window without it.
    std::atomic<int32_t> playerCount{0};
    std::atomic<int32_t> playersToday{0};
    std::atomic<int32_t> playersTotal{0};  // players the player database knows (one entry per name)
    std::atomic<int32_t> cheatersToday{0};
    std::atomic<int32_t> cheatersTotal{0};
    std::atomic<int32_t> cleanCount{0};
    std::atomic<int32_t> badCount{0};
    std::atomic<int32_t> unscannedCount{0};
    std::atomic<bool> cleanAnnounced{false};
    // Local day (year * 10000 + month * 100 + day) that playersToday and
    // cheatersToday count; both start again from 0 when it changes. Guarded by
    // playerTableLock.
    int32_t countersDay = 0;

    // Rotation, guarded by rotationLock ("RotSema").
    std::timed_mutex& rotationLock;
    int32_t rotationIndex = 0;
    int32_t rotationCount = 0;
    std::array<FixedText<ROTATION_TEXT_MAX>, MAX_ROTATION> rotationList{};
    std::atomic<bool> rotatorEnabled{false};
    std::atomic<int32_t> rotatorDelay{120};  // seconds
    std::atomic<int32_t> rotatorRandom{0};

    std::atomic<bool> noClientKick{false};
    std::atomic<bool> enforcementActive{false};
    std::atomic<bool> rotatorActive{false};
    std::atomic<bool> announcerActive{false};
    std::atomic<bool> listenerActive{false};
    // The client-link port while it cannot be bound (another program holds
    // it) and the link keeps trying; 0 while it listens or is not started.
    std::atomic<uint16_t> clientLinkBlockedPort{0};
    std::atomic<int32_t> clientWorkerCount{0};
    std::atomic<bool> running{false};
    std::atomic<bool> firstPollDone{false};
    std::atomic<bool> underControl{false};

private:
    friend class OperatorActions;
    friend struct EngineConsole;     // the enforcement steps (enforcement.cpp)
    friend struct EngineTestAccess;  // the tests' way to the console channel and the buffers

    mutable std::mutex playerTableLock;
    std::array<PlayerRecord, MAX_PLAYERS> players{};  // guarded by playerTableLock

    // Status poll: request and reply buffer and its own socket.
    std::vector<char> statusBuffer;  // STATUS_BUFFER_SIZE bytes; used by the polling thread only
    platform::UdpSocket statusSocket;
    // Server-information query and banner.
    std::array<char, INFO_BUFFER_SIZE> infoBuffer{};  // used by the enforcement thread only
    platform::UdpSocket infoSocket;
    platform::UdpSocket announceSocket;

    RconChannel& rcon() { return m_rcon; }

    EngineServices m_services;
    Clock* m_clock;
    WallClock* m_wallClock;
    platform::Alerts* m_alerts;
    platform::Desktop* m_desktop;
    std::atomic<EventLog*> m_log{nullptr};
    std::atomic<WorkProgress*> m_progress{nullptr};
    std::array<std::atomic<uint64_t>, 2> m_progressMs{};
    // Marks progress; may be called under any lock (one atomic store).
    void MarkProgress(WorkLoop loop) { m_progressMs[static_cast<size_t>(loop)] = MonotonicMs(); }
    // Marks progress and tells the host; no engine lock may be held.
    void ReportProgress(WorkLoop loop) {
        MarkProgress(loop);
        if (WorkProgress* p = m_progress.load()) p->Progress(loop);
    }

    mutable std::mutex m_infoLock;  // guards the texts below
    FixedText<31> m_modLabel;
    FixedText<59> m_mapName;
    FixedText<19> m_serverHost;
    FixedText<99> m_serverLabel;
    FixedText<19> m_scannerAddress;

    RconChannel m_rcon;
    std::unique_ptr<OffenderStore> m_offenders;
    std::unique_ptr<BannedPlayerStore> m_bannedPlayers;
    std::unique_ptr<PlayerDatabase> m_playerDatabase;
    std::unique_ptr<GameDataDatabase> m_gameData;
    std::unique_ptr<OperatorActions> m_actions;

    ListenerList<EngineEvent> m_events;
    struct PollEnded {};
    ListenerList<PollEnded> m_polls;
    // Raises an event of the engine's own (no player): posts and delivers it.
    void Notify(EngineEventKind kind, uint64_t silentMs = 0);
    // Stamps a player's event with the time and queues it; delivered by the
    // caller once it holds no lock.
    void PostPlayerEvent(EngineEvent event);

    // The connection (address, port) each slot last counted as a join;
    // guarded by playerTableLock. A record the client link freed and the
    // same connection takes again is no new join.
    struct JoinedConnection {
        uint32_t address = 0;
        int32_t port = 0;
        bool set = false;
    };
    std::array<JoinedConnection, MAX_PLAYERS> m_joined{};
    // The names counted in playersToday on countersDay (guarded by
    // playerTableLock): a player met again the same day, after a stop and
    // start or a reconnect, is no new player of the day.
    std::unordered_set<std::string> m_namesToday;

    // Silence of the game server, as the status polls find it (the polling
    // thread only; atomics because the start worker and the enforcement
    // worker take turns).
    std::atomic<uint64_t> m_lastAnswerMs{0};
    std::atomic<bool> m_serverSilent{false};
    std::atomic<bool> m_pollUnanswered{false};  // the latest status poll had no answer
    void NoteStatusAnswer(bool answered);
    std::atomic<bool> m_onlineAnnounced{false};  // ScannerOnline raised, no ScannerOffline since

    struct Worker {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };
    std::mutex m_workersLock;
    std::vector<Worker> m_workers;  // guarded by m_workersLock
    void JoinWorkers();

    // Finds the first seen record with this exact name and address; caller
    // holds playerTableLock. Null when none.
    PlayerRecord* FindPlayer(uint32_t address, const std::string& name);
};

}  // namespace qvr
