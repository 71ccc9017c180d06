// qvrweb's reads at league size, against a PostgreSQL 15 server of its own
// on this machine: with 1 000 000 players and 100 000 bans, the player search
// by a part of a name (through the trigram index qvrweb makes), a page of the
// bans anywhere in the list (reached from the page before it) and the newest
// page (with the count of all), each asked by 32 clients at once through
// qvrweb's own store; the figure is the 99th percentile of their answers
// (goal < 50 ms).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "support/pg_cluster.h"
#include "web/web_store.h"

namespace {

using namespace qvr;

constexpr int CLIENTS = 32;
constexpr int ASKS_EACH = 25;

web::WebStore& Store() {
    static std::unique_ptr<testsupport::PgCluster> server;
    static std::unique_ptr<web::WebStore> store = [] {
        server = std::make_unique<testsupport::PgCluster>();
        if (server->Start() != 0 || server->CreateDatabase("web_bench") != 0) {
            std::fprintf(stderr, "PostgreSQL did not start: %s\n", server->Error().c_str());
            std::abort();
        }
        auto s = std::make_unique<web::WebStore>(server->SocketConnInfo("web_bench"), 60000);
        std::string error, note;
        // The schema first, then the rows, then again for the index over them.
        if (s->Prepare(&error, &note) != web::STORE_OK) std::abort();
        const char* seed =
            "INSERT INTO qvr_players (name, address, server, visits, first_seen, last_seen) "
            "SELECT convert_to(substr(md5(i::text), 1, 6 + i % 10), 'UTF8'), '10.0.0.0'::inet + i, 'Server ' || (i % 20), "
            "1 + i % 7, now() - (i || ' seconds')::interval, now() - (i % 86400 || ' seconds')::interval "
            "FROM generate_series(1, 1000000) i; "
            "INSERT INTO qvr_bans (kind, name, address, start_at, end_at, server, seq) "
            "SELECT 1, convert_to('ban' || md5(i::text), 'UTF8'), '0.0.0.0', now(), now() + interval '1 day', "
            "'Server ' || (i % 20), i FROM generate_series(1, 100000) i; ANALYZE;";
        if (server->Psql("web_bench", seed) != 0) std::abort();
        if (s->Prepare(&error, &note) != web::STORE_OK || !note.empty()) {
            std::fprintf(stderr, "no trigram index: %s\n", note.c_str());
            std::abort();
        }
        return s;
    }();
    return *store;
}

// 32 clients asking at once; the 99th percentile of their answers, in seconds.
double P99(const std::function<void(std::mt19937&)>& ask) {
    std::vector<std::vector<double>> times(CLIENTS);
    std::vector<std::thread> clients;
    std::atomic<int> ready{0};
    for (int c = 0; c < CLIENTS; ++c) {
        clients.emplace_back([&, c] {
            std::mt19937 random(static_cast<unsigned>(c) * 7919u + 1u);
            // One untimed ask each first: a serving qvrweb has its pool's
            // connections made, and a new connection is not the page's cost.
            ask(random);
            ++ready;
            while (ready < CLIENTS) std::this_thread::yield();
            for (int i = 0; i < ASKS_EACH; ++i) {
                const auto start = std::chrono::steady_clock::now();
                ask(random);
                times[c].push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
            }
        });
    }
    for (std::thread& t : clients) t.join();
    std::vector<double> all;
    for (const auto& t : times) all.insert(all.end(), t.begin(), t.end());
    std::sort(all.begin(), all.end());
    return all[static_cast<size_t>(static_cast<double>(all.size() - 1) * 0.99)];
}

void BM_WebPlayerSearch1M(benchmark::State& state) {
    web::WebStore& store = Store();
    for (auto _ : state) {
        state.SetIterationTime(P99([&store](std::mt19937& random) {
            static constexpr char HEX[] = "0123456789abcdef";
            std::string part;
            for (int k = 0; k < 4; ++k) part += HEX[random() % 16];
            web::PlayerPage page;
            if (store.SearchPlayers(part, "", 1, &page) != web::STORE_OK) std::abort();
        }));
    }
}
BENCHMARK(BM_WebPlayerSearch1M)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_WebBansPage100k(benchmark::State& state) {
    web::WebStore& store = Store();
    for (auto _ : state) {
        state.SetIterationTime(P99([&store](std::mt19937& random) {
            // A page anywhere in the list, reached by the link of the page
            // before it (the ban it starts after), as the pages' links go.
            web::BanPage page;
            web::BanCursor from;
            from.before = 1 + static_cast<int64_t>(random() % 100000);
            if (store.SearchBans("", "", 2, &page, from) != web::STORE_OK || page.rows.empty()) std::abort();
        }));
    }
}
BENCHMARK(BM_WebBansPage100k)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// The newest page, the only one that counts every ban for its "in all".
void BM_WebBansFirstPage100k(benchmark::State& state) {
    web::WebStore& store = Store();
    for (auto _ : state) {
        state.SetIterationTime(P99([&store](std::mt19937&) {
            web::BanPage page;
            if (store.SearchBans("", "", 1, &page) != web::STORE_OK || page.total != 100000) std::abort();
        }));
    }
}
BENCHMARK(BM_WebBansFirstPage100k)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
