// LeagueSync: keeps the local ban list and the league database in step, and
// writes this scanner's history records to the league.
//
// DESIGN. Local first: the host changes its local list as always and hands
// each change to SubmitBanChange, which puts it in the outbox (on the disk
// before it returns) and wakes the worker; no caller ever waits for the
// network. A change the outbox cannot take (no room on the disk) is kept in
// memory, in order, and written there as soon as it can be. One worker thread owns the one database connection and does, in
// this order, whenever there is something to do:
//   1. connect (connect time-out; on failure wait 1 s, 2 s, 4 s ... up to
//      60 s between tries, "League database unreachable" logged once per
//      outage), make or migrate the schema, LISTEN on the feed channel;
//   2. push the outbox in order, a batch per transaction, each ban change
//      through qvr_push_ban_change (numbers in commit order, a replayed id
//      applied once), each visit and offence through qvr_record_visit and
//      qvr_record_offence (counted once), then trim the outbox;
//   3. pull every change numbered above the last one applied here (a new
//      scanner: all of them), apply them through LeagueBanTarget in one call
//      per batch (the batches before the last in memory, the last one with
//      the file write), then keep the new last number in LeagueState.dat. Queued
//      local changes are handed over again after the pulled ones, so a change
//      made here and not yet pushed is never undone by an older one from
//      elsewhere. Every scanner thus applies the same changes in the same
//      order (a list of the league's bans would not do for a new scanner: it
//      cannot undo what the scanner pushed before its first pull and others
//      lifted since);
//   4. write the live state, take commands and store screenshots when due
//      (LeagueLive);
//   5. wait for a notification, a new local record, a live write that is
//      due or the keep-alive (every 60 s): the keep-alive is the pull with
//      the live keep-alive in the same statement, so a connected scanner
//      with nothing changing runs one statement a minute.
// A notification only wakes; the pull carries the data, so a notification
// lost during an outage loses nothing: the pull after each connect finds it.
// A change the host makes while a pulled batch is being applied may be
// overtaken by an older change of the same ban from elsewhere; its own pull,
// a moment later, puts it back, as on every other scanner.
//
// Threads: SubmitBanChange, RecordVisit, RecordOffence, Status and Counters
// may be called from any thread. The worker calls LeagueBanTarget and the log
// sink with no lock of this layer held. During a pull of several batches a
// helper thread reads each full batch and applies it in memory while the
// worker receives the next one; the worker waits for it before it hands
// over the next batch and before it applies the last, so the two never use
// the target, the log sink or the pull's state at once.
#pragma once

#include <atomic>
#include <cstdint>
#include <ctime>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "common/clock.h"
#include "league/league_live.h"
#include "league/league_outbox.h"
#include "league/league_types.h"
#include "league/pg_connection.h"
#include "platform/wake_signal.h"

namespace qvr::league {

inline constexpr int LEAGUE_OK = 0;
inline constexpr int LEAGUE_OUTBOX_FAILED = -10;   // the outbox file cannot be opened or written
inline constexpr int LEAGUE_ALREADY_STARTED = -11;
inline constexpr int LEAGUE_NOT_STARTED = -12;
inline constexpr int LEAGUE_APPLY_FAILED = -13;    // LeagueBanTarget could not take a batch
inline constexpr int LEAGUE_NOT_SAVED = -14;       // not on the disk yet: kept in memory, tried again

struct LeagueConfig {
    std::string connInfo;    // LEAGUEDB: libpq key=value string or URI
    std::string serverName;  // LEAGUESERVER: this server's name in the league (made valid UTF-8)
    std::string dbFolder;    // the DB folder of the ban file; the outbox and state files go beside it
    int connectTimeoutMs = 10000;
    int statementTimeoutMs = 15000;
    uint64_t idlePullMs = 60000;    // the one query a connected, idle scanner runs this often
    uint64_t retryFirstMs = 1000;   // first wait after a failed connect; doubles each time
    uint64_t retryMaxMs = 60000;
    size_t pushBatch = 256;         // outbox records per transaction
    size_t pullBatch = 10000;       // changes per pull statement (one LeagueBanTarget call each)
    // The live state, commands and screenshots (league_live.h).
    uint64_t publishSpacingMs = 1000;   // at most one write of the live state this often
    uint64_t sampleEveryMs = 300000;    // a sample of the player count this often (with the keep-alive)
    bool screenshots = true;            // LEAGUESCREENSHOTS: screenshots go to the league
    int screenshotDays = 30;            // LEAGUESCREENSHOTDAYS: older ones are deleted
    size_t screenshotLimit = 409600;    // sizes from this on are refused (the client link's own limit)
    // This scanner's wall clock (Unix seconds), compared with the database's
    // at each connection; the system's when empty.
    std::function<std::time_t()> wallNow;
};

// What the worker has done so far (for tests, benchmarks and diagnostics).
struct LeagueCounters {
    uint64_t statements = 0;  // statements sent to the database
    uint64_t attempts = 0;    // connection tries
    uint64_t connects = 0;    // successful connections
    uint64_t pushed = 0;      // outbox records the database took (replays included)
    uint64_t pulled = 0;      // league changes handed to LeagueBanTarget
    uint64_t lastApplied = 0; // number of the last league change applied here
    uint64_t published = 0;   // writes of the live state
    uint64_t commandsTaken = 0;
    uint64_t screenshotsStored = 0;
};

class LeagueSync {
public:
    using LogSink = std::function<void(std::string_view line)>;

    // `target` must outlive the object. Nothing runs before Start.
    // The worker's own waits (the back-off, the keep-alive, the live state's
    // turns) run on clock (the system's when null; it must outlive the
    // worker); the database's time-outs are real time.
    LeagueSync(LeagueConfig config, LeagueBanTarget& target, LogSink log = {}, Clock* clock = nullptr);
    // Stops the worker; queued records stay in the outbox for the next run.
    ~LeagueSync();
    LeagueSync(const LeagueSync&) = delete;
    LeagueSync& operator=(const LeagueSync&) = delete;

    // Opens the outbox (dropping a torn end, logged) and the state file, then
    // starts the worker. LEAGUE_OK, LEAGUE_OUTBOX_FAILED (nothing runs; the
    // local list works on alone) or LEAGUE_ALREADY_STARTED.
    [[nodiscard]] int Start();
    // Ends the worker promptly (an open statement is abandoned).
    void Stop();

    // Queues a change the host has made to its local list; call it right
    // after the change, in the order the changes were made. When this returns
    // LEAGUE_OK the change is on the disk and will reach the league.
    // LEAGUE_NOT_SAVED: it could not be written (no room on the disk); it is
    // kept in memory, after every change kept so before it, and written to the
    // outbox as soon as it can be (each later change and the worker, about
    // once a second, try again), so it reaches the league unless the program
    // ends first. LEAGUE_NOT_STARTED.
    [[nodiscard]] int SubmitBanChange(const BanChange& change);
    // Changes kept in memory because the outbox could not take them.
    size_t Unsaved() const { return m_heldCount.load(); }
    // History for the league: a join (visit) and an offence (the offending
    // file or setting names, one a line). Queued without waiting for the disk.
    [[nodiscard]] int RecordVisit(std::string_view name, uint32_t address, uint32_t at);
    [[nodiscard]] int RecordOffence(std::string_view name, uint32_t address, std::string_view files, uint32_t at);

    // The live state: the newest one the host has (any thread, as often as
    // it likes; only changes are written). See league_live.h.
    void PublishLive(LiveState state);
    // A screenshot a client sent, for the league (any thread). LEAGUE_OK
    // (queued), LEAGUE_SCREENSHOTS_OFF or LEAGUE_SCREENSHOT_REFUSED.
    [[nodiscard]] int StoreScreenshot(LeagueScreenshot shot);
    // Who runs the league's commands for this server (any time; without one
    // the commands are left for another process of the server). It must
    // outlive the worker: Stop before it goes.
    void SetCommandRunner(LeagueCommandRunner* runner) { m_live.SetRunner(runner); }

    LeagueStatus Status() const;
    LeagueCounters Counters() const;

private:
    void Run();
    int ConnectAndPrepare();
    // Reads the database's clock and compares it with this scanner's; says
    // so once when they are further apart than LEAGUE_CLOCK_SKEW_SECONDS.
    // PG_OK, or the PG_ code of a connection that broke meanwhile.
    int MeasureClock();
    int Push();
    // With `keepAlive` the first statement also carries the live keep-alive.
    int Pull(bool keepAlive = false);
    // Applies one pulled batch (with the changes made here and not yet in
    // the league after it); the last batch of a pull is written, and then
    // the progress is kept.
    int ApplyBatch(std::vector<BanChange>& changes, uint64_t lastSeq, bool last);
    // The rows of a pulled batch as changes; a row that cannot be applied
    // here is left out and said once.
    std::vector<BanChange> ChangesOf(const PgResult& rows);
    int Queue(const OutboxRecord& record, bool flush);
    // Writes the changes kept in memory to the outbox, oldest first, up to
    // the first that still cannot be written. With m_heldLock held.
    void SaveHeldLocked();
    void SaveHeld();
    int QueueHistory(OutboxType type, std::string_view name, uint32_t address, std::string_view files, uint32_t at);
    void Wake();
    bool WaitForStop(uint64_t ms);
    void Log(const std::string& line) const;

    const LeagueConfig m_config;
    Clock& m_clock;
    const std::string m_server;  // serverName as valid UTF-8
    const std::string m_shownConnInfo;
    LeagueBanTarget& m_target;
    const LogSink m_log;
    LeagueOutbox m_outbox;
    const std::string m_progressPath;

    LeagueLive m_live;

    // Worker-only state.
    PgConnection m_db;
    LeagueProgress m_progress;
    // Outbox records at its head that the database has although the trim
    // failed: they are not local changes still to come.
    size_t m_committedHead = 0;
    // The highest number of a pulled change that could not be applied and
    // has been logged as skipped.
    uint64_t m_skipLogged = 0;

    // Ban changes the outbox could not take yet, oldest first.
    mutable std::mutex m_heldLock;
    std::vector<OutboxRecord> m_held;  // guarded by m_heldLock
    std::atomic<size_t> m_heldCount{0};

    platform::WakeSignal m_stopPipe;  // raised once by Stop
    platform::WakeSignal m_wakePipe;  // raised by every new outbox record
    std::thread m_worker;
    std::atomic<bool> m_running{false};
    std::atomic<bool> m_connected{false};
    std::atomic<uint64_t> m_statements{0};
    std::atomic<uint64_t> m_attempts{0};
    std::atomic<uint64_t> m_connects{0};
    std::atomic<uint64_t> m_pushed{0};
    std::atomic<uint64_t> m_pulled{0};
    std::atomic<uint64_t> m_lastApplied{0};

    mutable std::mutex m_errorLock;
    std::string m_lastError;  // guarded by m_errorLock
    std::atomic<bool> m_clockKnown{false};
    std::atomic<int64_t> m_clockAhead{0};
    bool m_clockLogged = false;  // worker only
};


}  // namespace qvr::league
