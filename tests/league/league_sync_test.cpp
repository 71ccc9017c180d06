// LeagueSync against a real PostgreSQL server: changes go round between
// scanners, in commit order, through outages, crashes and replays, and every
// scanner ends with the same list.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <random>
#include <set>
#include <thread>

#include "league/league_schema.h"
#include "league/league_sync.h"
#include "league/league_test_helpers.h"
#include "league/pg_connection.h"
#include "stores/banned_player_store.h"
#include "support/manual_clock.h"
#include "support/temp_dir.h"
#include "support/wait_until.h"

namespace qvr::league {
namespace {

using league_test::Canonical;
using league_test::Cluster;
using league_test::DatabaseOf;
using league_test::FreshDatabase;
using league_test::Ip;
using league_test::QueryOne;
using league_test::Record;
using league_test::Scanner;
using testsupport::ManualClock;
using testsupport::ReadFile;
using testsupport::WaitUntil;
using testsupport::WriteFile;

constexpr int WAIT_MS = 20000;
constexpr uint32_t T0 = 750000000;  // a StoreClock time in 2026
const std::string HOSTILE = std::string("Q'\"\\; DROP TABLE qvr_bans;--\xff\xfe\x80", 31);

// The league's own list, as qvr_bans holds it.
std::vector<std::string> LeagueList(const std::string& conn, bool full = true) {
    std::vector<BanRecord> records;
    PgConnection db;
    EXPECT_EQ(db.Connect(conn, 5000), PG_OK);
    PgResult rows;
    EXPECT_EQ(db.Exec("SELECT kind, name, address - '0.0.0.0'::inet, extract(epoch FROM start_at)::int8, "
                      "extract(epoch FROM end_at)::int8 FROM qvr_bans",
                      PgParams(), &rows, 5000),
              PG_OK);
    for (int i = 0; i < rows.Rows(); ++i) {
        const uint32_t a = static_cast<uint32_t>(rows.Int(i, 2));
        records.push_back(Record(rows.Bytes(i, 1), Ip(a >> 24, a >> 16 & 255, a >> 8 & 255, a & 255),
                                 static_cast<uint32_t>(rows.Int(i, 3) - STORE_CLOCK_EPOCH),
                                 static_cast<uint32_t>(rows.Int(i, 4) - STORE_CLOCK_EPOCH),
                                 static_cast<BanKind>(rows.Int(i, 0))));
    }
    return Canonical(records, full);
}

uint64_t LastNumber(const std::string& conn) {
    return std::stoull(QueryOne(DatabaseOf(conn), "SELECT coalesce(max(seq), 0) FROM qvr_ban_changes"));
}

// Every scanner has pushed everything and applied the league's last change.
bool Settled(const std::string& conn, std::initializer_list<Scanner*> scanners) {
    // A connected scanner has made the schema.
    for (Scanner* s : scanners) {
        const LeagueStatus st = (*s)->Status();
        if (!st.connected || st.queued != 0) return false;
    }
    const uint64_t last = LastNumber(conn);
    for (Scanner* s : scanners)
        if ((*s)->Counters().lastApplied != last) return false;
    return true;
}

TEST(LeagueSync, BansGoRoundByteForByteWithTheirTimes) {
    const std::string conn = FreshDatabase();
    Scanner a(conn, "East"), b(conn, "West");
    a.Change(BanAction::Ban, HOSTILE, Ip(10, 0, 0, 1), T0, T0 + SET_DURATION_FOREVER_SECONDS);
    a.Change(BanAction::Ban, "by address", Ip(203, 0, 113, 9), T0, 0xFFFFFFFF, BanKind::ByAddress);
    ASSERT_TRUE(WaitUntil([&] { return Settled(conn, {&a, &b}); }, WAIT_MS));
    const std::vector<std::string> expected = Canonical(a.list.Records());
    ASSERT_EQ(expected.size(), 2u);
    EXPECT_EQ(Canonical(b.list.Records()), expected);
    EXPECT_EQ(LeagueList(conn), expected);
    EXPECT_EQ(QueryOne(DatabaseOf(conn), "SELECT string_agg(DISTINCT server, ',') FROM qvr_ban_changes"), "East");

    // Into a real ban list and its file: the name is the same 31 bytes there.
    struct StoreTarget final : LeagueBanTarget {
        BannedPlayerStore& store;
        explicit StoreTarget(BannedPlayerStore& s) : store(s) {}
        int ApplyLeagueChanges(std::span<const BanChange> changes) override {
            for (const BanChange& c : changes)
                if (!store.Add(c.record).ok()) return -1;
            return 0;
        }
    };
    testsupport::TempDir dir("qvr-league-store");
    {
        BannedPlayerStore store(dir.path(), WallClock::System());
        StoreTarget target(store);
        LeagueSync c(league_test::TestConfig(conn, "North", dir.path()), target);
        ASSERT_EQ(c.Start(), LEAGUE_OK);
        ASSERT_TRUE(WaitUntil([&] { return store.Count() == 2; }, WAIT_MS));
    }
    BannedPlayerStore reread(dir.path(), WallClock::System());
    ASSERT_EQ(reread.Load(), 0);
    EXPECT_EQ(Canonical(reread.Snapshot()), expected);
    EXPECT_TRUE(reread.IsBanned(HOSTILE, 0));
}

TEST(LeagueSync, LastChangeWinsAndUnbanAndForeverPropagate) {
    const std::string conn = FreshDatabase();
    Scanner a(conn, "East"), b(conn, "West");
    const uint32_t forever = T0 + SET_DURATION_FOREVER_SECONDS;
    a.Change(BanAction::Ban, "shortened", 0, T0, forever);
    a.Change(BanAction::Ban, "lifted", 0, T0, T0 + 3600);
    a.Change(BanAction::Ban, "extended", 0, T0, T0 + 3600);
    ASSERT_TRUE(WaitUntil([&] { return Settled(conn, {&a, &b}); }, WAIT_MS));
    b.Change(BanAction::Ban, "shortened", 0, T0 + 5, T0 + 86400);       // "For Today" over "Forever"
    b.Change(BanAction::Unban, "lifted", 0, 0, 0);
    a.Change(BanAction::SetEnd, "extended", 0, T0 + 9, forever);          // the listing's Ban Forever
    b.Change(BanAction::SetEnd, "never banned", 0, T0, forever);          // changes nothing anywhere
    a.Change(BanAction::Ban, "again", 0, T0, T0 + 60);
    a.Change(BanAction::Unban, "again", 0, 0, 0);
    a.Change(BanAction::Ban, "again", 0, T0 + 1, T0 + 120);
    ASSERT_TRUE(WaitUntil([&] { return Settled(conn, {&a, &b}); }, WAIT_MS));

    const std::vector<std::string> expected = Canonical({Record("shortened", 0, T0, T0 + 86400),
                                                         Record("extended", 0, T0, forever),
                                                         Record("again", 0, T0 + 1, T0 + 120)});
    EXPECT_EQ(Canonical(a.list.Records()), expected);
    EXPECT_EQ(Canonical(b.list.Records()), expected);
    EXPECT_EQ(LeagueList(conn), expected);
}

// Writers number their changes under one transaction lock, so a change that
// took a number can never commit after a later-numbered one: a scanner that
// pulls "after the last one I applied" misses none, whatever the timing.
TEST(LeagueSync, ChangesApplyInCommitOrderUnderConcurrentWriters) {
    const std::string conn = FreshDatabase();
    Scanner reader(conn, "Reader");
    ASSERT_TRUE(WaitUntil([&] { return reader->Status().connected; }, WAIT_MS));
    auto push = [](PgConnection& db, const std::string& name) {
        const ChangeId id = NewChangeId();
        return db.Exec("SELECT qvr_push_ban_change($1, 'writer', 1::int2, 1::int2, $2, 0, 1700000000, 1800000000)",
                       PgParams().Uuid(id).Bytes(name), nullptr, 10000);
    };

    // The first writer holds its number open while the second one asks.
    PgConnection first, second;
    ASSERT_EQ(first.Connect(conn, 5000), PG_OK);
    ASSERT_EQ(second.Connect(conn, 5000), PG_OK);
    ASSERT_EQ(first.Exec("BEGIN", 5000), PG_OK);
    ASSERT_EQ(push(first, "first"), PG_OK);
    std::thread late([&] {
        EXPECT_EQ(second.Exec("BEGIN", 5000), PG_OK);
        EXPECT_EQ(push(second, "second"), PG_OK);
        EXPECT_EQ(second.Exec("COMMIT", 5000), PG_OK);
    });
    ASSERT_TRUE(WaitUntil(
        [&] {
            return QueryOne(DatabaseOf(conn), "SELECT count(*) FROM pg_locks WHERE locktype = 'advisory' AND NOT granted") ==
                   "1";
        },
        WAIT_MS));
    EXPECT_EQ(QueryOne(DatabaseOf(conn), "SELECT count(*) FROM qvr_ban_changes"), "0");
    ASSERT_EQ(first.Exec("COMMIT", 5000), PG_OK);
    late.join();

    // Then many writers at once, each holding its transaction open a while.
    std::vector<std::thread> writers;
    for (int w = 0; w < 4; ++w)
        writers.emplace_back([&, w] {
            PgConnection db;
            ASSERT_EQ(db.Connect(conn, 5000), PG_OK);
            std::mt19937 rng(static_cast<unsigned>(w));
            for (int t = 0; t < 25; ++t) {
                ASSERT_EQ(db.Exec("BEGIN", 5000), PG_OK);
                const int changes = 1 + static_cast<int>(rng() % 3);
                for (int k = 0; k < changes; ++k)
                    ASSERT_EQ(push(db, "w" + std::to_string(w) + "-" + std::to_string(t) + "-" + std::to_string(k)), PG_OK);
                std::this_thread::sleep_for(std::chrono::microseconds(rng() % 3000));
                ASSERT_EQ(db.Exec("COMMIT", 5000), PG_OK);
            }
        });
    for (std::thread& t : writers) t.join();
    ASSERT_TRUE(WaitUntil([&] { return Settled(conn, {&reader}); }, WAIT_MS));

    const std::string database = DatabaseOf(conn);
    std::string feed;
    EXPECT_EQ(Cluster().Psql(database, "SELECT convert_from(name, 'UTF8') FROM qvr_ban_changes ORDER BY seq", &feed), 0);
    std::string applied;
    for (const BanChange& c : reader.list.Applied()) applied += c.record.name.str() + "\n";
    EXPECT_EQ(applied, feed);
    EXPECT_EQ(applied.substr(0, 13), "first\nsecond\n");
    // Numbers follow the commit times.
    EXPECT_EQ(QueryOne(database,
                       "SELECT count(*) FROM (SELECT pg_xact_commit_timestamp(xmin) AS at, lag(pg_xact_commit_timestamp(xmin)) "
                       "OVER (ORDER BY seq) AS before FROM qvr_ban_changes) c WHERE at < before"),
              "0");
}

TEST(LeagueSync, OutageQueuesChangesAndEveryoneConvergesAfterIt) {
    const std::string conn = FreshDatabase();
    Scanner a(conn, "East"), b(conn, "West");
    a.Change(BanAction::Ban, "k1", 0, T0, T0 + 3600);
    a.Change(BanAction::Ban, "k2", 0, T0, T0 + 3600);
    ASSERT_TRUE(WaitUntil([&] { return Settled(conn, {&a, &b}); }, WAIT_MS));

    ASSERT_EQ(Cluster().Stop(), 0);
    a.Change(BanAction::Ban, "n1", Ip(1, 1, 1, 1), T0 + 10, T0 + 7200);
    a.Change(BanAction::Ban, "n2", 0, T0 + 11, T0 + 7200, BanKind::ByName);
    b.Change(BanAction::Unban, "k1", 0, 0, 0);
    b.Change(BanAction::Ban, "n3", Ip(3, 3, 3, 3), T0 + 12, T0 + 9000, BanKind::ByAddress);
    ASSERT_TRUE(WaitUntil([&] { return !a->Status().connected && !b->Status().connected; }, WAIT_MS));
    // A is killed and started again meanwhile; its queue is on the disk.
    a.Restart();
    a.Change(BanAction::SetEnd, "k2", 0, T0, T0 + SET_DURATION_FOREVER_SECONDS);
    EXPECT_EQ(a->Status().Text(), "League: unreachable, 3 changes queued");
    EXPECT_EQ(b->Status().Text(), "League: unreachable, 2 changes queued");
    // Several tries each, the restarted A's too, so that each has logged what it will.
    EXPECT_TRUE(WaitUntil([&] { return a->Counters().attempts >= 3 && b->Counters().attempts >= 3; }, WAIT_MS));
    EXPECT_EQ(b.LogLines("League database unreachable").size(), 1u);
    EXPECT_EQ(a.LogLines("League database unreachable").size(), 2u);  // once per run

    ASSERT_EQ(Cluster().Start(), 0) << Cluster().Error();
    ASSERT_TRUE(WaitUntil([&] { return Settled(conn, {&a, &b}); }, WAIT_MS));
    const std::vector<std::string> expected =
        Canonical({Record("k2", 0, T0, T0 + SET_DURATION_FOREVER_SECONDS), Record("n1", Ip(1, 1, 1, 1), T0 + 10, T0 + 7200),
                   Record("n2", 0, T0 + 11, T0 + 7200), Record("n3", Ip(3, 3, 3, 3), T0 + 12, T0 + 9000, BanKind::ByAddress)});
    EXPECT_EQ(Canonical(a.list.Records()), expected);
    EXPECT_EQ(Canonical(b.list.Records()), expected);
    EXPECT_EQ(LeagueList(conn), expected);
    EXPECT_EQ(QueryOne(DatabaseOf(conn), "SELECT count(*) FROM qvr_ban_changes"), "7");  // nothing twice
    EXPECT_EQ(a->Status().Text(), "League: connected");
    EXPECT_EQ(b.LogLines("League database connected").size(), 2u);
}

// A crash after the database took the outbox but before the trim reached the
// disk: the same records are pushed again and counted once.
TEST(LeagueSync, ReplayAfterACrashIsAppliedOnce) {
    const std::string conn = FreshDatabase();
    const std::string database = DatabaseOf(conn);
    Scanner a(conn, "East");
    ASSERT_TRUE(WaitUntil([&] { return a->Status().connected; }, WAIT_MS));
    ASSERT_EQ(Cluster().Stop(), 0);
    a.Change(BanAction::Ban, "r1", 0, T0, T0 + 60);
    a.Change(BanAction::Ban, "r2", 0, T0, T0 + 60);
    a.Change(BanAction::Unban, "r1", 0, 0, 0);
    ASSERT_EQ(a->RecordVisit("r2", Ip(5, 5, 5, 5), T0), LEAGUE_OK);
    ASSERT_EQ(a->RecordOffence("r2", Ip(5, 5, 5, 5), "bad.pk3", T0), LEAGUE_OK);
    a.sync.reset();
    const std::string outbox = a.dir.File(OUTBOX_FILE);
    const std::string saved = ReadFile(outbox);
    ASSERT_FALSE(saved.empty());

    ASSERT_EQ(Cluster().Start(), 0) << Cluster().Error();
    for (int run = 0; run < 2; ++run) {
        a.Restart();
        ASSERT_TRUE(WaitUntil([&] { return Settled(conn, {&a}); }, WAIT_MS));
        EXPECT_EQ(a->Counters().pushed, 5u);
        a.sync.reset();
        EXPECT_EQ(std::filesystem::file_size(outbox), 0u);
        WriteFile(outbox, saved);  // as if the trim had never reached the disk
    }
    EXPECT_EQ(QueryOne(database, "SELECT count(*) FROM qvr_ban_changes"), "3");
    EXPECT_EQ(QueryOne(database, "SELECT visits FROM qvr_players"), "1");
    EXPECT_EQ(QueryOne(database, "SELECT offences FROM qvr_offenders"), "1");
    EXPECT_EQ(LeagueList(conn), Canonical({Record("r2", 0, T0, T0 + 60)}));
}

TEST(LeagueSync, NewScannerPullsTheWholeFeedThenFollowsIt) {
    const std::string conn = FreshDatabase();
    Scanner a(conn, "East");
    for (int i = 0; i < 40; ++i) a.Change(BanAction::Ban, "p" + std::to_string(i), Ip(9, 9, 9, static_cast<uint8_t>(i)), T0, T0 + 1000 + static_cast<uint32_t>(i));
    for (int i = 0; i < 40; i += 7) a.Change(BanAction::Unban, "p" + std::to_string(i), 0, 0, 0);
    for (int i = 1; i < 40; i += 9) a.Change(BanAction::SetEnd, "p" + std::to_string(i), 0, 0, T0 + 5);
    ASSERT_TRUE(WaitUntil([&] { return Settled(conn, {&a}); }, WAIT_MS));

    Scanner c(conn, "New");
    ASSERT_TRUE(WaitUntil([&] { return Settled(conn, {&a, &c}); }, WAIT_MS));
    EXPECT_EQ(Canonical(c.list.Records()), Canonical(a.list.Records()));
    EXPECT_EQ(c->Counters().pulled, 51u);
    a.Change(BanAction::Ban, "later", 0, T0, T0 + 50);
    ASSERT_TRUE(WaitUntil([&] { return Settled(conn, {&a, &c}); }, WAIT_MS));
    EXPECT_EQ(Canonical(c.list.Records()), Canonical(a.list.Records()));

    // Pointed at another league, it takes that league's list from the start.
    const std::string other = FreshDatabase();
    Scanner d(other, "Elsewhere");
    d.Change(BanAction::Ban, "other league", 0, T0, T0 + 50);
    ASSERT_TRUE(WaitUntil([&] { return Settled(other, {&d}); }, WAIT_MS));
    c.Restart(other);
    ASSERT_TRUE(WaitUntil([&] { return Settled(other, {&c, &d}); }, WAIT_MS));
    EXPECT_EQ(c.LogLines("not the league this scanner followed before").size(), 1u);
    const std::vector<BanRecord> now = c.list.Records();
    EXPECT_TRUE(std::any_of(now.begin(), now.end(), [](const BanRecord& r) { return r.name == "other league"; }));
}

TEST(LeagueSync, ManyScannersChangingTheSameBansConverge) {
    const std::string conn = FreshDatabase();
    std::vector<std::unique_ptr<Scanner>> scanners;
    for (int i = 0; i < 5; ++i) scanners.push_back(std::make_unique<Scanner>(conn, "S" + std::to_string(i)));
    std::vector<std::thread> operators;
    for (int i = 0; i < 5; ++i)
        operators.emplace_back([&, i] {
            std::mt19937 rng(static_cast<unsigned>(100 + i));
            for (int k = 0; k < 20; ++k) {
                const std::string name = "n" + std::to_string(rng() % 6);
                const auto action = static_cast<BanAction>(1 + rng() % 3);
                const uint32_t end = T0 + static_cast<uint32_t>(rng() % 100000);
                if (rng() % 5 == 0)
                    scanners[i]->Change(action, "addr", Ip(7, 7, 7, static_cast<uint8_t>(rng() % 3)), T0, end,
                                        BanKind::ByAddress);
                else
                    scanners[i]->Change(action, name, 0, T0, end);
                std::this_thread::sleep_for(std::chrono::microseconds(rng() % 4000));
            }
        });
    for (std::thread& t : operators) t.join();
    ASSERT_TRUE(WaitUntil(
        [&] {
            return Settled(conn, {scanners[0].get(), scanners[1].get(), scanners[2].get(), scanners[3].get(),
                                  scanners[4].get()});
        },
        WAIT_MS));
    const std::vector<std::string> league = LeagueList(conn, false);
    for (const auto& s : scanners) EXPECT_EQ(Canonical(s->list.Records(), false), league) << s->server;
    EXPECT_EQ(QueryOne(DatabaseOf(conn), "SELECT count(*) FROM qvr_ban_changes"), "100");
}

TEST(LeagueSync, IdleScannerRunsNoQueryUntilSomethingChanges) {
    const std::string conn = FreshDatabase();
    Scanner a(conn, "East"), b(conn, "West");
    b.Change(BanAction::Ban, "before", 0, T0, T0 + 60);
    ASSERT_TRUE(WaitUntil([&] { return Settled(conn, {&a, &b}); }, WAIT_MS));
    uint64_t quiet = a->Counters().statements;
    ASSERT_TRUE(WaitUntil(
        [&] {
            const uint64_t now = a->Counters().statements;
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            const bool still = a->Counters().statements == now;
            quiet = now;
            return still;
        },
        WAIT_MS));
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    EXPECT_EQ(a->Counters().statements, quiet);

    b.Change(BanAction::Ban, "wakes", 0, T0, T0 + 60);
    ASSERT_TRUE(WaitUntil([&] { return Settled(conn, {&a, &b}); }, WAIT_MS));
    const uint64_t woken = a->Counters().statements - quiet;
    EXPECT_GE(woken, 1u);
    EXPECT_LE(woken, 2u);  // the pull, nothing else
}

TEST(LeagueSync, UnreachableDatabaseQueuesLogsOnceAndNeverShowsThePassword) {
    ManualClock clock;
    Scanner a("host=127.0.0.1 port=1 dbname=league user=qvr password=S3cretPw connect_timeout=2", "East", &clock);
    a.Change(BanAction::Ban, "queued1", 0, T0, T0 + 60);
    a.Change(BanAction::Ban, "queued2", 0, T0, T0 + 60);
    EXPECT_EQ(a->Status().Text(), "League: unreachable, 2 changes queued");
    // One try, then the next after 50 ms, 100, 200 and 200 again (the most)
    // of the worker's clock; no try comes before its wait is over.
    const uint64_t steps[] = {50, 100, 200, 200};
    uint64_t at = clock.NowMs(), waited = 0;
    for (size_t i = 0; i < std::size(steps); ++i) {
        SCOPED_TRACE(i);
        const uint64_t next = clock.NextWait(waited);
        ASSERT_EQ(next, at + steps[i]);
        EXPECT_EQ(a->Counters().attempts, i + 1);
        waited = next;
        at = next;
        clock.Advance(steps[i]);
    }
    const std::vector<std::string> lines = a.LogLines("League database unreachable");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("host=127.0.0.1 port=1 dbname=league user=qvr password=********"), std::string::npos)
        << lines[0];
    for (const std::string& line : a.LogLines("")) EXPECT_EQ(line.find("S3cretPw"), std::string::npos) << line;
    EXPECT_EQ(a.list.Records().size(), 2u);  // the local list works on alone
}

TEST(LeagueSync, OwnerWithPasswordOverTcpMakesTheSchema) {
    static int run = 0;  // a new role and database each time the test runs
    const std::string owner = "league_owner_" + std::to_string(run), database = "league_tcp_" + std::to_string(run);
    ++run;
    ASSERT_EQ(Cluster().Psql("postgres", "CREATE ROLE " + owner + " LOGIN PASSWORD 'Pw-over-TCP'"), 0)
        << Cluster().Error();
    ASSERT_EQ(Cluster().CreateDatabase(database, owner), 0) << Cluster().Error();
    const std::string conn = Cluster().TcpConnInfo(database, owner, "Pw-over-TCP");
    Scanner a(conn, "East");
    a.Change(BanAction::Ban, "over tcp", 0, T0, T0 + 60);
    ASSERT_TRUE(WaitUntil([&] { return Settled(conn, {&a}); }, WAIT_MS));
    ASSERT_EQ(a.LogLines("League database connected: host=127.0.0.1").size(), 1u);
    for (const std::string& line : a.LogLines("")) EXPECT_EQ(line.find("Pw-over-TCP"), std::string::npos) << line;
    EXPECT_EQ(QueryOne(database, "SELECT tableowner FROM pg_tables WHERE tablename = 'qvr_bans'"), owner);
}

// A password changed on the server while the scanner is connected: the
// connection it had breaks first, then every new one is refused; the log
// gives the refusal's own words too, not only the first break.
TEST(LeagueSync, AnOutageSaysEachNewReasonOnce) {
    static int run = 0;
    const std::string owner = "league_moved_" + std::to_string(run), database = "league_moved_" + std::to_string(run);
    ++run;
    ASSERT_EQ(Cluster().Psql("postgres", "CREATE ROLE " + owner + " LOGIN PASSWORD 'Old-Pw'"), 0) << Cluster().Error();
    ASSERT_EQ(Cluster().CreateDatabase(database, owner), 0) << Cluster().Error();
    const std::string conn = Cluster().TcpConnInfo(database, owner, "Old-Pw");
    Scanner a(conn, "East");
    ASSERT_TRUE(WaitUntil([&] { return Settled(conn, {&a}); }, WAIT_MS));
    ASSERT_EQ(Cluster().Psql("postgres", "ALTER ROLE " + owner + " PASSWORD 'New-Pw'; SELECT pg_terminate_backend(pid) "
                                         "FROM pg_stat_activity WHERE datname = '" + database + "'"),
              0)
        << Cluster().Error();
    ASSERT_TRUE(WaitUntil([&] { return a->Counters().attempts >= 4; }, WAIT_MS));
    const std::vector<std::string> lines = a.LogLines("unreachable");
    std::vector<std::string> refused;
    for (const std::string& l : lines)
        if (l.find("password authentication failed") != std::string::npos) refused.push_back(l);
    EXPECT_EQ(refused.size(), 1u) << ::testing::PrintToString(lines);
    EXPECT_EQ(lines.size(), 2u) << ::testing::PrintToString(lines);
    for (const std::string& line : a.LogLines("")) EXPECT_EQ(line.find("Old-Pw"), std::string::npos) << line;
}

// A list that cannot take changes (its file cannot be written) keeps the
// scanner's place; meanwhile its own ban goes out and is lifted elsewhere, and
// once it takes changes again the lifting reaches it too.
// A pull of many batches puts each batch into the list as it comes and
// writes the list (and the progress) once, when the pull ends.
TEST(LeagueSync, ALongPullWritesTheListOnceWhenItEnds) {
    const std::string conn = FreshDatabase();
    Scanner a(conn, "East");
    for (int i = 0; i < 25; ++i)
        a.Change(BanAction::Ban, "p" + std::to_string(i), Ip(9, 9, 9, static_cast<uint8_t>(i)), T0, T0 + 1000);
    ASSERT_TRUE(WaitUntil([&] { return Settled(conn, {&a}); }, WAIT_MS));

    struct CountingList final : LeagueBanTarget {
        league_test::MemoryBanList list;
        std::atomic<int> saved{0}, unsaved{0};
        std::atomic<size_t> heldWhenSaved{0};
        int ApplyLeagueChanges(std::span<const BanChange> changes) override {
            const int rc = list.ApplyLeagueChanges(changes);
            heldWhenSaved = list.Records().size();
            ++saved;
            return rc;
        }
        // The batches before the last one (the list only).
        int ApplyLeagueChangesInMemory(std::span<const BanChange> changes) {
            ++unsaved;
            return list.ApplyLeagueChanges(changes);
        }
    } target;
    testsupport::TempDir dir("qvr-league-pull");
    LeagueConfig config = league_test::TestConfig(conn, "New", dir.path());
    config.pullBatch = 2;  // 13 batches
    LeagueSync fresh(config, target);
    ASSERT_EQ(fresh.Start(), LEAGUE_OK);
    ASSERT_TRUE(WaitUntil([&] { return fresh.Counters().lastApplied == LastNumber(conn); }, WAIT_MS));
    EXPECT_EQ(target.saved.load(), 1);
    EXPECT_EQ(target.heldWhenSaved.load(), 25u);
    EXPECT_EQ(Canonical(target.list.Records()), Canonical(a.list.Records()));
    EXPECT_EQ(fresh.Counters().pulled, 25u);
    LeagueProgress kept;
    ASSERT_EQ(ReadProgress(JoinStorePath(dir.path(), PROGRESS_FILE), &kept), 0);
    EXPECT_EQ(kept.lastApplied, LastNumber(conn));
}

TEST(LeagueSync, ListThatCannotTakeChangesKeepsItsPlace) {
    const std::string conn = FreshDatabase();
    Scanner a(conn, "East"), b(conn, "West");
    ASSERT_TRUE(WaitUntil([&] { return Settled(conn, {&a, &b}); }, WAIT_MS));
    b.list.SetFailing(true);
    b.Change(BanAction::Ban, "lifted elsewhere", 0, T0, T0 + 60);
    a.Change(BanAction::Ban, "held back", 0, T0, T0 + 60);
    ASSERT_TRUE(WaitUntil([&] { return a.list.Records().size() == 2; }, WAIT_MS));
    a.Change(BanAction::Unban, "lifted elsewhere", 0, 0, 0);
    ASSERT_TRUE(WaitUntil([&] { return !b.LogLines("could not be applied").empty(); }, WAIT_MS));
    ASSERT_TRUE(WaitUntil([&] { return b->Status().queued == 0; }, WAIT_MS));
    EXPECT_EQ(b->Counters().lastApplied, 0u);
    b.list.SetFailing(false);
    ASSERT_TRUE(WaitUntil([&] { return Settled(conn, {&a, &b}); }, WAIT_MS));
    const std::vector<std::string> expected = Canonical({Record("held back", 0, T0, T0 + 60)});
    EXPECT_EQ(Canonical(a.list.Records()), expected);
    EXPECT_EQ(Canonical(b.list.Records()), expected);
}

// Rows that anyone with the league's credentials can write: the schema
// refuses them, and where its checks are gone (the owner may drop them) each
// scanner skips them, says so once with the row's number, and goes on.
TEST(LeagueSync, RowsAScannerCannotApplyAreRefusedOrSkippedAndTheFeedGoesOn) {
    struct Hostile {
        const char* row;  // action, kind, address, start_at, end_at
        const char* logged;
    };
    const Hostile rows[] = {
        {"1, 1, '10.0.0.1', '2026-01-01', 'infinity'", "its time is not finite"},
        {"1, 1, '10.0.0.1', '-infinity', '2027-01-01'", "its time is not finite"},
        {"3, 2, '10.0.0.2', '2026-01-01', 'infinity'", "its time is not finite"},
        {"1, 2, '2001:db8::1', '2026-01-01', '2027-01-01'", "its address is not one IPv4 address"},
        {"1, 2, '10.0.0.0/8', '2026-01-01', '2027-01-01'", "its address is not one IPv4 address"},
        {"7, 1, '10.0.0.1', '2026-01-01', '2027-01-01'", "its action 7 is not one this scanner knows"},
        {"1, 9, '10.0.0.1', '2026-01-01', '2027-01-01'", "its kind 9 is not one this scanner knows"},
        {"1, 2, '0.0.0.0', '2026-01-01', '2027-01-01'", "it bans the address 0.0.0.0"},
    };
    const std::string conn = FreshDatabase();
    const std::string database = DatabaseOf(conn);
    Scanner a(conn, "East");
    ASSERT_TRUE(WaitUntil([&] { return Settled(conn, {&a}); }, WAIT_MS));
    auto insert = [&](const std::string& row, const std::string& name) {
        return Cluster().Psql(database,
                              "INSERT INTO qvr_ban_changes (seq, change_id, server, action, kind, address, start_at, "
                              "end_at, name) VALUES (nextval('qvr_ban_change_seq'), gen_random_uuid(), 'Rogue', " +
                                  row + ", '" + name + "'::bytea); NOTIFY qvr_ban_changes;");
    };
    for (const Hostile& h : rows) EXPECT_NE(insert(h.row, "hostile"), 0) << "the schema took " << h.row;

    ASSERT_EQ(Cluster().Psql(database,
                             "DO $$ DECLARE c text; BEGIN FOR c IN SELECT conname FROM pg_constraint WHERE "
                             "conrelid = 'qvr_ban_changes'::regclass AND contype = 'c' LOOP EXECUTE "
                             "'ALTER TABLE qvr_ban_changes DROP CONSTRAINT ' || quote_ident(c); END LOOP; END $$;"),
              0)
        << Cluster().Error();
    std::vector<uint64_t> numbers;
    for (const Hostile& h : rows) {
        ASSERT_EQ(insert(h.row, "hostile"), 0) << Cluster().Error();
        numbers.push_back(LastNumber(conn));
    }
    ASSERT_EQ(insert("1, 1, '10.0.0.3', '2026-01-01', '2027-01-01'", "after them"), 0) << Cluster().Error();
    ASSERT_TRUE(WaitUntil([&] { return Settled(conn, {&a}); }, WAIT_MS));
    a.Change(BanAction::Ban, "and on", 0, T0, T0 + 60);
    ASSERT_TRUE(WaitUntil([&] { return Settled(conn, {&a}); }, WAIT_MS));

    std::vector<std::string> names;
    for (const BanRecord& r : a.list.Records()) names.push_back(r.name.str());
    EXPECT_EQ(names, (std::vector<std::string>{"after them", "and on"}));
    EXPECT_TRUE(a.LogLines("unreachable").empty());
    for (size_t i = 0; i < numbers.size(); ++i) {
        const std::vector<std::string> said = a.LogLines("League: change " + std::to_string(numbers[i]) + " ");
        ASSERT_EQ(said.size(), 1u) << rows[i].row;
        EXPECT_NE(said[0].find("skipped"), std::string::npos) << said[0];
        EXPECT_NE(said[0].find(rows[i].logged), std::string::npos) << said[0];
    }
}

}  // namespace
}  // namespace qvr::league
