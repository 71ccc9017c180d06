// League database figures, against a PostgreSQL 15 server of its own on this
// machine (fsync on, as a real one): a ban reaching 50 scanners that share one
// database (median and worst of 20 bans; goal < 2 s), a fresh scanner pulling
// the 100 000 bans of a league (goal < 5 s), and the queries a connected idle
// scanner runs in a minute (goal: at most 1).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ban_file_fixture.h"
#include "common/clock.h"
#include "league/league_sync.h"
#include "stores/banned_player_store.h"
#include "stores/scrambled_record_file.h"
#include "support/pg_cluster.h"

namespace {

using namespace qvr;
using namespace qvr::league;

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

LeagueConfig Config(const std::string& conn, const std::string& server, const std::string& folder) {
    LeagueConfig c;
    c.connInfo = conn;
    c.serverName = server;
    c.dbFolder = folder;
    return c;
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

// A listener's local list, down to what the figure needs: when it applied a
// ban of the name it waits for.
class Listener final : public LeagueBanTarget {
public:
    // Stamps the time inside the delivery itself, so the polling interval of WaitFor adds nothing
    // to the figure. The fields are atomic because the benchmark thread reads and sets them while
    // batches arrive.
    int ApplyLeagueChanges(std::span<const BanChange> changes) override {
        const std::string* wanted = m_wanted.load();
        for (const BanChange& c : changes)
            if (wanted && c.record.name.view() == *wanted) m_at = MonotonicMs();
        return 0;
    }
    // Clears the time before it sets the new name; the other way round, a ban arriving between the
    // two steps would be stamped and then wiped. Only the pointer is kept, so the string must stay
    // in place while batches can still arrive.
    void Want(const std::string* name) {
        m_at = 0;
        m_wanted = name;
    }
    // Zero means that the wanted ban has not arrived yet.
    uint64_t At() const { return m_at.load(); }

private:
    std::atomic<const std::string*> m_wanted{nullptr};
    std::atomic<uint64_t> m_at{0};
};

// The local list as the host keeps it: every batch applied to the records by
// key and the ban file written once.
class FileList final : public LeagueBanTarget {
public:
    explicit FileList(std::string folder) : m_path(JoinStorePath(folder, BANNED_PLAYERS_FILE)) {}
    int ApplyLeagueChanges(std::span<const BanChange> changes) override {
        for (const BanChange& c : changes) {
            // The leading "1" or "2" keeps names and addresses apart, so a four-character name
            // cannot match the four raw bytes of an address.
            const std::string key = c.record.kind == BanKind::ByName
                                        ? "1" + c.record.name.str()
                                        : "2" + std::string(reinterpret_cast<const char*>(&c.record.address), 4);
            auto it = m_records.find(key);
            // An unban of an unknown key does nothing. A known key gets only its end time replaced
            // and keeps its other fields: a ban ending at 100 that is banned again until 200 stays
            // one record ending at 200. An unknown key is added only by a ban.
            if (c.action == BanAction::Unban) {
                if (it != m_records.end()) m_records.erase(it);
            } else if (it != m_records.end()) {
                it->second.end = c.record.end;
            } else if (c.action == BanAction::Ban) {
                m_records.emplace(key, c.record);
            }
        }
        const std::vector<uint8_t> image = EncodeRecords(m_records, BAN_RECORD_SIZE, [](const auto& kv, uint8_t* out) {
            EncodeBanRecord(kv.second, out);
        });
        // The whole list is written again for each batch, so the pull figure includes this cost
        // once per batch. A failed write is returned to the caller, though the records in memory
        // have already changed.
        return WriteRecordFile(m_path, BAN_RECORD_SIZE, image);
    }
    size_t Count() const { return m_records.size(); }

private:
    std::string m_path;
    std::map<std::string, BanRecord> m_records;
};

// The 20 times from a ban on one scanner until the last of 50 others has it.
const std::vector<double>& FanOutTimes() {
    static const std::vector<double> times = [] {
        bench::TempFolder folder("qvr-league-bench");
        const std::string conn = Database("fanout");
        std::vector<std::unique_ptr<Listener>> lists;
        std::vector<std::unique_ptr<LeagueSync>> syncs;
        // Makes 51 scanners: number 0 submits the bans, and 1 to 50 are the ones timed. Each gets
        // its own folder.
        for (int i = 0; i <= SCANNERS; ++i) {
            const std::string dir = folder.path() + "/s" + std::to_string(i);
            std::filesystem::create_directories(dir);
            lists.push_back(std::make_unique<Listener>());
            syncs.push_back(std::make_unique<LeagueSync>(Config(conn, "S" + std::to_string(i), dir), *lists.back()));
            if (syncs.back()->Start() != LEAGUE_OK) std::abort();
        }
        // Waits until all are connected, so that connection time does not end up in the first
        // round.
        if (!WaitFor([&] { return std::all_of(syncs.begin(), syncs.end(), [](auto& s) { return s->Status().connected; }); },
                     30000))
            std::abort();
        std::vector<double> out;
        // Sized once and never grown, because the listeners hold pointers to its strings.
        std::vector<std::string> names(ROUNDS);
        for (int r = 0; r < ROUNDS; ++r) {
            names[r] = "Banned_" + std::to_string(r);
            // Must come before the submit, or a fast listener could receive the ban while still
            // waiting for the previous name.
            for (int i = 1; i <= SCANNERS; ++i) lists[i]->Want(&names[r]);
            BanChange c;
            c.record.name = names[r];
            c.record.end = 0xFFFFFFF0u;
            // Taken before the submit, so the time the submit itself needs is part of the figure.
            const uint64_t t0 = MonotonicMs();
            if (syncs[0]->SubmitBanChange(c) != LEAGUE_OK) std::abort();
            if (!WaitFor([&] {
                    for (int i = 1; i <= SCANNERS; ++i)
                        if (lists[i]->At() == 0) return false;
                    return true;
                },
                         30000))
                std::abort();
            // The slowest listener decides the round: with t0 = 1000 and a latest stamp of 1180
            // the result is 0.18 s.
            uint64_t last = 0;
            for (int i = 1; i <= SCANNERS; ++i) last = std::max(last, lists[i]->At());
            out.push_back(static_cast<double>(last - t0) / 1000.0);
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        // Ends the scanners while the lists they deliver to and the names those lists point to
        // still exist; names would otherwise be destroyed before syncs.
        syncs.clear();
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

// A league of 100 000 bans, pushed through the scanners' own function.
const std::string& BigLeague() {
    static const std::string conn = [] {
        const std::string c = Database("big");
        bench::TempFolder folder("qvr-league-bench");
        // Receives whatever is delivered to the maker; its contents are not used.
        FileList none(folder.path());
        {
            LeagueSync maker(Config(c, "maker", folder.path()), none);  // makes the schema
            if (maker.Start() != LEAGUE_OK ||
                !WaitFor([&] { return maker.Status().connected; }, 30000))
                std::abort();
        }
        // Runs after the maker is gone, so no scanner pulls while the bans are pushed. count()
        // makes the one statement call the function for each row and return a single number. The
        // multiplier is too large for a 32-bit integer, so the product is computed in 64 bits; i =
        // 2 gives 5308871522 % 4294967296 = 1013904226. As the multiplier is odd, no two rows get
        // the same address.
        if (Server().Psql("big",
                          "SELECT count(qvr_push_ban_change(gen_random_uuid(), 'maker', 1::int2, "
                          "(CASE WHEN i % 10 = 0 THEN 2 ELSE 1 END)::int2, convert_to('Player_' || i, 'UTF8'), "
                          "i * 2654435761 % 4294967296, 1700000000, 1900000000)) FROM generate_series(1, 100000) i") != 0)
            std::abort();
        return c;
    }();
    return conn;
}

// A new scanner's pull of the big league, until its list holds every ban.
double PullBig() {
    // Fetched before the clock starts, so filling the league is never part of a pull. The new
    // folder below gives the scanner no earlier state to resume from.
    const std::string& conn = BigLeague();
    bench::TempFolder folder("qvr-league-bench");
    FileList list(folder.path());
    LeagueSync sync(Config(conn, "fresh", folder.path()), list);
    // Starts before Start(), so connecting counts as part of the pull.
    const uint64_t t0 = MonotonicMs();
    if (sync.Start() != LEAGUE_OK) std::abort();
    if (!WaitFor([&] { return sync.Counters().lastApplied >= BIG_LIST; }, 60000)) std::abort();
    const double seconds = static_cast<double>(MonotonicMs() - t0) / 1000.0;
    // Checks that the bans arrived as separate records; the progress counter alone would not show
    // two of them falling on one key.
    if (list.Count() != BIG_LIST) std::abort();
    return seconds;
}

void BM_LeagueFreshPull100k(benchmark::State& state) {
    BigLeague();
    for (auto _ : state) state.SetIterationTime(PullBig());
}
BENCHMARK(BM_LeagueFreshPull100k)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

// Statements a connected scanner with nothing changing sends in 61 s.
void BM_LeagueIdleQueriesPerMinute(benchmark::State& state) {
    bench::TempFolder folder("qvr-league-bench");
    const std::string conn = Database("idle");
    FileList list(folder.path());
    LeagueSync sync(Config(conn, "idle", folder.path()), list);
    if (sync.Start() != LEAGUE_OK || !WaitFor([&] { return sync.Status().connected; }, 30000)) std::abort();
    // Lets the statements that follow a new connection finish before counting begins.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    uint64_t queries = 0;
    for (auto _ : state) {
        const uint64_t before = sync.Counters().statements;
        // One second over the minute, so a statement sent once a minute falls inside the window at
        // least once.
        std::this_thread::sleep_for(std::chrono::seconds(61));
        queries = sync.Counters().statements - before;
    }
    state.counters["value"] = static_cast<double>(queries);
}
BENCHMARK(BM_LeagueIdleQueriesPerMinute)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
