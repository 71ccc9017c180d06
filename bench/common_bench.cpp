// CRC-32 throughput: the fast path used by frames and game-data files, and
// the plain table walk for comparison.
#include <benchmark/benchmark.h>

#include <vector>

#include "common/crc32.h"

namespace {

std::vector<unsigned char> Data() {
    std::vector<unsigned char> d(1 << 20);
    for (size_t i = 0; i < d.size(); ++i) d[i] = static_cast<unsigned char>(i * 131 + 7);
    return d;
}

void BM_Crc32(benchmark::State& state) {
    auto d = Data();
    for (auto _ : state) benchmark::DoNotOptimize(qvr::Crc32(d.data(), d.size()));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(d.size()));
}
BENCHMARK(BM_Crc32);

void BM_Crc32TableWalk(benchmark::State& state) {
    auto d = Data();
    for (auto _ : state) benchmark::DoNotOptimize(qvr::Crc32Table(d.data(), d.size()));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(d.size()));
}
BENCHMARK(BM_Crc32TableWalk);

}  // namespace

BENCHMARK_MAIN();
