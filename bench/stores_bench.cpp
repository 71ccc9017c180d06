// Banned-player store speed, each beside its limit: a lookup with 100 000
// bans beside one probe of a plain hash table of the same names; reading a
// file of 100 000 bans beside reading its bytes and unscrambling them (no
// records made, no index); writing them beside scrambling the same bytes and
// writing them to the disk the same way (through a flushed temporary file).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <unordered_set>
#include <vector>

#include "ban_file_fixture.h"
#include "paired.h"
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

// Half the names are banned, half are not; addresses mostly not.
const std::vector<std::pair<std::string, uint32_t>>& Queries() {
    static const auto queries = [] {
        std::mt19937 rng(5);
        std::vector<std::pair<std::string, uint32_t>> q;
        for (int i = 0; i < 4096; ++i) {
            int n = static_cast<int>(rng() % (2 * BAN_COUNT));
            q.emplace_back(PlayerName(n), static_cast<uint32_t>(rng()));
        }
        return q;
    }();
    return queries;
}

void BM_IsBanned100k(benchmark::State& state) {
    qvr::BannedPlayerStore store(Fixture().folder(), qvr::WallClock::System());
    if (store.Load() != 0 || store.Count() != BAN_COUNT) {
        state.SkipWithError("load failed");
        return;
    }
    const auto& queries = Queries();
    size_t i = 0;
    for (auto _ : state) {
        const auto& q = queries[i++ & 4095];
        benchmark::DoNotOptimize(store.IsBanned(q.first, q.second));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_IsBanned100k)->Apply(qvr::bench::Paired);

// The limit: one probe of a plain hash table of the banned names.
void BM_IsBanned100kPlainProbe(benchmark::State& state) {
    std::unordered_set<std::string> names;
    for (int n = 0; n < BAN_COUNT; ++n) names.insert(PlayerName(n));
    const auto& queries = Queries();
    size_t i = 0;
    for (auto _ : state) {
        const auto& q = queries[i++ & 4095];
        benchmark::DoNotOptimize(names.find(q.first) != names.end());
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_IsBanned100kPlainProbe)->Apply(qvr::bench::Paired);

// A whole file's bytes, read with one read call into a buffer of its size.
std::vector<uint8_t> ReadBytes(const std::string& path) {
    std::vector<uint8_t> bytes;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0) std::abort();
    bytes.resize(static_cast<size_t>(st.st_size));
    if (::read(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) std::abort();
    ::close(fd);
    return bytes;
}

// The fixture's file unscrambled: header and plain records.
std::vector<uint8_t> ReadPlain() {
    std::vector<uint8_t> bytes = ReadBytes(Fixture().folder() + "/" + qvr::BANNED_PLAYERS_FILE);
    for (size_t at = qvr::RECORD_FILE_HEADER_SIZE; at < bytes.size(); at += qvr::BAN_RECORD_SIZE)
        qvr::ScrambleBytes(&bytes[at], qvr::BAN_RECORD_SIZE, qvr::RecordKey(static_cast<uint32_t>(at)));
    return bytes;
}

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
BENCHMARK(BM_WriteBans100k)->Unit(benchmark::kMillisecond)->Apply(qvr::bench::Paired)->MinTime(0.2);

// The limit of writing: the same plain records scrambled in a copy and
// written through a flushed temporary file renamed over the old one.
void BM_WriteBans100kBare(benchmark::State& state) {
    const std::string folder = Fixture().folder() + "/write-bare";
    std::filesystem::create_directories(folder);
    const std::string path = folder + "/" + qvr::BANNED_PLAYERS_FILE;
    std::vector<uint8_t> plain = ReadPlain();
    std::vector<uint8_t> bytes(plain.size());
    for (auto _ : state) {
        std::memcpy(bytes.data(), plain.data(), plain.size());
        for (size_t at = qvr::RECORD_FILE_HEADER_SIZE; at < bytes.size(); at += qvr::BAN_RECORD_SIZE)
            qvr::ScrambleBytes(&bytes[at], qvr::BAN_RECORD_SIZE, qvr::RecordKey(static_cast<uint32_t>(at)));
        if (qvr::WriteThroughTemporary(path + ".tmp", path, bytes) != 0) state.SkipWithError("write failed");
    }
    state.SetItemsProcessed(state.iterations() * BAN_COUNT);
}
BENCHMARK(BM_WriteBans100kBare)->Unit(benchmark::kMillisecond)->Apply(qvr::bench::Paired)->MinTime(0.2);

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
BENCHMARK(BM_ReadBans100k)->Unit(benchmark::kMillisecond)->Apply(qvr::bench::Paired)->MinTime(0.2);

// The limit of reading: the file's bytes into one buffer, each record
// unscrambled where it lies; nothing made of them.
void BM_ReadBans100kBare(benchmark::State& state) {
    const std::string path = Fixture().folder() + "/" + qvr::BANNED_PLAYERS_FILE;
    for (auto _ : state) {
        std::vector<uint8_t> bytes = ReadBytes(path);
        for (size_t at = qvr::RECORD_FILE_HEADER_SIZE; at + qvr::BAN_RECORD_SIZE <= bytes.size();
             at += qvr::BAN_RECORD_SIZE)
            qvr::ScrambleBytes(&bytes[at], qvr::BAN_RECORD_SIZE, qvr::RecordKey(static_cast<uint32_t>(at)));
        benchmark::DoNotOptimize(bytes.data());
    }
    state.SetItemsProcessed(state.iterations() * BAN_COUNT);
}
BENCHMARK(BM_ReadBans100kBare)->Unit(benchmark::kMillisecond)->Apply(qvr::bench::Paired)->MinTime(0.2);

}  // namespace
BENCHMARK_MAIN();
