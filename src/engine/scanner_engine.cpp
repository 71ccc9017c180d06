// ScannerEngine: construction, destruction, the rotator's start, the
// operator's player requests and the log helpers. Polling, enforcement,
// control and the rotator loop live in their own files.
#include "engine/scanner_engine.h"

#include <chrono>
#include <cstdarg>

#include "engine/operator_actions.h"
#include "eventlog/event_log.h"
#include "platform/named_lock.h"
#include "settings/settings_store.h"
#include "stores/banned_player_store.h"
#include "stores/game_data_database.h"
#include "stores/offender_store.h"
#include "stores/player_database.h"

namespace qvr {

namespace {
platform::StderrAlerts g_stderrAlerts;
platform::NullDesktop g_nullDesktop;
}  // namespace

// Clock, wall clock, alerts and desktop are never null after construction, so later code uses them
// unchecked; m_log may be null and is tested at each use. m_rcon is built from m_clock, so m_clock
// must stay declared before it: members are initialised in declaration order, not in the order of
// this list.
ScannerEngine::ScannerEngine(const EngineServices& services)
    : rotationLock(platform::NamedLock("RotSema")),
      m_services(services),
      m_clock(services.clock ? services.clock : &SystemClock::Instance()),
      m_wallClock(services.wallClock ? services.wallClock : &WallClock::System()),
      m_alerts(services.alerts ? services.alerts : &g_stderrAlerts),
      m_desktop(services.desktop ? services.desktop : &g_nullDesktop),
      m_log(services.log),
      m_rcon(m_clock) {
    statusBuffer.assign(STATUS_BUFFER_SIZE, '\0');
    // A socket that cannot be opened makes its sends fail, which their callers see.
    (void)infoSocket.Open();
    (void)announceSocket.Open();

    // Store failures reach the event log as on-screen lines.
    auto logSink = [this](std::string_view text) {
        // Loads the pointer once, so the test and the call see the same log even if SetLogTarget
        // runs in between. The sink captures this, so the stores must not call it after the engine
        // is gone.
        if (EventLog* log = m_log.load()) log->LogText(text);
    };
    m_offenders = std::make_unique<OffenderStore>(DataPath("DB"), logSink);
    m_bannedPlayers = std::make_unique<BannedPlayerStore>(DataPath("DB"), *m_wallClock, logSink);
    m_playerDatabase = std::make_unique<PlayerDatabase>(DataPath("DB"), logSink);
    m_gameData = std::make_unique<GameDataDatabase>();
    // Receives the engine while its constructor is still running, so it comes last, when the
    // stores already exist.
    m_actions = std::make_unique<OperatorActions>(*this);
}

ScannerEngine::~ScannerEngine() {
    // Must come before the join: RotatorLoop ends only when it sees running false, and JoinWorkers
    // would otherwise wait forever. The rotator checks between 100 ms sleeps, so it stops soon
    // after any Say in progress returns.
    running = false;
    // Workers may use the stores, so they all have to end before the resets below.
    JoinWorkers();
    // The stores save their lists as they go; they are written once more here.
    m_offenders.reset();
    m_bannedPlayers.reset();
    m_playerDatabase.reset();
}

// Returns a copy of the whole table taken under the lock, so the caller can read it at leisure but
// will not see later changes.
PlayerTable ScannerEngine::PlayerRows() const {
    std::lock_guard<std::mutex> guard(playerTableLock);
    return players;
}

// Blocks until the table is free, then passes the held lock to the lease. The mutex is not
// recursive: a thread whose lease holds it must not call PlayerRows, ScheduleKick or another
// method that locks the table.
PlayerTableLease ScannerEngine::LeaseTable() { return PlayerTableLease(players, std::unique_lock<std::mutex>(playerTableLock)); }

// Polls every 2 ms because std::mutex has no timed lock. It tries at least once, even for zero or
// negative ms. With ms = 5 the tries fall at about 0, 2, 4 and 6 ms, and the one at 6 is the last.
// On timeout the lease carries a lock that is not held, so the caller must check before touching
// the rows.
PlayerTableLease ScannerEngine::TryLeaseTable(int ms) {
    std::unique_lock<std::mutex> lock(playerTableLock, std::defer_lock);
    const uint64_t until = MonotonicMs() + static_cast<uint64_t>(ms < 0 ? 0 : ms);
    while (!lock.try_lock()) {
        if (MonotonicMs() >= until) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return PlayerTableLease(players, std::move(lock));
}

// Each counter is loaded separately, so the values can disagree for a moment while another thread
// updates them.
EngineCounters ScannerEngine::Counters() const {
    EngineCounters c;
    c.players = playerCount.load();
    c.playersToday = playersToday.load();
    c.playersTotal = playersTotal.load();
    c.cheatersToday = cheatersToday.load();
    c.cheatersTotal = cheatersTotal.load();
    c.clean = cleanCount.load();
    c.bad = badCount.load();
    c.unscanned = unscannedCount.load();
    return c;
}

// Takes no lock of its own: each text getter locks m_infoLock, which is not recursive, so holding
// it here would deadlock.
ServerInfo ScannerEngine::Info() const {
    ServerInfo info;
    info.label = ServerLabel();
    info.host = ServerHost();
    info.port = serverPort.load();
    info.map = MapName();
    info.mod = ModLabel();
    info.gameType = gameType.load();
    info.edition = edition.load();
    return info;
}

// A root of "/srv/data" or "/srv/data/" turns "DB" into "/srv/data/DB"; an empty root leaves "DB",
// relative to the working directory.
std::string ScannerEngine::DataPath(const std::string& relative) const {
    if (m_services.dataRoot.empty()) return relative;
    if (m_services.dataRoot.back() == '/') return m_services.dataRoot + relative;
    return m_services.dataRoot + "/" + relative;
}

void ScannerEngine::StartWorkers() {
    // Set before the rotator starts, since RotatorLoop returns at once when it finds running
    // false.
    running = true;
    {
        std::lock_guard<std::timed_mutex> guard(rotationLock);
        // With a count of 0 the rotator says nothing until LoadRotation fills the list.
        // LoadRotation leaves rotationIndex alone, so the reset here is what makes a new run begin
        // at the first message.
        rotationCount = 0;
        rotationIndex = 0;
    }
    StartRotatorWorker();
    if (!statusSocket.IsOpen()) (void)statusSocket.Open();  // if not, each poll goes unanswered and the server shows as silent
}

void ScannerEngine::StartRotatorWorker() {
    bool expected = false;
    // rotatorActive is set here, before the thread runs, so two starts never
    // make two rotators; RotatorLoop clears it when it ends.
    if (!rotatorActive.compare_exchange_strong(expected, true)) return;
    StartWorker([this] { RotatorLoop(); });
}

// Runs fn on a new thread and keeps it for JoinWorkers. fn must not throw: an exception leaving a
// std::thread ends the process.
void ScannerEngine::StartWorker(std::function<void()> fn) {
    std::lock_guard<std::mutex> guard(m_workersLock);
    // Reap workers that have ended, so the list stays short over a long run
    // in which clients come and go.
    for (auto it = m_workers.begin(); it != m_workers.end();) {
        // The flag is set after fn has returned, so this join waits only for the thread's last
        // steps. A worker that calls StartWorker itself still has its flag false and is never made
        // to join itself.
        if (it->done->load()) {
            it->thread.join();
            it = m_workers.erase(it);
        } else {
            ++it;
        }
    }
    // Shared by the thread and its list entry, so the flag stays valid whichever of them goes
    // first.
    auto done = std::make_shared<std::atomic<bool>>(false);
    m_workers.push_back(Worker{std::thread([fn = std::move(fn), done] {
                                   fn();
                                   done->store(true);
                               }),
                               done});
}

// Takes the list under the lock but joins outside it, because a worker still running may need the
// lock in StartWorker. The loop repeats to catch workers started during the joins and ends on an
// empty list. Never call it from a worker, which would then join itself.
void ScannerEngine::JoinWorkers() {
    for (;;) {
        std::vector<Worker> workers;
        {
            std::lock_guard<std::mutex> guard(m_workersLock);
            workers.swap(m_workers);
        }
        if (workers.empty()) return;
        for (auto& w : workers)
            if (w.thread.joinable()) w.thread.join();
    }
}

// Null turns logging off. A thread that has already loaded the old pointer may still be writing to
// it, so the old log must outlive such calls.
void ScannerEngine::SetLogTarget(EventLog* log) { m_log = log; }

// Without a settings store the current value is kept.
void ScannerEngine::LoadNoClientKick() {
    if (!m_services.settings) return;
    noClientKick = m_services.settings->ReadNumber("NOCLIENTKICK") != 0;
}

// Caller holds playerTableLock, and the returned pointer is good only while it does. Address and
// name must both match exactly; the first such row wins.
PlayerRecord* ScannerEngine::FindPlayer(uint32_t address, const std::string& name) {
    for (auto& r : players)
        if (r.seen && r.address == address && r.name.view() == name) return &r;
    return nullptr;
}

// Only marks the row; no kick is sent from here. The result is 0 even when no player matches, so
// it does not tell the caller whether anything was scheduled.
int ScannerEngine::ScheduleKick(uint32_t address, const std::string& name, uint64_t due) {
    std::lock_guard<std::mutex> guard(playerTableLock);
    if (PlayerRecord* r = FindPlayer(address, name)) {
        r->noClientWarned = true;
        r->kickDue = due;
        r->kickReason = KICK_NO_CLIENT;
        r->operatorKick = true;
    }
    return 0;
}

// Overwrites the reason and due time of a kick already scheduled, but leaves noClientWarned and
// operatorKick as they were.
int ScannerEngine::ScheduleBannedKick(uint32_t address, const std::string& name) {
    std::lock_guard<std::mutex> guard(playerTableLock);
    if (PlayerRecord* r = FindPlayer(address, name)) {
        r->kickReason = KICK_BANNED;
        r->kickDue = DUE_AT_ONCE;
    }
    return 0;
}

int ScannerEngine::RequestKill(uint32_t address, const std::string& name) {
    std::lock_guard<std::mutex> guard(playerTableLock);
    if (PlayerRecord* r = FindPlayer(address, name)) r->killRequested = true;
    return 0;
}

int ScannerEngine::RequestScreenshot(uint32_t address, const std::string& name) {
    std::lock_guard<std::mutex> guard(playerTableLock);
    if (PlayerRecord* r = FindPlayer(address, name)) r->screenshotRequested = true;
    return 0;
}

// ---- events and history ---------------------------------------------------

void ScannerEngine::Notify(EngineEventKind kind, uint64_t silentMs) {
    EngineEvent event;
    event.kind = kind;
    event.when = m_wallClock->Now();
    event.silentMs = silentMs;
    m_events.Notify(std::move(event));
}

// Stamps the time itself, replacing whatever the caller put in when. It does not deliver, which
// lets ReportCheat post while holding the table lock.
void ScannerEngine::PostPlayerEvent(EngineEvent event) {
    event.when = m_wallClock->Now();
    m_events.Post(std::move(event));
}

void ScannerEngine::ReportScreenshot(int slot, uint32_t address, std::string_view name, std::vector<uint8_t> image) {
    EngineEvent event;
    event.kind = EngineEventKind::ScreenshotReceived;
    event.slot = slot;
    event.name = std::string(name);
    event.address = address;
    event.image = std::move(image);
    PostPlayerEvent(std::move(event));
    m_events.Deliver();
}

void ScannerEngine::ReportCheat(int slot, uint32_t address, int32_t port, std::string_view name, CheatKind cheat,
                                std::vector<std::string> names) {
    // The slot indexes players below, so a report with a bad one is dropped whole, with no
    // offender record and no event.
    if (slot < 0 || slot >= MAX_PLAYERS) return;
    // Has to precede the move of names into the event further down, which leaves the vector
    // without its contents.
    m_offenders->Record(name, address, names);
    EngineEvent event;
    event.kind = EngineEventKind::CheatFound;
    event.slot = slot;
    event.name = std::string(name);
    event.address = address;
    event.port = port;
    event.cheat = cheat;
    {
        std::lock_guard<std::mutex> guard(playerTableLock);
        PlayerRecord& r = players[static_cast<size_t>(slot)];
        // The slot may have passed to another player since the check, so the row is marked only if
        // address and port still match. The event is posted either way. Flags are OR-ed in, so an
        // earlier failure of the other kind stays set.
        if (r.seen && r.address == address && r.port == port)
            r.failedChecks |= cheat == CheatKind::InvalidFiles ? FAILED_FILE_CHECK : FAILED_SETTINGS_CHECK;
        event.names = std::move(names);
        // Posted under the lock, so a thread that takes the lock later and sees the flag knows the
        // event is already queued.
        PostPlayerEvent(std::move(event));
    }
    // Runs after the lock is released, since a receiver that read the table, say through
    // PlayerRows, would otherwise deadlock.
    m_events.Deliver();
}

void ScannerEngine::LoadHistory() {
    // Each store logs a file it cannot read and starts empty; the start goes on.
    (void)m_offenders->Load();
    (void)m_playerDatabase->Load();
    // Read after Load, so the total starts from the stored records.
    playersTotal = static_cast<int32_t>(m_playerDatabase->RecordCount());
}

std::string GameTypeText(int32_t gameType) {
    switch (gameType) {
        case 0: return "";
        case 1: return "Free For All";
        case 2: return "Team Deathmatch";
        case 3: return "Roundbased";
        case 4: return "Objective";
        default: return "Unknown (" + std::to_string(gameType) + ")";
    }
}

// The range check guards the array index: 1 gives "Spearhead", while -1 or 3 gives an empty
// string.
std::string EditionText(int32_t edition) {
    static const char* const EDITIONS[] = {"Mohaa", "Spearhead", "Breakthrough"};
    return edition >= 0 && edition <= 2 ? EDITIONS[edition] : "";
}

// This and the getters below return a copy made under m_infoLock, so a concurrent setter cannot
// change the text in the caller's hands.
std::string ScannerEngine::ModLabel() const {
    std::lock_guard<std::mutex> guard(m_infoLock);
    return m_modLabel.str();
}
std::string ScannerEngine::MapName() const {
    std::lock_guard<std::mutex> guard(m_infoLock);
    return m_mapName.str();
}
void ScannerEngine::SetModLabel(std::string_view s) {
    std::lock_guard<std::mutex> guard(m_infoLock);
    m_modLabel.Set(s);
}
void ScannerEngine::SetMapName(std::string_view s) {
    std::lock_guard<std::mutex> guard(m_infoLock);
    m_mapName.Set(s);
}
std::string ScannerEngine::ServerHost() const {
    std::lock_guard<std::mutex> guard(m_infoLock);
    return m_serverHost.str();
}
std::string ScannerEngine::ServerLabel() const {
    std::lock_guard<std::mutex> guard(m_infoLock);
    return m_serverLabel.str();
}
std::string ScannerEngine::ScannerAddress() const {
    std::lock_guard<std::mutex> guard(m_infoLock);
    return m_scannerAddress.str();
}

// Port and address are stored before the lock is taken; the three texts change together under it.
void ScannerEngine::SetConnection(uint32_t address, int32_t port, std::string_view host, std::string_view label,
                                  std::string_view scannerAddress) {
    serverAddress = address;
    serverPort = port;
    std::lock_guard<std::mutex> guard(m_infoLock);
    m_serverHost.Set(host);
    m_serverLabel.Set(label);
    m_scannerAddress.Set(scannerAddress);
}

// Both helpers cut an entry to the 2000-byte line of the on-screen log.
// Log's %s arguments are the players', clients' and servers' text, shown
// with their control bytes escaped.
void ScannerEngine::Log(const char* format, ...) {
    EventLog* log = m_log.load();
    // Returns before va_start, so no va_end is owed and nothing is formatted when there is no log.
    if (!log) return;
    va_list args;
    va_start(args, format);
    std::string line = FormatOutsideText(LOG_ENTRY_MAX, format, args);
    va_end(args);
    log->LogText(line);
}

void ScannerEngine::LogToFile(const char* format, ...) {
    EventLog* log = m_log.load();
    if (!log) return;
    va_list args;
    va_start(args, format);
    std::string line = FormatCut(LOG_ENTRY_MAX, format, args);
    va_end(args);
    // A line the log file cannot take is lost alone; the log says so itself.
    (void)log->LogTextToFile(line);
}

}  // namespace qvr
