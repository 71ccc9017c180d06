// LeagueSync: the worker that pushes the outbox and pulls the league's changes.
#include "league/league_sync.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <system_error>

#include "common/clock.h"
#include "league/conninfo_text.h"
#include "league/league_schema.h"
#include "platform/socket.h"
#include "stores/scrambled_record_file.h"
#include "stores/store_clock.h"

namespace qvr::league {

namespace {

// StoreClock seconds as the Unix seconds the statements take, and back.
int64_t UnixSeconds(uint32_t storeSeconds) { return static_cast<int64_t>(storeSeconds) + STORE_CLOCK_EPOCH; }
uint32_t StoreSeconds(int64_t unixSeconds) { return StoreClock::FromUnixTime(static_cast<std::time_t>(unixSeconds)); }
// An address (network byte order) as the number the statements add to 0.0.0.0.
int64_t AddressNumber(uint32_t address) { return static_cast<int64_t>(platform::FromNetworkOrder(address)); }
uint32_t AddressFromNumber(int64_t number) { return platform::ToNetworkOrder(static_cast<uint32_t>(number)); }

constexpr char PUSH_BAN_CHANGE[] =
    "SELECT qvr_push_ban_change($1, $2, $3, $4, $5, $6, $7, $8, $9, $10)";
constexpr char PUSH_VISIT[] = "SELECT qvr_record_visit($1, $2, $3, $4, $5)";
constexpr char PUSH_OFFENCE[] = "SELECT qvr_record_offence($1, $2, $3, $4, $5, $6)";
// A value the scanner cannot take comes back as NULL rather than failing the
// statement: an address that is not one IPv4 host, a time that is not finite.
// The batch's size is given as a subquery, which the planner takes for a small
// part of the feed: it then walks the key's index from the last change
// applied. Given the number itself, on a feed it has no statistics of yet (a
// league just filled) it scans and sorts every later change for each batch.
constexpr char PULL_FEED[] =
    "SELECT seq, action, kind, name, "
    "CASE WHEN family(address) = 4 AND masklen(address) = 32 THEN address - '0.0.0.0'::inet END, "
    "CASE WHEN isfinite(start_at) THEN extract(epoch FROM start_at)::int8 END, "
    "CASE WHEN isfinite(end_at) THEN extract(epoch FROM end_at)::int8 END, "
    "server, left(actor, 255), left(reason, 1023) FROM qvr_ban_changes WHERE seq > $1 ORDER BY seq "
    "LIMIT (SELECT $2::int8)";
constexpr char PRUNE_HISTORY_IDS[] = "DELETE FROM qvr_history_ids WHERE applied_at < now() - interval '30 days'";
constexpr char LISTEN_FEED[] = "LISTEN qvr_ban_changes";
// The database's clock in whole Unix seconds, read when it is asked.
constexpr char DATABASE_CLOCK[] = "SELECT round(extract(epoch FROM clock_timestamp()))::int8";
constexpr char LISTEN_COMMANDS[] = "LISTEN qvr_commands";
// The pull that is also the keep-alive: the live keep-alive's parts, then the pull.
const std::string PULL_FEED_KEEPING_ALIVE = std::string(LeagueLive::KEEP_ALIVE_CTES) + PULL_FEED;
// The offline mark at the stop waits this long at most.
constexpr int STOP_WRITE_MS = 3000;
// Different reasons logged for one outage at most.
constexpr size_t MAX_OUTAGE_REASONS = 8;
constexpr uint64_t HELD_RETRY_MS = 1000;

// Why a pulled row cannot be applied here; empty when it can.
std::string Unusable(const PgResult& rows, int i) {
    const int64_t action = rows.Int(i, 1), kind = rows.Int(i, 2);
    if (action < 1 || action > 3) return "its action " + std::to_string(action) + " is not one this scanner knows";
    if (kind < 1 || kind > 2) return "its kind " + std::to_string(kind) + " is not one this scanner knows";
    if (rows.IsNull(i, 4)) return "its address is not one IPv4 address";
    if (rows.IsNull(i, 5) || rows.IsNull(i, 6)) return "its time is not finite";
    if (kind == static_cast<int64_t>(BanKind::ByAddress) && rows.Int(i, 4) == 0) return "it bans the address 0.0.0.0";
    return {};
}

bool IsZero(const ChangeId& id) {
    return std::all_of(id.begin(), id.end(), [](uint8_t b) { return b == 0; });
}

}  // namespace

LeagueSync::LeagueSync(LeagueConfig config, LeagueBanTarget& target, LogSink log, Clock* clock)
    : m_config(std::move(config)),
      m_clock(clock ? *clock : SystemClock::Instance()),
      m_server(ValidUtf8(m_config.serverName)),
      m_shownConnInfo(MaskedConnInfo(m_config.connInfo)),
      m_target(target),
      m_log(std::move(log)),
      m_outbox(JoinStorePath(m_config.dbFolder, OUTBOX_FILE)),
      m_progressPath(JoinStorePath(m_config.dbFolder, PROGRESS_FILE)),
      m_live(m_config, m_server, [this](const std::string& line) { Log(line); }) {}

LeagueSync::~LeagueSync() { Stop(); }

void LeagueSync::Log(const std::string& line) const {
    if (m_log) m_log(line);
}

int LeagueSync::Start() {
    if (m_running.load()) return LEAGUE_ALREADY_STARTED;
    size_t dropped = 0;
    if (m_outbox.Open(&dropped) != OUTBOX_OK) {
        Log("League outbox " + m_outbox.Path() + " cannot be opened; the league is off");
        return LEAGUE_OUTBOX_FAILED;
    }
    if (dropped > 0)
        Log("League outbox: dropped a torn record at its end (" + std::to_string(dropped) + " bytes)");
    const int rc = ReadProgress(m_progressPath, &m_progress);
    if (rc != 0 && rc != RECORD_FILE_MISSING)
        Log("League state " + m_progressPath + " is damaged; the league's list will be pulled again");
    m_lastApplied = m_progress.lastApplied;
    if (!m_stopPipe.Open() || !m_wakePipe.Open()) {
        m_stopPipe.Close();
        m_wakePipe.Close();
        return LEAGUE_OUTBOX_FAILED;
    }
    m_running = true;
    m_worker = std::thread([this] { Run(); });
    return LEAGUE_OK;
}

void LeagueSync::Stop() {
    if (!m_running.exchange(false)) return;
    m_stopPipe.Wake();
    if (m_worker.joinable()) m_worker.join();
    m_db.Close();
    m_connected = false;
    {
        std::lock_guard<std::mutex> hold(m_heldLock);
        SaveHeldLocked();
        if (!m_held.empty())
            Log("League outbox " + m_outbox.Path() + " has no room for " + std::to_string(m_held.size()) +
                " changes kept in memory; the league will not hear of them");
    }
    m_stopPipe.Close();
    m_wakePipe.Close();
}

void LeagueSync::Wake() { m_wakePipe.Wake(); }

int LeagueSync::Queue(const OutboxRecord& record, bool flush) {
    if (!m_running.load()) return LEAGUE_NOT_STARTED;
    if (m_outbox.Append(record, flush) != OUTBOX_OK) return LEAGUE_OUTBOX_FAILED;
    Wake();
    return LEAGUE_OK;
}

void LeagueSync::SaveHeldLocked() {
    size_t saved = 0;
    while (saved < m_held.size() && m_outbox.Append(m_held[saved], true) == OUTBOX_OK) ++saved;
    if (saved == 0) return;
    m_held.erase(m_held.begin(), m_held.begin() + static_cast<ptrdiff_t>(saved));
    m_heldCount = m_held.size();
    Log("League outbox: " + std::to_string(saved) + " changes kept in memory are saved now" +
        (m_held.empty() ? std::string() : ", " + std::to_string(m_held.size()) + " still wait for room"));
    Wake();
}

void LeagueSync::SaveHeld() {
    if (m_heldCount.load() == 0) return;
    std::lock_guard<std::mutex> hold(m_heldLock);
    SaveHeldLocked();
}

int LeagueSync::SubmitBanChange(const BanChange& change) {
    OutboxRecord r;
    r.type = OutboxType::BanChange;
    r.id = NewChangeId();
    r.ban = change;
    r.ban.record.name.Set(RecordName(change.record.name.view()));
    std::lock_guard<std::mutex> hold(m_heldLock);
    if (!m_running.load()) return LEAGUE_NOT_STARTED;
    // A change never overtakes one kept before it.
    SaveHeldLocked();
    if (m_held.empty() && m_outbox.Append(r, true) == OUTBOX_OK) {
        Wake();
        return LEAGUE_OK;
    }
    m_held.push_back(r);
    m_heldCount = m_held.size();
    Wake();
    return LEAGUE_NOT_SAVED;
}

int LeagueSync::QueueHistory(OutboxType type, std::string_view name, uint32_t address, std::string_view files,
                             uint32_t at) {
    OutboxRecord r;
    r.type = type;
    r.id = NewChangeId();
    r.history.name.Set(RecordName(name));
    r.history.address = address;
    r.history.at = at;
    // find gives npos when there is no zero byte, and min turns that into the full length; the
    // bytes a, zero, b are kept as a.
    r.history.files.Set(files.substr(0, std::min(files.find('\0'), files.size())));
    return Queue(r, false);
}

int LeagueSync::RecordVisit(std::string_view name, uint32_t address, uint32_t at) {
    return QueueHistory(OutboxType::Visit, name, address, {}, at);
}

int LeagueSync::RecordOffence(std::string_view name, uint32_t address, std::string_view files, uint32_t at) {
    return QueueHistory(OutboxType::Offence, name, address, files, at);
}

void LeagueSync::PublishLive(LiveState state) {
    if (m_live.Publish(std::move(state)) && m_running.load()) Wake();
}

int LeagueSync::StoreScreenshot(LeagueScreenshot shot) {
    const int rc = m_live.QueueScreenshot(std::move(shot));
    if (rc == LEAGUE_OK && m_running.load()) Wake();
    return rc;
}

LeagueStatus LeagueSync::Status() const {
    LeagueStatus s;
    s.connected = m_connected.load();
    s.queued = m_outbox.Count() + m_heldCount.load();
    {
        std::lock_guard<std::mutex> hold(m_errorLock);
        s.lastError = m_lastError;
    }
    s.clockKnown = m_clockKnown.load();
    s.clockAheadSeconds = m_clockAhead.load();
    s.lastPublishAt = m_live.LastPublishAt();
    return s;
}

LeagueCounters LeagueSync::Counters() const {
    LeagueCounters c;
    c.statements = m_statements.load();
    c.attempts = m_attempts.load();
    c.connects = m_connects.load();
    c.pushed = m_pushed.load();
    c.pulled = m_pulled.load();
    c.lastApplied = m_lastApplied.load();
    c.published = m_live.Published();
    c.commandsTaken = m_live.CommandsTaken();
    c.screenshotsStored = m_live.ScreenshotsStored();
    return c;
}

bool LeagueSync::WaitForStop(uint64_t ms) {
    platform::WaitEntry stop{m_stopPipe.WaitFd(), platform::WAIT_READ, 0};
    const uint64_t until = m_clock.NowMs() + ms;
    for (;;) {
        const uint64_t slice = m_clock.WaitSliceMs(until);
        const int n = platform::WaitDescriptors(&stop, 1, static_cast<int>(std::min<uint64_t>(slice, 1000000)));
        if (n > 0) return true;
        if (n < 0) return false;
        if (slice == 0) return false;
    }
}

// ---- the worker -----------------------------------------------------------------

void LeagueSync::Run() {
    const int stopFd = m_stopPipe.WaitFd();
    uint64_t retryMs = m_config.retryFirstMs;
    bool outageLogged = false;  // "unreachable" said for the outage now running
    bool healthyLogged = false; // "connected" said since the last outage
    bool pullDue = true;
    uint64_t nextKeepAlive = 0;
    // The reasons said for the outage now running: a connection that breaks
    // and is then refused (a password changed on the server) says both.
    std::vector<std::string> outageReasons;
    // Ends the connection after a failure; says so once per outage, and once
    // for each other reason during it.
    auto fail = [&](const std::string& why) {
        m_db.Close();
        {
            std::lock_guard<std::mutex> hold(m_errorLock);
            m_lastError = why;
        }
        m_connected = false;
        if (!outageLogged) {
            Log("League database unreachable: " + m_shownConnInfo + " (" + why + ")");
            outageReasons.assign(1, why);
        } else if (std::find(outageReasons.begin(), outageReasons.end(), why) == outageReasons.end() &&
                   outageReasons.size() < MAX_OUTAGE_REASONS) {
            Log("League database still unreachable: " + m_shownConnInfo + " (" + why + ")");
            outageReasons.push_back(why);
        }
        outageLogged = true;
        healthyLogged = false;
    };
    // Changes kept in memory are tried again this often.
    auto heldWait = [&](uint64_t ms) { return m_heldCount.load() > 0 ? std::min<uint64_t>(ms, HELD_RETRY_MS) : ms; };
    auto backOff = [&] {
        const bool stop = WaitForStop(heldWait(retryMs));
        retryMs = std::min(retryMs * 2, m_config.retryMaxMs);
        return stop;
    };
    while (m_running.load()) {
        SaveHeld();
        if (!m_db.Connected()) {
            const int rc = ConnectAndPrepare();
            m_statements = m_db.StatementCount();
            if (rc == PG_WOKEN) break;
            if (rc != PG_OK) {
                fail(rc == LEAGUE_SCHEMA_TOO_NEW ? "its schema is newer than this scanner knows" : m_db.Error());
                if (backOff()) break;
                continue;
            }
            m_connected = true;
            ++m_connects;
            pullDue = true;
            nextKeepAlive = 0;  // with the first pull
        }
        m_wakePipe.Drain();
        int rc = m_outbox.Count() > 0 ? Push() : PG_OK;
        const bool keepAlive = m_clock.NowMs() >= nextKeepAlive;
        if (rc == PG_OK && (pullDue || keepAlive)) {
            rc = Pull(keepAlive);
            if (rc == PG_OK) {
                pullDue = false;
                if (keepAlive) {
                    m_live.KeptAlive();
                    nextKeepAlive = m_clock.NowMs() + m_config.idlePullMs;
                }
            }
        }
        if (rc == PG_OK) rc = m_live.Work(m_db, m_clock.NowMs(), m_config.statementTimeoutMs, stopFd);
        m_statements = m_db.StatementCount();
        if (rc == PG_WOKEN) break;
        if (rc == LEAGUE_APPLY_FAILED) {
            // The local list could not take the changes (its file cannot be
            // written): the connection stays, the same changes come again.
            if (backOff()) break;
            continue;
        }
        if (rc != PG_OK) {
            // A connection that worked and broke is tried again at once, then
            // with the growing wait; a statement the server refused, or a
            // connection that breaks before a round goes through, waits first.
            const bool again = healthyLogged && !m_db.Connected();
            fail(m_db.Error());
            if (!again && backOff()) break;
            continue;
        }
        // A whole round went through: the outage, if any, is over.
        retryMs = m_config.retryFirstMs;
        outageLogged = false;
        if (!healthyLogged) Log("League database connected: " + m_shownConnInfo);
        healthyLogged = true;
        if (m_outbox.Count() > 0) continue;  // more came in meanwhile
        const uint64_t now = m_clock.NowMs();
        const uint64_t until = std::min(nextKeepAlive, m_live.DueAtMs());
        const uint64_t waitUntil = until > now ? now + heldWait(until - now) : now;
        const int waitMs = static_cast<int>(std::min<uint64_t>(m_clock.WaitSliceMs(waitUntil), 1000000));
        if (m_db.WaitForNotifications(waitMs, stopFd, m_wakePipe.WaitFd()) < 0) {
            fail(m_db.Error());
            continue;
        }
        const size_t count = static_cast<size_t>(m_db.TakeNotifications());
        const std::vector<PgConnection::Notification> notes = m_db.TakeNotificationList();
        if (count > notes.size()) {
            // More than were kept: any of them may have been for this scanner.
            pullDue = true;
            m_live.CommandsDue();
        }
        for (const PgConnection::Notification& n : notes)
            if (n.channel == FEED_CHANNEL) pullDue = true;
        if (m_live.WantsCommands(notes)) m_live.CommandsDue();
    }
    // The league sees this server go: "Offline", no players.
    // The stop does not wait for a league that fails now: its rows age out.
    // A stop that came during a statement ended the connection with it
    // (still counted connected: nothing failed); one more, as short, takes
    // the Offline there.
    if (!m_db.Connected() && m_connected.load())
        (void)m_db.Connect(m_config.connInfo, std::min(m_config.connectTimeoutMs, STOP_WRITE_MS), -1);
    // Nothing more can be done for a league that does not take it: its rows age out.
    if (m_db.Connected()) (void)m_live.WriteOffline(m_db, std::min(m_config.statementTimeoutMs, STOP_WRITE_MS));
    m_statements = m_db.StatementCount();
    m_db.Close();
    m_connected = false;
}

int LeagueSync::ConnectAndPrepare() {
    const int stopFd = m_stopPipe.WaitFd();
    const int t = m_config.statementTimeoutMs;
    ++m_attempts;
    int rc = m_db.Connect(m_config.connInfo, m_config.connectTimeoutMs, stopFd);
    if (rc != PG_OK) return rc;
    int version = 0;
    ChangeId leagueId{};
    rc = EnsureLeagueSchema(m_db, t, stopFd, &version, &leagueId);
    if (rc == PG_OK) rc = m_db.Exec(LISTEN_FEED, t, stopFd);
    if (rc == PG_OK) rc = m_db.Exec(LISTEN_COMMANDS, t, stopFd);
    if (rc == PG_OK) rc = m_db.Exec(PRUNE_HISTORY_IDS, t, stopFd);
    if (rc != PG_OK) {
        m_db.Close();
        return rc;
    }
    rc = MeasureClock();
    if (rc != PG_OK) return rc;
    m_live.Connected();
    if (leagueId != m_progress.leagueId) {
        LeagueProgress next;
        next.leagueId = leagueId;
        if (!IsZero(m_progress.leagueId)) {
            // Another league (the database was made again, or LEAGUEDB names
            // another one): it has never heard of the bans here, so they go to
            // it as they go to a first league; they are queued before the new
            // id is kept, so a crash in between shares them again, never not.
            const std::vector<BanChange> bans = m_target.BansToShare();
            size_t queued = 0;
            for (const BanChange& b : bans)
                if (const int rc = SubmitBanChange(b); rc == LEAGUE_OK || rc == LEAGUE_NOT_SAVED) ++queued;
            Log("League database is not the league this scanner followed before (another league id): " +
                std::to_string(queued) + " bans in force go to it" +
                (queued < bans.size() ? " (" + std::to_string(bans.size() - queued) + " could not be queued)" : "") +
                ", and its whole list is pulled");
        }
        // Kept at once, so the next start knows this league.
        if (WriteProgress(m_progressPath, next) != RECORD_FILE_OK)
            Log("League state " + m_progressPath + " cannot be written");
        m_progress = next;
        m_lastApplied = 0;
    }
    return PG_OK;
}

int LeagueSync::MeasureClock() {
    auto local = [this] { return m_config.wallNow ? m_config.wallNow() : std::time(nullptr); };
    const std::time_t before = local();
    PgResult row;
    const int rc = m_db.Exec(DATABASE_CLOCK, PgParams(), &row, m_config.statementTimeoutMs, m_stopPipe.WaitFd());
    // A refused statement is no reason to drop a connection that works; a
    // connection that broke (or a stop) is.
    if (rc != PG_OK) return m_db.Connected() ? PG_OK : rc;
    if (row.Rows() != 1 || row.IsNull(0, 0)) return PG_OK;
    const std::time_t after = local();
    // The database read its clock between the two readings of this one.
    const int64_t ahead = static_cast<int64_t>(before) + (static_cast<int64_t>(after) - before) / 2 - row.Int(0, 0);
    m_clockAhead = ahead;
    m_clockKnown = true;
    LeagueStatus s;
    s.clockKnown = true;
    s.clockAheadSeconds = ahead;
    const std::string said = s.ClockText();
    if (!said.empty() && !m_clockLogged) {
        Log(said);
        m_clockLogged = true;
    }
    return PG_OK;
}

int LeagueSync::Push() {
    const int stopFd = m_stopPipe.WaitFd();
    const int t = m_config.statementTimeoutMs;
    const std::vector<OutboxRecord> records = m_outbox.Pending(m_config.pushBatch);
    if (records.empty()) return PG_OK;
    int rc = m_db.Exec("BEGIN", t, stopFd);
    for (size_t i = 0; rc == PG_OK && i < records.size(); ++i) {
        const OutboxRecord& r = records[i];
        PgParams p;
        p.Uuid(r.id).Text(m_server);
        if (r.type == OutboxType::BanChange) {
            const BanRecord& b = r.ban.record;
            // An address ban on 0.0.0.0 would ban every player whose address
            // is not known: the league never gets one (queued before this
            // scanner refused to make them).
            if (b.kind == BanKind::ByAddress && b.address == 0) continue;
            p.Int2(static_cast<int16_t>(r.ban.action))
                .Int2(static_cast<int16_t>(b.kind))
                .Bytes(b.name.view())
                .Int8(AddressNumber(b.address))
                .Int8(UnixSeconds(b.start))
                .Int8(UnixSeconds(b.end))
                .Text(r.ban.actor.empty() ? std::string("unknown") : CutUtf8(r.ban.actor, MAX_ACTOR_BYTES))
                .Text(CutUtf8(r.ban.reason, MAX_REASON_BYTES));
            rc = m_db.Exec(PUSH_BAN_CHANGE, p, nullptr, t, stopFd);
        } else {
            const HistoryRecord& h = r.history;
            p.Bytes(h.name.view()).Int8(AddressNumber(h.address));
            if (r.type == OutboxType::Offence) p.Bytes(h.files.view());
            p.Int8(UnixSeconds(h.at));
            rc = m_db.Exec(r.type == OutboxType::Visit ? PUSH_VISIT : PUSH_OFFENCE, p, nullptr, t, stopFd);
        }
    }
    if (rc == PG_OK) rc = m_db.Exec("COMMIT", t, stopFd);
    if (rc != PG_OK) {
        // A failed rollback leaves a broken connection, which the caller's failure closes.
        if (m_db.Connected()) (void)m_db.Exec("ROLLBACK", t, stopFd);
        return rc;
    }
    m_pushed += records.size();
    // Should the trim fail, the records stay queued and are pushed again
    // (the database takes each id once).
    if (m_outbox.Trim(records.size()) == OUTBOX_OK) {
        m_committedHead = 0;
    } else {
        m_committedHead = records.size();
        Log("League outbox " + m_outbox.Path() + " cannot be trimmed");
    }
    return PG_OK;
}

int LeagueSync::ApplyBatch(std::vector<BanChange>& changes, uint64_t lastSeq, bool last) {
    const size_t pulled = changes.size();
    // Changes made here and not yet in the database come after everything
    // the database holds; applying them again keeps them in force.
    const std::vector<BanChange> pending = m_outbox.PendingBanChanges(m_committedHead);
    changes.insert(changes.end(), pending.begin(), pending.end());
    {
        std::lock_guard<std::mutex> hold(m_heldLock);
        for (const OutboxRecord& r : m_held) changes.push_back(r.ban);
    }
    if ((last ? m_target.ApplyLeagueChanges(changes) : m_target.ApplyLeagueChangesInMemory(changes)) != 0) {
        Log("League changes could not be applied to the local ban list; trying again");
        return LEAGUE_APPLY_FAILED;
    }
    m_pulled += pulled;
    if (!last) return PG_OK;
    LeagueProgress next = m_progress;
    next.lastApplied = lastSeq;
    if (WriteProgress(m_progressPath, next) != RECORD_FILE_OK) {
        // The list has the changes; without the number they are applied
        // again next time, which changes nothing.
        Log("League state " + m_progressPath + " cannot be written");
    }
    m_progress = next;
    m_lastApplied = lastSeq;
    return PG_OK;
}

std::vector<BanChange> LeagueSync::ChangesOf(const PgResult& rows) {
    const int n = rows.Rows();
    std::vector<BanChange> changes;
    changes.reserve(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) {
        const auto seq = static_cast<uint64_t>(rows.Int(i, 0));
        const std::string why = Unusable(rows, i);
        if (!why.empty()) {
            // Said once, even when the batch is handed over again.
            if (seq > m_skipLogged) Log("League: change " + std::to_string(seq) + " from the league skipped: " + why);
            m_skipLogged = std::max(m_skipLogged, seq);
            continue;
        }
        BanChange c;
        c.action = static_cast<BanAction>(rows.Int(i, 1));
        c.record.kind = static_cast<BanKind>(rows.Int(i, 2));
        c.record.name.Set(RecordName(rows.Bytes(i, 3)));
        c.record.address = AddressFromNumber(rows.Int(i, 4));
        c.record.start = StoreSeconds(rows.Int(i, 5));
        c.record.end = StoreSeconds(rows.Int(i, 6));
        c.server = rows.Bytes(i, 7);
        c.actor = CutUtf8(rows.Bytes(i, 8), MAX_ACTOR_BYTES);
        c.reason = CutUtf8(rows.Bytes(i, 9), MAX_REASON_BYTES);
        changes.push_back(std::move(c));
    }
    return changes;
}

int LeagueSync::Pull(bool keepAlive) {
    const int stopFd = m_stopPipe.WaitFd();
    const int t = m_config.statementTimeoutMs;
    auto ask = [&](uint64_t after, bool alive) {
        PgParams params;
        params.Int8(static_cast<int64_t>(after)).Int8(static_cast<int64_t>(m_config.pullBatch));
        if (alive) m_live.KeepAliveParams(params, m_clock.NowMs());
        return m_db.Send(alive ? PULL_FEED_KEEPING_ALIVE.c_str() : PULL_FEED, params);
    };
    // Each full batch goes into the list as it comes, in memory, read and
    // applied by a helper thread while this one receives the next batch
    // (the server has asked for it before). The last batch's apply writes
    // the ban file once for the whole pull, and only then is the progress
    // kept: a pull cut short by a crash or an outage comes again from where
    // the file and the progress stand.
    std::thread helper;
    int helped = PG_OK;  // the helper's result, read after it is joined
    auto join = [&] {
        if (helper.joinable()) helper.join();
        return helped;
    };
    struct Joined {
        std::thread& helper;
        ~Joined() {
            if (helper.joinable()) helper.join();
        }
    } joinedAtReturn{helper};
    auto applyInMemory = [this, &helped](const PgResult& rows, uint64_t upTo) {
        std::vector<BanChange> changes = ChangesOf(rows);
        helped = ApplyBatch(changes, upTo, false);
    };
    uint64_t after = m_progress.lastApplied;
    int rc = ask(after, keepAlive);
    if (rc != PG_OK) return rc;
    for (;;) {
        PgResult rows;
        rc = m_db.Receive(&rows, t, stopFd);
        if (rc != PG_OK) return rc;
        const int n = rows.Rows();
        const bool more = static_cast<size_t>(n) >= m_config.pullBatch && n > 0;
        if (n > 0) after = static_cast<uint64_t>(rows.Int(n - 1, 0));
        // The next batch is asked for before this one is read and applied,
        // so that the server runs it meanwhile.
        if (more && (rc = ask(after, false)) != PG_OK) return rc;
        if (join() != PG_OK) {
            // The batch asked for is read and dropped: the connection stays
            // usable, and the same changes come again.
            PgResult dropped;
            if (more) (void)m_db.Receive(&dropped, t, stopFd);  // a failure closes it, as any other
            return helped;
        }
        if (more) {
            auto batch = std::make_shared<const PgResult>(std::move(rows));
            try {
                helper = std::thread([applyInMemory, batch, after] { applyInMemory(*batch, after); });
            } catch (const std::system_error&) {
                applyInMemory(*batch, after);  // no thread: here, before the next batch is received
            }
            continue;
        }
        // The last batch. Rows were taken (skipped ones too): the progress
        // moves past them.
        std::vector<BanChange> changes = ChangesOf(rows);
        if (after != m_progress.lastApplied) return ApplyBatch(changes, after, true);
        return PG_OK;
    }
}

}  // namespace qvr::league
