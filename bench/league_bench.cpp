// League database figures, against a PostgreSQL 15 server of its own on this
// machine (fsync on, as a real one), with the programs' own wiring: each
// scanner is an engine's ban list, its LeagueLink and league worker, threads
// of this process each with a connection of its own. A ban made on one list
// until it is in force on 50 others (median and worst of 20 bans; goal < 2 s),
// a fresh scanner pulling the 100 000 bans of a league into its list and ban
// file (goal < 5 s), and the statements a connected idle scanner runs in a
// minute, its live state handed over every second (goal: at most 1). The
// fan-out stands beside bare NOTIFYs reaching 50 listening connections, the
// pull beside one bare SELECT of its rows.
#include <benchmark/benchmark.h>

#include <libpq-fe.h>
#include <poll.h>

#include <algorithm>
#include <chrono>
#include <atomic>
#include <cstdlib>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/league_link.h"
#include "ban_file_fixture.h"
#include "common/clock.h"
#include "engine/scanner_engine.h"
#include "eventlog/event_log.h"
#include "settings/settings_store.h"
#include "stores/banned_player_store.h"
#include "support/pg_cluster.h"

namespace {

using namespace qvr;

// Runs real LeagueSync objects against one PostgreSQL server, which starts on first use and is
// shared by the benchmarks. Each figure has a database of its own, so the bans of one do not reach
// the scanners of another. The syncs work in the background and deliver changes to a ban target,
// while the benchmark thread submits, polls with WaitFor and reads the clock. The ban and pull
// times are measured by hand and passed to the library as manual time; the idle figure is a
// counter. A failed set-up step or an expired wait aborts the program.
constexpr int SCANNERS = 50;
constexpr int ROUNDS = 20;
// The SQL in BigLeague spells out the same number, so the two must change together.
constexpr int BIG_LIST = 100000;

testsupport::PgCluster& Server() {
    static std::unique_ptr<testsupport::PgCluster> server = [] {
        auto s = std::make_unique<testsupport::PgCluster>(true);
        if (s->Start() != 0) {
            std::fprintf(stderr, "PostgreSQL did not start: %s\n", s->Error().c_str());
            std::abort();
        }
        return s;
    }();
    return *server;
}

std::string Database(const std::string& name) {
    if (Server().CreateDatabase(name) != 0) std::abort();
    return Server().SocketConnInfo(name);
}

// Seconds on the monotonic clock, to the microsecond.
double Seconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Tests the condition before the deadline, so it is tried at least once even with ms = 0. Between
// tries it sleeps 500 microseconds, which is also about how late it can notice a change.
bool WaitFor(const std::function<bool()>& done, uint64_t ms) {
    const uint64_t until = MonotonicMs() + ms;
    while (!done()) {
        if (MonotonicMs() > until) return false;
        std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    return true;
}

// One scanner as the programs run it: settings naming the league, an engine
// whose ban list the league changes (its file written at every batch), and
// the LeagueLink between them. Each has its own league worker and database
// connection, as a process of its own would.
struct HostScanner {
    HostScanner(const std::string& conn, const std::string& server, const std::string& folder)
        : settings(folder + "/QVRScanner.ini") {
        if (settings.WriteSetting("LEAGUEDB", conn) != SETTINGS_OK ||
            settings.WriteSetting("LEAGUESERVER", server) != SETTINGS_OK)
            std::abort();
        EngineServices services;
        services.log = &log;
        services.settings = &settings;
        services.dataRoot = folder;
        engine = std::make_unique<ScannerEngine>(services);
        link = LeagueLink::Open(*engine, settings, log);
        if (!link) std::abort();
    }
    ~HostScanner() {
        link.reset();
        engine.reset();
    }
    BannedPlayerStore& bans() { return engine->bannedPlayers(); }

    SettingsStore settings;
    EventLog log;
    std::unique_ptr<ScannerEngine> engine;
    std::unique_ptr<LeagueLink> link;
};

// The 20 times from a ban made on one scanner's list until the lists of the
// 50 others all hold it.
const std::vector<double>& FanOutTimes() {
    static const std::vector<double> times = [] {
        bench::TempFolder folder("qvr-league-bench");
        const std::string conn = Database("fanout");
        std::vector<std::unique_ptr<HostScanner>> scanners;
        for (int i = 0; i <= SCANNERS; ++i) {
            const std::string dir = folder.path() + "/s" + std::to_string(i);
            std::filesystem::create_directories(dir);
            scanners.push_back(std::make_unique<HostScanner>(conn, "S" + std::to_string(i), dir));
        }
        if (!WaitFor(
                [&] {
                    return std::all_of(scanners.begin(), scanners.end(),
                                       [](auto& s) { return s->link->Status().connected; });
                },
                30000))
            std::abort();
        std::vector<double> out;
        for (int r = 0; r < ROUNDS; ++r) {
            const std::string name = "Banned_" + std::to_string(r);
            const double t0 = Seconds();
            if (!scanners[0]->bans().Ban(name, 0, BAN_MINUTES_FOREVER, BanKind::ByName, BanActor::Window()).ok())
                std::abort();
            if (!WaitFor(
                    [&] {
                        for (int i = 1; i <= SCANNERS; ++i)
                            if (!scanners[i]->bans().IsBanned(name, 0)) return false;
                        return true;
                    },
                    30000))
                std::abort();
            out.push_back(Seconds() - t0);
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        scanners.clear();
        std::sort(out.begin(), out.end());
        return out;
    }();
    return times;
}

void BM_LeagueBanTo50Median(benchmark::State& state) {
    const std::vector<double>& t = FanOutTimes();
    // With 20 sorted times this takes index 10, the upper of the two middle values.
    for (auto _ : state) state.SetIterationTime(t[t.size() / 2]);
}
BENCHMARK(BM_LeagueBanTo50Median)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_LeagueBanTo50Worst(benchmark::State& state) {
    const std::vector<double>& t = FanOutTimes();
    for (auto _ : state) state.SetIterationTime(t.back());
}
BENCHMARK(BM_LeagueBanTo50Worst)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// The limit of the fan-out: 20 bare NOTIFYs on the same server, each timed
// until 50 listening connections (a thread each, waiting on its socket) have
// received it, seen by the same wait as the bans.
const std::vector<double>& BareNotifyTimes() {
    static const std::vector<double> times = [] {
        const std::string conn = Database("notify");
        std::atomic<int> received[ROUNDS] = {};
        std::atomic<int> listening{0};
        std::atomic<bool> stop{false};
        std::vector<std::thread> listeners;
        for (int i = 0; i < SCANNERS; ++i) {
            listeners.emplace_back([&] {
                PGconn* c = PQconnectdb(conn.c_str());
                if (PQstatus(c) != CONNECTION_OK) std::abort();
                PQclear(PQexec(c, "LISTEN bare_channel"));
                ++listening;
                while (!stop) {
                    pollfd p{PQsocket(c), POLLIN, 0};
                    if (::poll(&p, 1, 100) <= 0) continue;
                    if (!PQconsumeInput(c)) std::abort();
                    while (PGnotify* n = PQnotifies(c)) {
                        const int round = std::atoi(n->extra);
                        if (round >= 0 && round < ROUNDS) ++received[round];
                        PQfreemem(n);
                    }
                }
                PQfinish(c);
            });
        }
        PGconn* sender = PQconnectdb(conn.c_str());
        if (PQstatus(sender) != CONNECTION_OK) std::abort();
        if (!WaitFor([&] { return listening == SCANNERS; }, 30000)) std::abort();
        std::vector<double> out;
        for (int r = 0; r < ROUNDS; ++r) {
            const std::string sql = "NOTIFY bare_channel, '" + std::to_string(r) + "'";
            const double t0 = Seconds();
            PQclear(PQexec(sender, sql.c_str()));
            if (!WaitFor([&] { return received[r] == SCANNERS; }, 30000)) std::abort();
            out.push_back(Seconds() - t0);
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        stop = true;
        for (std::thread& t : listeners) t.join();
        PQfinish(sender);
        std::sort(out.begin(), out.end());
        return out;
    }();
    return times;
}

void BM_LeagueBareNotify50Median(benchmark::State& state) {
    const std::vector<double>& t = BareNotifyTimes();
    for (auto _ : state) state.SetIterationTime(t[t.size() / 2]);
}
BENCHMARK(BM_LeagueBareNotify50Median)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// A league of 100 000 bans, pushed through the scanners' own function.
const std::string& BigLeague() {
    static const std::string conn = [] {
        const std::string c = Database("big");
        {
            bench::TempFolder folder("qvr-league-bench");
            HostScanner maker(c, "maker", folder.path());  // makes the schema
            if (!WaitFor([&] { return maker.link->Status().connected; }, 30000)) std::abort();
        }
        if (Server().Psql("big",
                          "SELECT count(qvr_push_ban_change(gen_random_uuid(), 'maker', 1::int2, "
                          "(CASE WHEN i % 10 = 0 THEN 2 ELSE 1 END)::int2, convert_to('Player_' || i, 'UTF8'), "
                          "i * 2654435761 % 4294967296, 1700000000, 1900000000)) FROM generate_series(1, 100000) i") != 0)
            std::abort();
        return c;
    }();
    return conn;
}

// A new scanner's pull of the big league, from its start until its list and
// ban file hold every ban.
double PullBig() {
    const std::string& conn = BigLeague();
    bench::TempFolder folder("qvr-league-bench");
    const double t0 = Seconds();
    HostScanner fresh(conn, "fresh", folder.path());
    if (!WaitFor([&] { return fresh.link->sync().Counters().lastApplied >= BIG_LIST; }, 60000)) std::abort();
    const double seconds = Seconds() - t0;
    if (fresh.bans().Count() != BIG_LIST) std::abort();
    return seconds;
}

void BM_LeagueFreshPull100k(benchmark::State& state) {
    BigLeague();
    for (auto _ : state) state.SetIterationTime(PullBig());
}
BENCHMARK(BM_LeagueFreshPull100k)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

// The limit of the pull: a new connection and one bare SELECT of the same
// rows and columns over libpq, every value read.
double SelectBig() {
    const std::string& conn = BigLeague();
    const double t0 = Seconds();
    PGconn* c = PQconnectdb(conn.c_str());
    if (PQstatus(c) != CONNECTION_OK) std::abort();
    PGresult* r = PQexec(c,
                         "SELECT seq, action, kind, name, address - '0.0.0.0'::inet, "
                         "extract(epoch FROM start_at)::int8, extract(epoch FROM end_at)::int8, server "
                         "FROM qvr_ban_changes WHERE seq > 0 ORDER BY seq");
    if (PQresultStatus(r) != PGRES_TUPLES_OK || PQntuples(r) != BIG_LIST) std::abort();
    size_t bytes = 0;
    for (int row = 0; row < PQntuples(r); ++row)
        for (int col = 0; col < PQnfields(r); ++col) bytes += PQgetlength(r, row, col) + (PQgetvalue(r, row, col)[0] != 0);
    benchmark::DoNotOptimize(bytes);
    PQclear(r);
    PQfinish(c);
    return Seconds() - t0;
}

void BM_LeagueBareSelect100k(benchmark::State& state) {
    BigLeague();
    for (auto _ : state) state.SetIterationTime(SelectBig());
}
BENCHMARK(BM_LeagueBareSelect100k)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

// Statements a connected scanner with nothing changing sends in 61 s, while
// its host hands over its live state every second as a poll does (players
// on the server, their pings moving): pings ride on the one keep-alive.
void BM_LeagueIdleQueriesPerMinute(benchmark::State& state) {
    bench::TempFolder folder("qvr-league-bench");
    HostScanner idle(Database("idle"), "idle", folder.path());
    auto live = [](int tick) {
        league::LiveState s;
        s.server.label = "idle";
        s.server.state = "Online";
        s.server.map = "obj/obj_team2";
        for (int slot = 0; slot < 24; ++slot) {
            league::LivePlayer p;
            p.slot = slot;
            p.name = "player " + std::to_string(slot);
            p.ping = 40 + (slot + tick) % 30;
            p.joinedAt = 1790000000;
            s.players.push_back(p);
        }
        s.server.players = static_cast<int>(s.players.size());
        return s;
    };
    idle.link->sync().PublishLive(live(0));
    if (!WaitFor([&] { return idle.link->Status().connected && idle.link->sync().Counters().published == 1; }, 30000))
        std::abort();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    uint64_t queries = 0;
    for (auto _ : state) {
        const uint64_t before = idle.link->sync().Counters().statements;
        for (int tick = 1; tick <= 61; ++tick) {
            idle.link->sync().PublishLive(live(tick));
            std::this_thread::sleep_for(std::chrono::seconds(1));
        }
        queries = idle.link->sync().Counters().statements - before;
    }
    state.counters["value"] = static_cast<double>(queries);
}
BENCHMARK(BM_LeagueIdleQueriesPerMinute)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
