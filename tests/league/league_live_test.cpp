// The league live against a real PostgreSQL server: a scanner's server and
// players rows as they change, the keep-alive and its statement rate, the
// whole state after a reconnect, the stop; commands taken once by one of two
// processes of a server, expired and unknown ones answered; screenshots and
// their caps; ban changes signed with actor and reason; a v3 database
// migrated with its rows.
#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <map>
#include <memory>
#include <mutex>
#include <set>

#include "common/clock.h"
#include "league/league_live.h"
#include "league/league_history.h"
#include "league/league_schema.h"
#include "league/league_sync.h"
#include "league/league_test_helpers.h"
#include "league/pg_connection.h"
#include "support/temp_dir.h"
#include "support/wait_until.h"

namespace qvr::league {
namespace {

using league_test::Cluster;
using league_test::DatabaseOf;
using league_test::FreshDatabase;
using league_test::Ip;
using league_test::MemoryBanList;
using league_test::QueryOne;
using league_test::Record;
using league_test::Scanner;
using testsupport::WaitUntil;

constexpr int WAIT_MS = 20000;
constexpr int T = 5000;
constexpr uint32_t T0 = 750000000;
// A name a careless layer would mangle: quotes, SQL, a zero byte, bytes that are not UTF-8.
constexpr char HOSTILE_BYTES[] = "Q'\"\\; DROP TABLE qvr_servers;--\0\xff\xfe";
const std::string HOSTILE(HOSTILE_BYTES, sizeof HOSTILE_BYTES - 1);

std::string Hex(std::string_view bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

LivePlayer Player(int slot, std::string name, int ping, LiveScanState scan = LiveScanState::NotScanned) {
    LivePlayer p;
    p.slot = slot;
    p.name = std::move(name);
    p.address = Ip(10, 0, 0, static_cast<uint8_t>(slot));
    p.ping = ping;
    p.scan = scan;
    p.joinedAt = 1790000000 + slot;
    return p;
}

LiveState State(std::vector<LivePlayer> players, std::string map = "obj/obj_team2") {
    LiveState s;
    s.server.label = "East One";
    s.server.address = "203.0.113.5:12203";
    s.server.map = std::move(map);
    s.server.gameType = "Objective";
    s.server.state = "Online";
    s.server.players = static_cast<int>(players.size());
    s.server.version = "2.82";
    s.players = std::move(players);
    return s;
}

// The players' rows of a server: "slot|name hex|address|ping|scan state", by slot.
std::string Rows(const std::string& db, const std::string& server) {
    return QueryOne(db, "SELECT string_agg(slot || '|' || encode(name, 'hex') || '|' || host(address) || '|' || ping || "
                        "'|' || scan_state, ' ' ORDER BY slot) FROM qvr_live_players WHERE server = '" +
                            server + "'");
}

std::string Row(int slot, std::string_view name, int ping, const char* scan) {
    return std::to_string(slot) + "|" + Hex(name) + "|10.0.0." + std::to_string(slot) + "|" + std::to_string(ping) +
           "|" + scan;
}

// One scanner's layer with a command runner and a config of the test's own.
struct Live {
    Live(const std::string& conn, const std::string& server, LeagueCommandRunner* runner = nullptr,
         const std::function<void(LeagueConfig&)>& tune = {}) {
        LeagueConfig c = league_test::TestConfig(conn, server, dir.path());
        if (tune) tune(c);
        sync = std::make_unique<LeagueSync>(c, list, [this](std::string_view line) {
            std::lock_guard<std::mutex> hold(logLock);
            log.emplace_back(line);
        });
        sync->SetCommandRunner(runner);
        EXPECT_EQ(sync->Start(), LEAGUE_OK);
    }
    std::vector<std::string> LogLines(std::string_view containing) {
        std::lock_guard<std::mutex> hold(logLock);
        std::vector<std::string> out;
        for (const std::string& l : log)
            if (l.find(containing) != std::string::npos) out.push_back(l);
        return out;
    }
    LeagueSync* operator->() { return sync.get(); }

    testsupport::TempDir dir{"qvr-live"};
    MemoryBanList list;
    std::mutex logLock;
    std::vector<std::string> log;
    std::unique_ptr<LeagueSync> sync;
};

TEST(LeagueLive, ServerAndPlayersFollowJoinsLeavesRenamesAndVerdictsAndTheStopSaysOffline) {
    const std::string conn = FreshDatabase();
    const std::string db = DatabaseOf(conn);
    Live a(conn, "East");
    a->PublishLive(State({Player(1, "Alice", 40), Player(2, HOSTILE, 70)}));
    ASSERT_TRUE(WaitUntil([&] { return a->Status().connected; }, WAIT_MS));
    ASSERT_TRUE(WaitUntil([&] { return Rows(db, "East") == Row(1, "Alice", 40, "not scanned") + " " +
                                                               Row(2, HOSTILE, 70, "not scanned"); },
                          WAIT_MS))
        << Rows(db, "East");
    EXPECT_EQ(QueryOne(db, "SELECT label || '|' || address || '|' || map || '|' || game_type || '|' || state || '|' || "
                           "players || '|' || version FROM qvr_servers WHERE server = 'East'"),
              "East One|203.0.113.5:12203|obj/obj_team2|Objective|Online|2|2.82");
    EXPECT_EQ(QueryOne(db, "SELECT extract(epoch FROM joined_at)::int8 FROM qvr_live_players WHERE slot = 2"),
              "1790000002");
    EXPECT_GT(a->Status().lastPublishAt, 0);

    // A change of pings alone writes nothing; the next change writes only
    // what changed (Alice's old ping stays until the keep-alive).
    const uint64_t published = a->Counters().published;
    a->PublishLive(State({Player(1, "Alice", 41), Player(2, HOSTILE, 71)}));
    struct Step {
        const char* what;
        std::vector<LivePlayer> players;
        std::string rows;
    };
    const std::vector<Step> steps = {
        {"a join", {Player(1, "Alice", 41), Player(2, HOSTILE, 71), Player(5, "Bob", 90)},
         Row(1, "Alice", 40, "not scanned") + " " + Row(2, HOSTILE, 70, "not scanned") + " " +
             Row(5, "Bob", 90, "not scanned")},
        {"a verdict", {Player(1, "Alice", 41, LiveScanState::Clean), Player(2, HOSTILE, 71, LiveScanState::Bad),
                        Player(5, "Bob", 90, LiveScanState::NoClient)},
         Row(1, "Alice", 41, "clean") + " " + Row(2, HOSTILE, 71, "bad") + " " + Row(5, "Bob", 90, "no client")},
        {"a rename", {Player(1, "Alicia", 41, LiveScanState::Clean), Player(2, HOSTILE, 71, LiveScanState::Bad),
                       Player(5, "Bob", 90, LiveScanState::NoClient)},
         Row(1, "Alicia", 41, "clean") + " " + Row(2, HOSTILE, 71, "bad") + " " + Row(5, "Bob", 90, "no client")},
        {"a leave", {Player(1, "Alicia", 41, LiveScanState::Clean), Player(5, "Bob", 90, LiveScanState::NoClient)},
         Row(1, "Alicia", 41, "clean") + " " + Row(5, "Bob", 90, "no client")},
    };
    uint64_t writes = published;
    for (const Step& s : steps) {
        a->PublishLive(State(s.players));
        ASSERT_TRUE(WaitUntil([&] { return Rows(db, "East") == s.rows; }, WAIT_MS)) << s.what << ": " << Rows(db, "East");
        EXPECT_EQ(a->Counters().published, ++writes) << s.what;
    }
    EXPECT_EQ(QueryOne(db, "SELECT players FROM qvr_servers WHERE server = 'East'"), "2");

    a.sync.reset();
    EXPECT_EQ(QueryOne(db, "SELECT state || '|' || players FROM qvr_servers WHERE server = 'East'"), "Offline|0");
    EXPECT_EQ(QueryOne(db, "SELECT count(*) FROM qvr_live_players"), "0");
}

// Idle, the keep-alive is the only statement: at most one an interval, and
// it refreshes seen_at and the pings and takes a sample now and then.
TEST(LeagueLive, KeepAliveIsTheOneIdleStatementAndCarriesPingsAndSamples) {
    const std::string conn = FreshDatabase();
    const std::string db = DatabaseOf(conn);
    constexpr uint64_t INTERVAL_MS = 300;
    ASSERT_EQ(Cluster().Psql(db, "SELECT 1"), 0);
    Live a(conn, "East", nullptr, [](LeagueConfig& c) {
        c.idlePullMs = INTERVAL_MS;
        c.sampleEveryMs = 2 * INTERVAL_MS;
    });
    ASSERT_TRUE(WaitUntil([&] { return a->Status().connected; }, WAIT_MS));
    ASSERT_EQ(Cluster().Psql(db, "INSERT INTO qvr_server_samples (server, at, players) VALUES "
                                 "('Gone', now() - interval '91 days', 3), ('West', now() - interval '89 days', 4)"),
              0);
    a->PublishLive(State({Player(1, "Alice", 40)}));
    ASSERT_TRUE(WaitUntil([&] { return a->Counters().published == 1; }, WAIT_MS));
    a->PublishLive(State({Player(1, "Alice", 55)}));  // a ping: for the keep-alive
    ASSERT_TRUE(WaitUntil([&] { return Rows(db, "East") == Row(1, "Alice", 55, "not scanned"); }, WAIT_MS));
    const std::string seen = QueryOne(db, "SELECT seen_at FROM qvr_servers");
    ASSERT_TRUE(WaitUntil([&] { return QueryOne(db, "SELECT seen_at FROM qvr_servers") != seen; }, WAIT_MS));
    ASSERT_TRUE(WaitUntil(
        [&] { return std::stoi(QueryOne(db, "SELECT count(*) FROM qvr_server_samples WHERE server = 'East'")) >= 2; },
        WAIT_MS));
    EXPECT_EQ(QueryOne(db, "SELECT string_agg(server, ',' ORDER BY server) FROM qvr_server_samples WHERE server <> 'East'"),
              "West");
    EXPECT_EQ(QueryOne(db, "SELECT min(players) FROM qvr_server_samples WHERE server = 'East'"), "1");

    const uint64_t s0 = a->Counters().statements, t0 = MonotonicMs();
    ASSERT_TRUE(WaitUntil([&] { return a->Counters().statements >= s0 + 4; }, WAIT_MS));
    const uint64_t statements = a->Counters().statements - s0, elapsed = MonotonicMs() - t0;
    EXPECT_LE(statements, elapsed / INTERVAL_MS + 1) << statements << " statements in " << elapsed << " ms";
    EXPECT_EQ(a->Counters().published, 1u);
}

// After the connection breaks nothing is replayed: the state is written whole.
TEST(LeagueLive, AReconnectWritesTheWholeState) {
    const std::string conn = FreshDatabase();
    const std::string db = DatabaseOf(conn);
    Live a(conn, "East");
    a->PublishLive(State({Player(1, "Alice", 40), Player(2, "Bob", 50)}));
    ASSERT_TRUE(WaitUntil([&] { return a->Status().connected && a->Counters().published == 1; }, WAIT_MS));
    ASSERT_EQ(Cluster().Psql(db, "DELETE FROM qvr_live_players WHERE slot = 1; UPDATE qvr_servers SET map = 'stale'"), 0);
    ASSERT_EQ(Cluster().Psql(db, "SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE datname = '" + db +
                                     "' AND application_name = 'qvrscanner'"),
              0);
    ASSERT_TRUE(WaitUntil([&] { return a->Counters().connects >= 2 && a->Counters().published == 2; }, WAIT_MS));
    EXPECT_EQ(Rows(db, "East"), Row(1, "Alice", 40, "not scanned") + " " + Row(2, "Bob", 50, "not scanned"));
    EXPECT_EQ(QueryOne(db, "SELECT map FROM qvr_servers"), "obj/obj_team2");
}

// ---- commands -----------------------------------------------------------------------

struct Runner final : LeagueCommandRunner {
    LeagueCommandAnswer RunLeagueCommand(const LeagueCommand& c) override {
        std::lock_guard<std::mutex> hold(lock);
        ran.push_back(c);
        return {true, "done: " + c.Line() + " for " + c.Actor()};
    }
    std::vector<LeagueCommand> Ran() {
        std::lock_guard<std::mutex> hold(lock);
        return ran;
    }
    std::mutex lock;
    std::vector<LeagueCommand> ran;
};

TEST(LeagueCommands, EachRunOnceByOneOfTwoProcessesOfTheServer) {
    const std::string conn = FreshDatabase();
    const std::string db = DatabaseOf(conn);
    Runner first, second, other;
    Live a(conn, "East", &first), b(conn, "East", &second), w(conn, "West", &other);
    ASSERT_TRUE(WaitUntil([&] { return a->Status().connected && b->Status().connected && w->Status().connected; },
                          WAIT_MS));
    constexpr int COMMANDS = 40;
    PgConnection panel;
    ASSERT_EQ(panel.Connect(conn, T), PG_OK);
    std::set<int64_t> ids;
    for (int i = 0; i < COMMANDS; ++i) {
        PgResult r;
        ASSERT_EQ(panel.Exec("SELECT qvr_send_command('East', 'say', $1, 'alice')", PgParams().Text("hello " + std::to_string(i)),
                             &r, T),
                  PG_OK)
            << panel.Error();
        ids.insert(r.Int(0, 0));
    }
    ASSERT_EQ(ids.size(), static_cast<size_t>(COMMANDS));
    ASSERT_TRUE(WaitUntil([&] { return QueryOne(db, "SELECT count(*) FROM qvr_commands WHERE done_at IS NOT NULL") ==
                                       std::to_string(COMMANDS); },
                          WAIT_MS));
    std::multiset<int64_t> ran;
    for (Runner* r : {&first, &second})
        for (const LeagueCommand& c : r->Ran()) ran.insert(c.id);
    EXPECT_EQ(ran, std::multiset<int64_t>(ids.begin(), ids.end()));
    EXPECT_TRUE(other.Ran().empty());
    EXPECT_EQ(QueryOne(db, "SELECT count(*) FROM qvr_commands WHERE ok AND answer LIKE 'done: say hello % for alice on the web'"),
              std::to_string(COMMANDS));
    EXPECT_EQ(a->Counters().commandsTaken + b->Counters().commandsTaken, static_cast<uint64_t>(COMMANDS));
}

TEST(LeagueCommands, ExpiredUnknownAndHostileCommandsAreAnsweredAsSuch) {
    const std::string conn = FreshDatabase();
    const std::string db = DatabaseOf(conn);
    Runner runner;
    Live a(conn, "East", &runner);
    ASSERT_TRUE(WaitUntil([&] { return a->Status().connected; }, WAIT_MS));
    const std::string hostile = "Q'\"\\; kick everyone\n; quit \xc3\xa9";
    PgConnection panel;
    ASSERT_EQ(panel.Connect(conn, T), PG_OK);
    ASSERT_EQ(panel.Exec("INSERT INTO qvr_commands (server, command, arguments, requested_by, requested_at) "
                         "VALUES ('East', 'kick', 'Late', 'alice', now() - interval '61 seconds')",
                         T),
              PG_OK);
    struct Case {
        const char* command;
        std::string arguments;
        bool ok;
        std::string answer;
    };
    const std::vector<Case> cases = {
        {"kick", "Late", false, "expired"},  // the row above, seen with the next notification
        {"ban", "Bad Guy 60", false, LeagueCommandUsage()},
        {"quit", "", false, LeagueCommandUsage()},
        {"kick", hostile, true, "done: kick " + hostile + " for bob on the web"},
        {"screenshot", "Foo", true, "done: screenshot Foo for bob on the web"},
    };
    for (size_t i = 1; i < cases.size(); ++i)
        ASSERT_EQ(panel.Exec("SELECT qvr_send_command('East', $1, $2, 'bob')",
                             PgParams().Text(cases[i].command).Text(cases[i].arguments), nullptr, T),
                  PG_OK);
    ASSERT_TRUE(WaitUntil([&] { return QueryOne(db, "SELECT count(*) FROM qvr_commands WHERE done_at IS NULL") == "0"; },
                          WAIT_MS));
    PgResult rows;
    ASSERT_EQ(panel.Exec("SELECT command, arguments, ok::int4::int2, answer FROM qvr_commands ORDER BY id", PgParams(), &rows, T),
              PG_OK);
    ASSERT_EQ(rows.Rows(), static_cast<int>(cases.size()));
    for (int i = 0; i < rows.Rows(); ++i) {
        const Case& c = cases[static_cast<size_t>(i)];
        EXPECT_EQ(rows.Bytes(i, 0), c.command);
        EXPECT_EQ(rows.Int(i, 2) != 0, c.ok) << c.command;
        EXPECT_EQ(rows.Bytes(i, 3), c.answer) << c.command;
    }
    const std::vector<LeagueCommand> ran = runner.Ran();
    ASSERT_EQ(ran.size(), 2u);
    EXPECT_EQ(ran[0].arguments, hostile);
    EXPECT_EQ(ran[0].requestedBy, "bob");
    EXPECT_EQ(a.LogLines("league: kick Late (by alice on the web): expired").size(), 1u);
    EXPECT_EQ(a.LogLines("league: screenshot Foo (by bob on the web)").size(), 1u);
    // A line break in the arguments does not split the log line.
    EXPECT_EQ(a.LogLines("league: kick Q'\"\\; kick everyone?; quit \xc3\xa9 (by bob on the web)").size(), 1u);
    for (const std::string& line : a.LogLines("league: ")) EXPECT_EQ(line.find('\n'), std::string::npos) << line;
}

// ---- screenshots ---------------------------------------------------------------------

TEST(LeagueScreenshots, StoredByteForByteWithinTheSizeCapAndOldOnesDeleted) {
    const std::string conn = FreshDatabase();
    const std::string db = DatabaseOf(conn);
    constexpr size_t LIMIT = 4096;
    Live a(conn, "East", nullptr, [](LeagueConfig& c) {
        c.screenshotLimit = LIMIT;
        c.screenshotDays = 30;
    });
    ASSERT_TRUE(WaitUntil([&] { return a->Status().connected; }, WAIT_MS));
    ASSERT_EQ(Cluster().Psql(db, "INSERT INTO qvr_screenshots (server, name, address, taken_at, jpeg) VALUES "
                                 "('East', 'old', '1.2.3.4', now() - interval '31 days', '\\x00'), "
                                 "('East', 'recent', '1.2.3.4', now() - interval '29 days', '\\x00'), "
                                 "('West', 'other', '1.2.3.4', now() - interval '31 days', '\\x00')"),
              0);
    const int64_t takenAt = static_cast<int64_t>(std::time(nullptr)) - 60;
    auto shot = [takenAt](size_t size) {
        LeagueScreenshot s;
        s.name = HOSTILE;
        s.address = Ip(192, 0, 2, 9);
        s.takenAt = takenAt;
        for (size_t i = 0; i < size; ++i) s.jpeg.push_back(static_cast<uint8_t>(i * 7));
        return s;
    };
    struct Case {
        size_t size;
        int rc;
    };
    for (const Case& c : {Case{0, LEAGUE_SCREENSHOT_REFUSED}, Case{LIMIT, LEAGUE_SCREENSHOT_REFUSED},
                          Case{LIMIT + 1, LEAGUE_SCREENSHOT_REFUSED}, Case{LIMIT - 1, LEAGUE_OK}})
        EXPECT_EQ(a->StoreScreenshot(shot(c.size)), c.rc) << c.size;
    ASSERT_TRUE(WaitUntil([&] { return a->Counters().screenshotsStored == 1; }, WAIT_MS));
    const LeagueScreenshot sent = shot(LIMIT - 1);
    EXPECT_EQ(QueryOne(db, "SELECT encode(jpeg, 'hex') FROM qvr_screenshots WHERE server = 'East' AND length(jpeg) > 1"),
              Hex(std::string_view(reinterpret_cast<const char*>(sent.jpeg.data()), sent.jpeg.size())));
    EXPECT_EQ(QueryOne(db, "SELECT encode(name, 'hex') || ' ' || host(address) || ' ' || extract(epoch FROM taken_at)::int8 "
                           "FROM qvr_screenshots WHERE length(jpeg) > 1"),
              Hex(HOSTILE) + " 192.0.2.9 " + std::to_string(takenAt));
    EXPECT_EQ(QueryOne(db, "SELECT string_agg(convert_from(name, 'UTF8'), ',' ORDER BY name) FROM qvr_screenshots "
                           "WHERE length(jpeg) = 1"),
              "other,recent");

    Live off(conn, "North", nullptr, [](LeagueConfig& c) { c.screenshots = false; });
    EXPECT_EQ(off->StoreScreenshot(shot(10)), LEAGUE_SCREENSHOTS_OFF);
}

// ---- ban changes signed ----------------------------------------------------------------

TEST(LeagueSigned, ActorAndReasonGoThroughTheFeedToTheBansAndTheHistory) {
    const std::string conn = FreshDatabase();
    const std::string db = DatabaseOf(conn);
    Scanner a(conn, "East"), b(conn, "West");
    struct Case {
        std::string name, actor, reason;
        std::string storedActor, storedReason;
    };
    const std::vector<Case> cases = {
        {"Windowed", "the window on East", "banned from the window", "the window on East", "banned from the window"},
        {"Cheater", "enforcement on East", "invalid files: zzz_hack.pk3", "enforcement on East",
         "invalid files: zzz_hack.pk3"},
        {"Nobody", "", "", "unknown", ""},
        {"Bytes", "bob\xff", std::string(2000, 'r'), "bob?", std::string(MAX_REASON_BYTES, 'r')},
    };
    for (const Case& c : cases) {
        BanChange change;
        change.record = Record(c.name, Ip(10, 0, 0, 1), T0, T0 + 3600);
        change.actor = c.actor;
        change.reason = c.reason;
        a.list.ApplyLocal(change);
        ASSERT_EQ(a->SubmitBanChange(change), LEAGUE_OK);
    }
    ASSERT_TRUE(WaitUntil([&] { return b.list.Applied().size() == cases.size(); }, WAIT_MS));
    for (size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        const std::string where = " WHERE name = '" + c.name + "'::bytea";
        EXPECT_EQ(QueryOne(db, "SELECT actor || '|' || reason FROM qvr_ban_changes" + where), c.storedActor + "|" + c.storedReason);
        EXPECT_EQ(QueryOne(db, "SELECT actor || '|' || reason FROM qvr_bans" + where), c.storedActor + "|" + c.storedReason);
        EXPECT_EQ(b.list.Applied()[i].actor, c.storedActor) << c.name;
        EXPECT_EQ(b.list.Applied()[i].reason, c.storedReason) << c.name;
    }
    LeagueHistory h;
    std::string error;
    ASSERT_EQ(QueryLeagueHistory(conn, "Cheater", &h, T, &error), PG_OK) << error;
    ASSERT_EQ(h.bans.size(), 1u);
    EXPECT_EQ(h.bans[0].actor, "enforcement on East");
    EXPECT_EQ(h.bans[0].reason, "invalid files: zzz_hack.pk3");
}

// ---- the schema step -----------------------------------------------------------------

TEST(LeagueSchema, AVersion2Or3DatabaseIsMigratedWithItsRowsAndTheOldFeedCallStillWorks) {
    for (const int from : {2, 3}) {
        SCOPED_TRACE(from);
        const std::string conn = FreshDatabase();
        const std::string db = DatabaseOf(conn);
        PgConnection pg;
        ASSERT_EQ(pg.Connect(conn, T), PG_OK);
        int version = 0;
        ChangeId id{}, idAfter{};
        ASSERT_EQ(EnsureLeagueSchema(pg, T, -1, &version, &id, from), PG_OK) << pg.Error();
        ASSERT_EQ(version, from);
        const char* oldCall =
            "SELECT qvr_push_ban_change(gen_random_uuid(), 'old', 1::int2, 1::int2, '\\x6f6c64'::bytea, 16909060, "
            "1700000000, 1800000000)";
        ASSERT_EQ(Cluster().Psql(db, oldCall), 0);
        ASSERT_EQ(Cluster().Psql(db, "SELECT qvr_record_visit(gen_random_uuid(), 'old', 'v'::bytea, 1, 1700000000)"), 0);

        ASSERT_EQ(EnsureLeagueSchema(pg, T, -1, &version, &idAfter), PG_OK) << pg.Error();
        EXPECT_EQ(version, 4);
        EXPECT_EQ(idAfter, id);
        EXPECT_EQ(QueryOne(db, "SELECT version FROM qvr_schema"), "4");
        EXPECT_EQ(QueryOne(db, "SELECT count(*) || ' ' || min(actor) || ' [' || min(reason) || ']' FROM qvr_ban_changes"),
                  "1 unknown []");
        EXPECT_EQ(QueryOne(db, "SELECT host(address) || ' ' || actor FROM qvr_bans"), "1.2.3.4 unknown");
        EXPECT_EQ(QueryOne(db, "SELECT visits FROM qvr_players"), "1");
        // A client that calls the feed as before, and one that signs.
        ASSERT_EQ(Cluster().Psql(db, std::string(oldCall) + "; " +
                                         "SELECT qvr_push_ban_change(gen_random_uuid(), 'web', 1::int2, 1::int2, "
                                         "'\\x6e6577'::bytea, 1, 1700000000, 1800000000, 'alice on the web', 'aimbot')"),
                  0);
        EXPECT_EQ(QueryOne(db, "SELECT string_agg(server || ':' || actor || ':' || reason, ',' ORDER BY seq) FROM qvr_ban_changes"),
                  "old:unknown:,old:unknown:,web:alice on the web:aimbot");
        EXPECT_EQ(QueryOne(db, "SELECT count(*) FROM pg_tables WHERE tablename IN ('qvr_servers', 'qvr_live_players', "
                               "'qvr_server_samples', 'qvr_commands', 'qvr_screenshots')"),
                  "5");
        EXPECT_EQ(QueryOne(db, "SELECT qvr_send_command('East', 'say', 'hi', 'alice') > 0"), "t");
    }
}

}  // namespace
}  // namespace qvr::league
