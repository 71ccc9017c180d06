// CRC-32 throughput of the project's Crc32 beside the two implementations it
// may be built on, zlib's crc32() and libdeflate's libdeflate_crc32(): the
// faster of those is its limit. The plain table walk is shown for comparison.
#include <benchmark/benchmark.h>
#include <libdeflate.h>
#include <zlib.h>

#include <vector>

#include "stores/crc32.h"
#include "paired.h"

namespace {

using qvr::bench::Paired;

const std::vector<unsigned char>& Data() {
    static const std::vector<unsigned char> d = [] {
        std::vector<unsigned char> v(1 << 20);
        for (size_t i = 0; i < v.size(); ++i) v[i] = static_cast<unsigned char>(i * 131 + 7);
        return v;
    }();
    return d;
}

template <typename Crc>
void CrcOfData(benchmark::State& state, Crc crc) {
    const auto& d = Data();
    for (auto _ : state) benchmark::DoNotOptimize(crc(d.data(), d.size()));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(d.size()));
}

void BM_Crc32(benchmark::State& state) { CrcOfData(state, qvr::Crc32); }
BENCHMARK(BM_Crc32)->Apply(Paired)->MinTime(0.02);

void BM_Crc32Zlib(benchmark::State& state) {
    CrcOfData(state, [](const unsigned char* p, size_t n) { return crc32(0, p, static_cast<uInt>(n)); });
}
BENCHMARK(BM_Crc32Zlib)->Apply(Paired)->MinTime(0.02);

void BM_Crc32Libdeflate(benchmark::State& state) {
    CrcOfData(state, [](const unsigned char* p, size_t n) { return libdeflate_crc32(0, p, n); });
}
BENCHMARK(BM_Crc32Libdeflate)->Apply(Paired)->MinTime(0.02);

void BM_Crc32TableWalk(benchmark::State& state) { CrcOfData(state, qvr::Crc32Table); }
BENCHMARK(BM_Crc32TableWalk);

}  // namespace

BENCHMARK_MAIN();
