// LeagueLive: the live state, the commands and the screenshots on the league
// worker's connection.
#include "league/league_live.h"


#include <algorithm>
#include <ctime>

#include "common/sanitise.h"
#include "league/league_sync.h"
#include "league/league_types.h"
#include "platform/socket.h"

namespace qvr::league {

namespace {

int64_t LiveAddressNumber(uint32_t address) { return static_cast<int64_t>(platform::FromNetworkOrder(address)); }

// There is one row per server: the first write inserts it and later ones overwrite it. seen_at
// comes from the database's clock, not this machine's.
constexpr char UPSERT_SERVER[] =
    "INSERT INTO qvr_servers AS s (server, label, address, map, game_type, state, players, version, started_at, "
    "seen_at) VALUES ($1, $2, $3, $4, $5, $6, $7::int4, $8, to_timestamp($9), now()) "
    "ON CONFLICT (server) DO UPDATE SET label = EXCLUDED.label, address = EXCLUDED.address, map = EXCLUDED.map, "
    "game_type = EXCLUDED.game_type, state = EXCLUDED.state, players = EXCLUDED.players, "
    "version = EXCLUDED.version, started_at = EXCLUDED.started_at, seen_at = now()";
constexpr char DELETE_PLAYERS[] = "DELETE FROM qvr_live_players WHERE server = $1";
// The slots still in use come as text such as "1,3". An empty text gives an empty array, and <>
// ALL holds for every row then, so all the server's players are removed.
constexpr char DELETE_GONE_PLAYERS[] =
    "DELETE FROM qvr_live_players WHERE server = $1 AND slot <> ALL (string_to_array($2, ',')::int4[])";
constexpr char UPSERT_PLAYER[] =
    "INSERT INTO qvr_live_players (server, slot, name, address, ping, scan_state, joined_at) "
    "VALUES ($1, $2::int4, $3, '0.0.0.0'::inet + $4, $5::int4, $6, to_timestamp($7)) "
    "ON CONFLICT (server, slot) DO UPDATE SET name = EXCLUDED.name, address = EXCLUDED.address, "
    "ping = EXCLUDED.ping, scan_state = EXCLUDED.scan_state, joined_at = EXCLUDED.joined_at";
// Both changes are one statement, so a reader does not see an offline server that still has
// players. The DELETE runs although the UPDATE does not read from it.
constexpr char OFFLINE[] =
    "WITH gone AS (DELETE FROM qvr_live_players WHERE server = $1) "
    "UPDATE qvr_servers SET state = 'Offline', players = 0, seen_at = now() WHERE server = $1";
// Two processes of one server never both take a command: the inner select
// skips rows another transaction has locked, and the outer condition looks
// again at taken_at once the row is locked.
constexpr char TAKE_COMMANDS[] =
    "UPDATE qvr_commands SET taken_at = now() WHERE id IN (SELECT id FROM qvr_commands WHERE server = $1 AND "
    "taken_at IS NULL ORDER BY id LIMIT $2 FOR UPDATE SKIP LOCKED) AND taken_at IS NULL "
    "RETURNING id, left(command, 64), left(arguments, 4096), left(requested_by, 255), "
    "(CASE WHEN now() - requested_at > $3::int8 * interval '1 second' THEN 1 ELSE 0 END)::int2";
// The notification is selected from the updated row, so an id that no longer exists sends none.
constexpr char ANSWER_COMMAND[] =
    "WITH a AS (UPDATE qvr_commands SET done_at = now(), ok = ($2::int2 = 1), answer = $3 WHERE id = $1 "
    "RETURNING id) SELECT pg_notify('qvr_command_done', id::text) FROM a";
// Storing a picture also clears this server's pictures older than $6 days.
constexpr char STORE_SCREENSHOT[] =
    "WITH old AS (DELETE FROM qvr_screenshots WHERE server = $1 AND taken_at < now() - $6::int8 * interval '1 day') "
    "INSERT INTO qvr_screenshots (server, name, address, taken_at, jpeg) "
    "VALUES ($1, $2, '0.0.0.0'::inet + $3, to_timestamp($4), $5)";
// TakeCommands also compares the number of rows it got with this to decide whether more may be
// waiting.
constexpr int64_t COMMANDS_PER_TAKE = 16;

constexpr const char* LIVE_STATES[] = {"Online", "Offline", "Contacting Game Server"};

// Ping is left out because it changes all the time and travels with the keep-alive instead. A new
// ping alone must not cause a state write.
bool SameButPing(const LivePlayer& a, const LivePlayer& b) {
    return a.slot == b.slot && a.name == b.name && a.address == b.address && a.scan == b.scan &&
           a.joinedAt == b.joinedAt;
}

// Players are compared position by position, which works because Publish has sorted both lists by
// slot.
bool SameButPings(const LiveState& a, const LiveState& b) {
    if (!(a.server == b.server) || a.players.size() != b.players.size()) return false;
    for (size_t i = 0; i < a.players.size(); ++i)
        if (!SameButPing(a.players[i], b.players[i])) return false;
    return true;
}

// The form string_to_array takes apart in SQL: 3 and 7 give "3,7", and no numbers give an empty
// string.
std::string Join(const std::vector<int>& numbers) {
    std::string out;
    for (int n : numbers) out += (out.empty() ? "" : ",") + std::to_string(n);
    return out;
}

}  // namespace

const char* ScanStateText(LiveScanState state) {
    switch (state) {
        case LiveScanState::Clean: return "clean";
        case LiveScanState::Bad: return "bad";
        case LiveScanState::NotScanned: return "not scanned";
        case LiveScanState::NoClient: return "no client";
    }
    // Reached only by a value outside the enumeration.
    return "not scanned";
}

std::string LeagueCommand::Actor() const { return requestedBy + " on the web"; }

// The space is added only when there are arguments, so a bare command has none trailing.
std::string LeagueCommand::Line() const { return arguments.empty() ? command : command + " " + arguments; }

// Exact match, case included. A command added here also belongs in LeagueCommandUsage, which is
// the answer to a refused one.
bool IsLeagueCommand(std::string_view command) {
    return command == "say" || command == "kick" || command == "kill" || command == "screenshot";
}

std::string LeagueCommandUsage() { return "usage: say TEXT | kick NAME | kill NAME | screenshot NAME"; }

// These clauses go in front of a statement that owns $1 and $2. $3 to $8 are the ones
// KeepAliveParams appends, in that order. unnest pairs slots with pings by position, and rows
// whose ping is unchanged are not rewritten. $7 is 1 when a sample is due; only then is one
// inserted, provided the server has a row, and old samples and pictures are deleted. The sample
// cleanup covers every server, the picture cleanup only this one.
const char LeagueLive::KEEP_ALIVE_CTES[] =
    "WITH alive AS (UPDATE qvr_servers SET seen_at = now() WHERE server = $3 RETURNING 1), "
    "pings AS (UPDATE qvr_live_players p SET ping = x.ping FROM unnest(string_to_array($4, ',')::int4[], "
    "string_to_array($5, ',')::int4[]) AS x(slot, ping) WHERE p.server = $3 AND p.slot = x.slot AND "
    "p.ping <> x.ping RETURNING 1), "
    "sample AS (INSERT INTO qvr_server_samples (server, at, players) SELECT $3, now(), $6::int4 "
    "WHERE $7::int2 = 1 AND EXISTS (SELECT 1 FROM alive) ON CONFLICT DO NOTHING RETURNING 1), "
    "old_samples AS (DELETE FROM qvr_server_samples WHERE $7::int2 = 1 AND at < now() - interval '90 days' "
    "RETURNING 1), "
    "old_shots AS (DELETE FROM qvr_screenshots WHERE $7::int2 = 1 AND server = $3 AND "
    "taken_at < now() - $8::int8 * interval '1 day' RETURNING 1) ";

// A retention of zero or less falls back to 30 days. The construction time is kept as the start
// time for states that carry none.
LeagueLive::LeagueLive(const LeagueConfig& config, std::string server, LogSink log)
    : m_server(std::move(server)),
      m_log(std::move(log)),
      m_screenshotsOn(config.screenshots),
      m_screenshotLimit(config.screenshotLimit),
      m_screenshotDays(config.screenshotDays > 0 ? config.screenshotDays : 30),
      m_spacingMs(config.publishSpacingMs),
      m_sampleMs(config.sampleEveryMs),
      m_startedAt(static_cast<int64_t>(std::time(nullptr))) {}

// Only stores the state for Work to write later. True means something other than pings changed.
bool LeagueLive::Publish(LiveState state) {
    // The values as the database takes them: texts valid UTF-8 and cut,
    // players by slot, each slot once, so many at most.
    LiveServer& s = state.server;
    for (std::string* t : {&s.label, &s.address, &s.map, &s.gameType, &s.version}) *t = CutUtf8(*t, MAX_LIVE_TEXT_BYTES);
    // Any state outside LIVE_STATES is published as Offline.
    if (std::find(std::begin(LIVE_STATES), std::end(LIVE_STATES), s.state) == std::end(LIVE_STATES)) s.state = "Offline";
    if (s.startedAt <= 0) s.startedAt = m_startedAt;
    // The sort must be stable and come before unique, which only removes neighbours. Slots 3, 1, 3
    // become 1, 3, and the entry kept for slot 3 is the one given first.
    std::stable_sort(state.players.begin(), state.players.end(),
                     [](const LivePlayer& a, const LivePlayer& b) { return a.slot < b.slot; });
    state.players.erase(std::unique(state.players.begin(), state.players.end(),
                                    [](const LivePlayer& a, const LivePlayer& b) { return a.slot == b.slot; }),
                        state.players.end());
    // The list is sorted by now, so the highest slots are the ones cut.
    if (state.players.size() > MAX_LIVE_PLAYERS) state.players.resize(MAX_LIVE_PLAYERS);
    for (LivePlayer& p : state.players) {
        if (p.name.size() > MAX_LIVE_NAME_BYTES) p.name.resize(MAX_LIVE_NAME_BYTES);
        p.ping = std::clamp(p.ping, 0, 99999);
    }
    std::lock_guard<std::mutex> hold(m_lock);
    const bool changed = !m_have || !SameButPings(m_wanted, state);
    // Work compares this number with the one it last wrote. The new state is kept even when the
    // number stays, so that the next keep-alive sends the latest pings.
    if (changed) ++m_version;
    m_wanted = std::move(state);
    m_have = true;
    return changed;
}

int LeagueLive::QueueScreenshot(LeagueScreenshot shot) {
    if (!m_screenshotsOn) return LEAGUE_SCREENSHOTS_OFF;
    // The limit itself is already too large: a picture must be smaller than it.
    if (shot.jpeg.empty() || shot.jpeg.size() >= m_screenshotLimit) return LEAGUE_SCREENSHOT_REFUSED;
    if (shot.name.size() > MAX_LIVE_NAME_BYTES) shot.name.resize(MAX_LIVE_NAME_BYTES);
    bool dropped = false;
    {
        std::lock_guard<std::mutex> hold(m_lock);
        if (m_shots.size() >= MAX_QUEUED_SCREENSHOTS) {
            m_shots.pop_front();
            dropped = true;
        }
        // The sequence number lets StoreScreenshots recognise its picture again after sending it
        // without the lock.
        m_shots.emplace_back(++m_shotSeq, std::move(shot));
        // The count is kept beside the queue so that DueAtMs and Work can test it without taking
        // the lock.
        m_shotCount = m_shots.size();
    }
    // Logged after the lock is released, so a slow log does not hold up Publish or the worker.
    if (dropped) Log("League: more screenshots wait than the league is sent; the oldest is not stored there");
    return 0;
}

// To be called for each new connection. The next state write is then a whole one, and commands are
// looked for at once, since notifications sent while no connection listened are not delivered
// later.
void LeagueLive::Connected() {
    m_writtenValid = false;
    m_commandsDue = true;
}

bool LeagueLive::WantsCommands(const std::vector<PgConnection::Notification>& notifications) const {
    // An empty payload is meant for every server, any other only for the server it names.
    for (const auto& n : notifications)
        if (n.channel == "qvr_commands" && (n.payload.empty() || n.payload == m_server)) return true;
    return false;
}

// Returns 0 for work to do now, UINT64_MAX when nothing waits, and otherwise the time of the next
// state write.
uint64_t LeagueLive::DueAtMs() const {
    // Commands count as due only while a runner is set. Without that test the answer would stay 0
    // while Work kept skipping them.
    if (!m_answers.empty() || m_shotCount.load() > 0 || (m_commandsDue && m_runner.load())) return 0;
    std::lock_guard<std::mutex> hold(m_lock);
    if (!m_have || (m_writtenValid && m_version == m_writtenVersion)) return UINT64_MAX;
    // A last write at 10000 with a spacing of 2000 gives 12000. Connected does not reset the last
    // write time, so the spacing holds across a reconnect.
    return m_lastWriteMs == 0 ? 0 : m_lastWriteMs + m_spacingMs;
}

// Answers held from earlier go first, then the state, new commands and screenshots. The first
// failure ends the round and leaves the rest for the next call. The fields on what was written are
// used without the lock here, in Connected and in the keep-alive methods, so these must all run on
// one thread.
int LeagueLive::Work(PgConnection& db, uint64_t nowMs, int timeoutMs, int stopFd) {
    int rc = WriteAnswers(db, timeoutMs, stopFd);
    if (rc != PG_OK) return rc;
    LiveState wanted;
    uint64_t version = 0;
    bool due = false;
    {
        std::lock_guard<std::mutex> hold(m_lock);
        due = m_have && (!m_writtenValid || m_version != m_writtenVersion) &&
              (m_lastWriteMs == 0 || nowMs >= m_lastWriteMs + m_spacingMs);
        if (due) {
            // The state is copied so that the lock is not held during the database write, and
            // Publish need not wait for it.
            wanted = m_wanted;
            version = m_version;
        }
    }
    if (due) {
        rc = WriteState(db, wanted, !m_writtenValid, timeoutMs, stopFd);
        if (rc != PG_OK) return rc;
        // Recorded only after the commit, because the next write sends just the differences from
        // m_written. A failed write leaves the old record and is tried again.
        m_written = std::move(wanted);
        m_writtenValid = true;
        m_everWritten = true;
        // The version copied with the state, not the current one. If Publish raised it from 5 to 6
        // during the write, 5 is stored and the state is due again.
        m_writtenVersion = version;
        m_lastWriteMs = nowMs;
        m_lastPublishAt = static_cast<int64_t>(std::time(nullptr));
        ++m_published;
    }
    if (m_commandsDue && m_runner.load()) {
        rc = TakeCommands(db, timeoutMs, stopFd);
        if (rc != PG_OK) return rc;
    }
    return m_shotCount.load() > 0 ? StoreScreenshots(db, timeoutMs, stopFd) : PG_OK;
}

// With whole set, everything is written anew; otherwise only what differs from m_written. Nothing
// is read back from the database for this.
int LeagueLive::WriteState(PgConnection& db, const LiveState& state, bool whole, int t, int stopFd) {
    const LiveServer& s = state.server;
    const bool serverChanged = whole || !(s == m_written.server);
    std::vector<const LivePlayer*> changed;
    std::vector<int> slots;
    for (const LivePlayer& p : state.players) {
        slots.push_back(p.slot);
        const auto before = std::find_if(m_written.players.begin(), m_written.players.end(),
                                         [&p](const LivePlayer& w) { return w.slot == p.slot; });
        // The pointers refer into state.players, which must stay unchanged until the upserts are
        // done.
        if (whole || before == m_written.players.end() || !SameButPing(*before, p)) changed.push_back(&p);
    }
    // True when a slot written before is no longer in use. A whole write does not need this, as it
    // deletes all the server's players first.
    const bool gone = !whole && std::any_of(m_written.players.begin(), m_written.players.end(), [&](const LivePlayer& w) {
        return std::find(slots.begin(), slots.end(), w.slot) == slots.end();
    });
    // One transaction, so readers see either the old set of players or the new one, not the gap
    // between deletes and inserts.
    int rc = db.Exec("BEGIN", t, stopFd);
    if (rc == PG_OK && serverChanged)
        rc = db.Exec(UPSERT_SERVER,
                     PgParams()
                         .Text(m_server)
                         .Text(s.label)
                         .Text(s.address)
                         .Text(s.map)
                         .Text(s.gameType)
                         .Text(s.state)
                         .Int8(s.players)
                         .Text(s.version)
                         .Int8(s.startedAt),
                     nullptr, t, stopFd);
    if (rc == PG_OK && whole) rc = db.Exec(DELETE_PLAYERS, PgParams().Text(m_server), nullptr, t, stopFd);
    if (rc == PG_OK && gone)
        rc = db.Exec(DELETE_GONE_PLAYERS, PgParams().Text(m_server).Text(Join(slots)), nullptr, t, stopFd);
    for (size_t i = 0; rc == PG_OK && i < changed.size(); ++i) {
        const LivePlayer& p = *changed[i];
        rc = db.Exec(UPSERT_PLAYER,
                     PgParams()
                         .Text(m_server)
                         .Int8(p.slot)
                         .Bytes(p.name)
                         .Int8(LiveAddressNumber(p.address))
                         .Int8(p.ping)
                         .Text(ScanStateText(p.scan))
                         .Int8(p.joinedAt),
                     nullptr, t, stopFd);
    }
    if (rc == PG_OK) rc = db.Exec("COMMIT", t, stopFd);
    // A failed rollback leaves a broken connection, which rc closes.
    if (rc != PG_OK && db.Connected()) (void)db.Exec("ROLLBACK", t, stopFd);
    // Still the code of the first failure; the result of the rollback does not replace it.
    return rc;
}

// Appends the values for $3 to $8 of KEEP_ALIVE_CTES, so the caller must already have added
// exactly two parameters.
void LeagueLive::KeepAliveParams(PgParams& params, uint64_t nowMs) {
    std::vector<int> slots, pings;
    int players = 0;
    bool have = false;
    {
        std::lock_guard<std::mutex> hold(m_lock);
        have = m_have;
        players = m_wanted.server.players;
        // Kept so that KeptAlive can record exactly the pings that were sent, even if Publish
        // brings newer ones meanwhile.
        m_pingsSent = m_wanted.players;
    }
    if (!m_writtenValid) m_pingsSent.clear();  // no rows of this connection yet
    for (const LivePlayer& p : m_pingsSent) {
        // Both lists grow together, since the SQL matches them by position.
        slots.push_back(p.slot);
        pings.push_back(p.ping);
    }
    // A sample waits until the state has been written on this connection.
    m_sampleInFlight = have && m_writtenValid && nowMs >= m_nextSampleMs;
    params.Text(m_server)
        .Text(Join(slots))
        .Text(Join(pings))
        .Int8(players)
        .Int2(m_sampleInFlight ? 1 : 0)
        .Int8(m_screenshotDays);
    // The interval counts from this call: at 5000 with 60000 between samples, the next is due at
    // 65000.
    if (m_sampleInFlight) m_nextSampleMs = nowMs + m_sampleMs;
}

// To be called once the keep-alive has succeeded. Players are matched by slot, and the list is
// emptied so that no ping is recorded twice.
void LeagueLive::KeptAlive() {
    for (const LivePlayer& sent : m_pingsSent)
        for (LivePlayer& w : m_written.players)
            if (w.slot == sent.slot) w.ping = sent.ping;
    m_pingsSent.clear();
}

int LeagueLive::WriteOffline(PgConnection& db, int timeoutMs) {
    // If this object has not written a state, or the connection is gone, there is nothing to mark
    // and that is no failure.
    if (!m_everWritten || !db.Connected()) return PG_OK;
    return db.Exec(OFFLINE, PgParams().Text(m_server), nullptr, timeoutMs, -1);
}

// The statement marks the commands as taken before any of them runs. If the process ends in
// between, a command is lost rather than run twice.
int LeagueLive::TakeCommands(PgConnection& db, int t, int stopFd) {
    PgResult rows;
    int rc = db.Exec(TAKE_COMMANDS, PgParams().Text(m_server).Int8(COMMANDS_PER_TAKE).Int8(COMMAND_EXPIRY_SECONDS),
                     &rows, t, stopFd);
    if (rc != PG_OK) return rc;
    struct Taken {
        LeagueCommand command;
        bool expired = false;
    };
    std::vector<Taken> taken;
    for (int i = 0; i < rows.Rows(); ++i) {
        Taken one;
        one.command.id = rows.Int(i, 0);
        one.command.command = ValidUtf8(rows.Bytes(i, 1));
        one.command.arguments = CutUtf8(rows.Bytes(i, 2), MAX_COMMAND_ARGUMENT_BYTES);
        one.command.requestedBy = ValidUtf8(rows.Bytes(i, 3));
        one.expired = rows.Int(i, 4) != 0;
        taken.push_back(std::move(one));
    }
    // UPDATE ... RETURNING promises no order, so sorting by id restores the order in which they
    // were selected.
    std::sort(taken.begin(), taken.end(), [](const Taken& a, const Taken& b) { return a.command.id < b.command.id; });
    // A full batch of 16 means more may wait, so the next round asks again; with 5 rows the queue
    // was drained. A failed query returns earlier and leaves the flag set.
    m_commandsDue = rows.Rows() >= COMMANDS_PER_TAKE;
    m_taken += taken.size();
    for (const Taken& one : taken) {
        const LeagueCommand& c = one.command;
        LeagueCommandAnswer answer;
        // Command and requester come from the database, so they are escaped before they reach the
        // log.
        const std::string said = "league: " + EscapeForLog(c.Line()) + " (by " + EscapeForLog(c.Actor()) + ")";
        // Age is measured in SQL by the database's clock, so a wrong clock on this machine does
        // not expire commands.
        if (one.expired) {
            Log(said + ": expired, not run");
            answer = {false, "expired"};
        } else if (!IsLeagueCommand(c.command)) {
            Log(said);
            answer = {false, LeagueCommandUsage()};
        } else {
            Log(said);
            LeagueCommandRunner* runner = m_runner.load();
            // The runner is loaded afresh for each command because it may have been removed since
            // Work tested it. It is called without m_lock held.
            answer = runner ? runner->RunLeagueCommand(c) : LeagueCommandAnswer{false, "this scanner takes no commands"};
        }
        answer.answer = CutUtf8(answer.answer, MAX_COMMAND_ANSWER_BYTES);
        // Answers that cannot be sent pile up here, so the oldest gives way once the limit is
        // reached.
        if (m_answers.size() >= MAX_HELD_ANSWERS) m_answers.erase(m_answers.begin());
        m_answers.emplace_back(c.id, std::move(answer));
    }
    return WriteAnswers(db, t, stopFd);
}

// Sends the oldest answer first and removes it only after the database has replied, so a lost
// connection keeps it for the next call.
int LeagueLive::WriteAnswers(PgConnection& db, int t, int stopFd) {
    while (!m_answers.empty()) {
        const auto& [id, answer] = m_answers.front();
        const int rc =
            db.Exec(ANSWER_COMMAND, PgParams().Int8(id).Int2(answer.ok ? 1 : 0).Text(answer.answer), nullptr, t, stopFd);
        // An answer the database refuses is logged and then removed like a sent one; left in place
        // it would block those behind it.
        if (rc == PG_QUERY_FAILED)
            Log("League: the answer to command " + std::to_string(id) + " was refused by the league database: " +
                db.Error());
        else if (rc != PG_OK)
            return rc;
        m_answers.erase(m_answers.begin());
    }
    return PG_OK;
}

// Sends pictures until the queue is empty or the connection fails.
int LeagueLive::StoreScreenshots(PgConnection& db, int t, int stopFd) {
    for (;;) {
        LeagueScreenshot shot;
        uint64_t seq = 0;
        {
            std::lock_guard<std::mutex> hold(m_lock);
            if (m_shots.empty()) return PG_OK;
            seq = m_shots.front().first;
            // Copied rather than taken out, so a failed connection leaves the picture queued. The
            // lock is not held during the upload, and QueueScreenshot can go on adding.
            shot = m_shots.front().second;
        }
        const int rc = db.Exec(
            STORE_SCREENSHOT,
            PgParams()
                .Text(m_server)
                .Bytes(shot.name)
                .Int8(LiveAddressNumber(shot.address))
                .Int8(shot.takenAt)
                .Bytes(std::string_view(reinterpret_cast<const char*>(shot.jpeg.data()), shot.jpeg.size()))
                .Int8(m_screenshotDays),
            nullptr, t, stopFd);
        if (rc == PG_QUERY_FAILED) {
            // The database refuses this one (it would refuse it again): it is dropped.
            Log("League: a screenshot of " + EscapeForLog(ValidUtf8(shot.name)) + " was refused by the league database: " + db.Error());
        } else if (rc != PG_OK) {
            return rc;
        } else {
            ++m_stored;
        }
        std::lock_guard<std::mutex> hold(m_lock);
        // Unless the queue, full, dropped it meanwhile.
        if (!m_shots.empty() && m_shots.front().first == seq) m_shots.pop_front();
        m_shotCount = m_shots.size();
    }
}

}  // namespace qvr::league
