// Banned-player store speed: lookups with 100 000 bans (goal < 200 ns each),
// writing and reading a list of 100 000 bans (goal < 100 ms each).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "ban_file_fixture.h"
#include "stores/banned_player_store.h"

namespace {

constexpr int BAN_COUNT = 100000;

std::string PlayerName(int i) {
    char name[32];
    std::snprintf(name, sizeof name, "Player^%d_%06d", i % 7, i);
    return name;
}

// The DB folder with a file of BAN_COUNT bans, made once per program.
const qvr::bench::BanFileFixture& Fixture() {
    static qvr::bench::BanFileFixture fixture("qvr-stores-bench", BAN_COUNT, PlayerName);
    return fixture;
}

void BM_IsBanned100k(benchmark::State& state) {
    qvr::BannedPlayerStore store(Fixture().folder(), qvr::WallClock::System());
    if (store.Load() != 0 || store.Count() != BAN_COUNT) {
        state.SkipWithError("load failed");
        return;
    }
    // Half the names are banned, half are not; addresses mostly not.
    std::mt19937 rng(5);
    std::vector<std::pair<std::string, uint32_t>> queries;
    for (int i = 0; i < 4096; ++i) {
        int n = static_cast<int>(rng() % (2 * BAN_COUNT));
        queries.emplace_back(PlayerName(n), static_cast<uint32_t>(rng()));
    }
    size_t i = 0;
    for (auto _ : state) {
        const auto& q = queries[i++ & 4095];
        benchmark::DoNotOptimize(store.IsBanned(q.first, q.second));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_IsBanned100k);

void BM_WriteBans100k(benchmark::State& state) {
    const std::string folder = Fixture().folder() + "/write";
    std::filesystem::create_directories(folder);
    std::filesystem::copy_file(Fixture().folder() + "/" + qvr::BANNED_PLAYERS_FILE, folder + "/" + qvr::BANNED_PLAYERS_FILE,
                               std::filesystem::copy_options::overwrite_existing);
    qvr::BannedPlayerStore store(folder, qvr::WallClock::System());
    if (store.Load() != 0 || store.Count() != BAN_COUNT) {
        state.SkipWithError("load failed");
        return;
    }
    for (auto _ : state) benchmark::DoNotOptimize(store.Save());
    state.SetItemsProcessed(state.iterations() * BAN_COUNT);
}
BENCHMARK(BM_WriteBans100k)->Unit(benchmark::kMillisecond);

void BM_ReadBans100k(benchmark::State& state) {
    for (auto _ : state) {
        auto store = std::make_unique<qvr::BannedPlayerStore>(Fixture().folder(), qvr::WallClock::System());
        benchmark::DoNotOptimize(store->Load());
        state.PauseTiming();  // the destructor's save is not part of reading
        store.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * BAN_COUNT);
}
BENCHMARK(BM_ReadBans100k)->Unit(benchmark::kMillisecond);

}  // namespace
BENCHMARK_MAIN();
