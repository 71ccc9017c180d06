// The libpq wrapper and the schema against a real PostgreSQL server: bytes
// travel unchanged, errors and time-outs are told apart, the schema is made
// and migrated once however many scanners connect at the same moment.
#include <fcntl.h>
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "common/clock.h"
#include "league/league_schema.h"
#include "league/league_test_helpers.h"
#include "league/pg_connection.h"
#include "platform/wake_signal.h"

namespace qvr::league {
namespace {

using league_test::Cluster;
using league_test::DatabaseOf;
using league_test::FreshDatabase;
using league_test::QueryOne;

// Time limit in milliseconds for the calls that are expected to succeed. It is long enough for a
// slow machine; the waits that must end early are tested with their own figures.
constexpr int T = 5000;

// Gives two lowercase digits per byte, high half first, which is the form PostgreSQL's encode(n,
// 'hex') returns, so the two strings can be compared as they are. The byte 0xff becomes "ff".
std::string Hex(std::string_view bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (char c : bytes) {
        // The cast has to come before the shift: where char is signed, 0xff would be negative and
        // index before the table.
        out += digits[static_cast<uint8_t>(c) >> 4];
        out += digits[static_cast<uint8_t>(c) & 15];
    }
    return out;
}

// Sends each name as a bound parameter and checks it twice, once as the bytes that come back and
// once as the server's own hex of what it stored, so two errors that cancel out on the way there
// and back would still show.
TEST(PgConnection, NamesTravelAsTheirBytes) {
    PgConnection db;
    ASSERT_EQ(db.Connect(FreshDatabase(), T), PG_OK) << db.Error();
    ASSERT_EQ(db.Exec("CREATE TABLE names (n bytea, k int8, s text)", T), PG_OK) << db.Error();
    // Quotes, backslashes, statement ends, placeholders, broken UTF-8 and the empty string. The
    // length 17 takes in the literal's closing zero byte, so that name also ends in a NUL, which a
    // text column could not hold.
    const std::vector<std::string> names = {
        "O'Brien",  "back\\slash\\\\", "semi;colon; DROP TABLE names; --", "'); DELETE FROM names; --",
        "\"quoted\"", std::string("\xff\xfe\xc3\x28 not utf-8 \x80", 17), std::string(31, '\''), "$1 $2 %s %n",
        "",
    };
    // The keys run -1, -2, ... -9 for the nine names. Being negative, they also show that the sign
    // of an int8 survives the trip.
    for (size_t i = 0; i < names.size(); ++i)
        ASSERT_EQ(db.Exec("INSERT INTO names VALUES ($1, $2, $3)",
                          PgParams().Bytes(names[i]).Int8(-static_cast<int64_t>(i) - 1).Text("caf\xc3\xa9"), nullptr,
                          T),
                  PG_OK)
            << db.Error();
    PgResult rows;
    // Descending order puts -1 before -2, so row i of the result is names[i] again.
    ASSERT_EQ(db.Exec("SELECT n, k, encode(n, 'hex'), s FROM names ORDER BY k DESC", PgParams(), &rows, T), PG_OK);
    ASSERT_EQ(rows.Rows(), static_cast<int>(names.size()));
    for (int i = 0; i < rows.Rows(); ++i) {
        EXPECT_EQ(rows.Bytes(i, 0), names[static_cast<size_t>(i)]);
        EXPECT_EQ(rows.Int(i, 1), -i - 1);
        // What the server holds, not only what comes back.
        EXPECT_EQ(rows.Bytes(i, 2), Hex(names[static_cast<size_t>(i)]));
        EXPECT_EQ(rows.Bytes(i, 3), "caf\xc3\xa9");
    }
}

// Walks one connection object through each way a call can fail. The order matters: each step
// starts from the state the one before it left, and a new Connect follows the time-out because
// that closes the connection.
TEST(PgConnection, FailuresAreToldApart) {
    const std::string conn = FreshDatabase();
    PgConnection db;
    ASSERT_EQ(db.Connect(conn, T), PG_OK) << db.Error();

    // A refused statement leaves the connection usable.
    EXPECT_EQ(db.Exec("SELEC 1", T), PG_QUERY_FAILED);
    // 42601 is PostgreSQL's code for a syntax error, so the refusal came from the server and not
    // from the wrapper.
    EXPECT_EQ(db.SqlState(), "42601");
    EXPECT_TRUE(db.Connected());
    PgResult r;
    // An answer of 42 needs a live session and a parameter that was bound as a number after the
    // failed statement.
    ASSERT_EQ(db.Exec("SELECT 41::int8 + $1", PgParams().Int8(1), &r, T), PG_OK);
    EXPECT_EQ(r.Int(0, 0), 42);

    // No answer in time: closed, not hung.
    const uint64_t before = MonotonicMs();
    EXPECT_EQ(db.Exec("SELECT pg_sleep(10)", 200), PG_TIMED_OUT);
    // The statement would take 10 seconds and the limit is 200 ms. The bound of 2000 leaves room
    // for a busy machine but cannot be met by waiting for the server's answer.
    EXPECT_LT(MonotonicMs() - before, 2000u);
    EXPECT_FALSE(db.Connected());

    // A wake descriptor ends a wait at once.
    ASSERT_EQ(db.Connect(conn, T), PG_OK);
    platform::WakeSignal wake;
    ASSERT_TRUE(wake.Open());
    // The delay gives the Exec below time to enter its wait. The statement sleeps for 10 seconds
    // and the limit is 5, so only the wake can end the call with PG_WOKEN.
    std::thread waker([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        wake.Wake();
    });
    EXPECT_EQ(db.Exec("SELECT pg_sleep(10)", PgParams(), nullptr, 5000, wake.WaitFd()), PG_WOKEN);
    // The thread holds a reference to wake, so it has to end before wake does; a std::thread
    // destroyed while still joinable would also end the program.
    waker.join();

    // Nobody listening, or nobody answering a login.
    EXPECT_EQ(db.Connect("host=127.0.0.1 port=1 dbname=x user=x connect_timeout=2", T), PG_CONNECT_FAILED);
    EXPECT_FALSE(db.Error().empty());
    // A failed Connect leaves nothing to run statements on, not even the connection that the
    // object held earlier.
    EXPECT_EQ(db.Exec("SELECT 1", T), PG_NOT_CONNECTED);
}

// The settings are read back from the server, so the test sees what the session really uses and
// not what the wrapper meant to send.
TEST(PgConnection, OwnSettingsYieldToTheConnectionString) {
    const std::string conn = FreshDatabase();
    PgConnection db;
    PgResult r;
    ASSERT_EQ(db.Connect(conn, T), PG_OK);
    ASSERT_EQ(db.Exec("SELECT current_setting('application_name'), current_setting('client_encoding')", PgParams(),
                      &r, T),
              PG_OK);
    EXPECT_EQ(r.Bytes(0, 0), "qvrscanner");
    EXPECT_EQ(r.Bytes(0, 1), "UTF8");
    // Connecting again on the same object replaces its session. The added word names the
    // application a second time, and the caller's choice has to win over the wrapper's
    // "qvrscanner".
    ASSERT_EQ(db.Connect(conn + " application_name=league-east", T), PG_OK);
    ASSERT_EQ(db.Exec("SELECT current_setting('application_name')", PgParams(), &r, T), PG_OK);
    EXPECT_EQ(r.Bytes(0, 0), "league-east");
}

TEST(LeagueSchema, MadeOnceByScannersConnectingTogether) {
    const std::string conn = FreshDatabase();
    std::vector<std::thread> threads;
    // Sized before the first thread starts and never resized, so each thread can write its own
    // element without a lock.
    std::vector<int> results(6, -99), versions(6, 0);
    std::vector<ChangeId> ids(6);
    for (int i = 0; i < 6; ++i)
        threads.emplace_back([&, i] {
            // Each thread has a connection of its own, so the race is between six server sessions,
            // as it would be between six scanners.
            PgConnection db;
            results[i] = db.Connect(conn, T);
            if (results[i] == PG_OK) results[i] = EnsureLeagueSchema(db, T, -1, &versions[i], &ids[i]);
        });
    for (std::thread& t : threads) t.join();
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(results[i], PG_OK);
        EXPECT_EQ(versions[i], LEAGUE_SCHEMA_VERSION);
        // Equal ids mean that one session made the identity and the others read it. Had two of
        // them made it, their ids would differ.
        EXPECT_EQ(ids[i], ids[0]);
    }
    const std::string database = DatabaseOf(conn);
    EXPECT_EQ(QueryOne(database, "SELECT version FROM qvr_schema"), std::to_string(LEAGUE_SCHEMA_VERSION));
    // Six names are looked for, so a count below 6 means a table is missing.
    EXPECT_EQ(QueryOne(database,
                       "SELECT count(*) FROM pg_tables WHERE tablename IN ('qvr_schema', 'qvr_ban_changes', "
                       "'qvr_bans', 'qvr_players', 'qvr_offenders', 'qvr_history_ids')"),
              "6");
}

TEST(LeagueSchema, OlderDatabaseIsMigratedKeepingItsChanges) {
    const std::string conn = FreshDatabase();
    const std::string database = DatabaseOf(conn);
    PgConnection db;
    ASSERT_EQ(db.Connect(conn, T), PG_OK);
    int version = 0;
    ChangeId id{}, idAfter{};
    // The last argument stops the schema at version 1, which makes the older database that the
    // second call has to bring up to date.
    ASSERT_EQ(EnsureLeagueSchema(db, T, -1, &version, &id, 1), PG_OK) << db.Error();
    ASSERT_EQ(version, 1);
    // to_regclass gives NULL for an unknown table instead of an error, so "t" shows that version 1
    // has no qvr_players yet.
    EXPECT_EQ(QueryOne(database, "SELECT to_regclass('qvr_players') IS NULL"), "t");
    // The address travels as a number: 16909060 is 0x01020304, which the check after the migration
    // reads back as 1.2.3.4.
    ASSERT_EQ(Cluster().Psql(database,
                             "SELECT qvr_push_ban_change(gen_random_uuid(), 'old', 1::int2, 1::int2, "
                             "'\\x6f6c64'::bytea, 16909060, 1700000000, 1800000000)"),
              0);

    ASSERT_EQ(EnsureLeagueSchema(db, T, -1, &version, &idAfter), PG_OK) << db.Error();
    EXPECT_EQ(version, LEAGUE_SCHEMA_VERSION);
    // The id has to outlast the migration, as does the one change pushed at version 1 and the ban
    // it led to.
    EXPECT_EQ(idAfter, id);
    EXPECT_EQ(QueryOne(database, "SELECT count(*) FROM qvr_ban_changes"), "1");
    EXPECT_EQ(QueryOne(database, "SELECT host(address) || ' ' || convert_from(name, 'UTF8') FROM qvr_bans"),
              "1.2.3.4 old");
    EXPECT_EQ(QueryOne(database,
                       "SELECT qvr_record_visit(gen_random_uuid(), 'new', 'x'::bytea, 1, 1700000000)"),
              "t");

    // A database of a later version is left alone.
    ASSERT_EQ(Cluster().Psql(database, "UPDATE qvr_schema SET version = 99"), 0);
    // The version found is still reported along with the refusal, so a caller can say which one it
    // met. The last query shows that 99 was not written over.
    EXPECT_EQ(EnsureLeagueSchema(db, T, -1, &version, &idAfter), LEAGUE_SCHEMA_TOO_NEW);
    EXPECT_EQ(version, 99);
    EXPECT_EQ(QueryOne(database, "SELECT version FROM qvr_schema"), "99");
}

}  // namespace
}  // namespace qvr::league
