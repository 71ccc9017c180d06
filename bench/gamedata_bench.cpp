// Game-data database speed: loading the six files of a 50 MB (unpacked)
// Database folder beside its limit, the bare one-shot zlib inflates of the
// same streams (already in memory and unscrambled) run side by side as the
// load runs them; the same inflates one file after another, by zlib and by
// libdeflate, for information; and looking up a full report of 3000 names
// among 200 000 records, by index and by scan.
#include <benchmark/benchmark.h>
#include <libdeflate.h>
#include <zlib.h>

#include <atomic>
#include <cstdio>
#include <thread>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "ban_file_fixture.h"
#include "gamedata_fixture.h"
#include "paired.h"
#include "platform/desktop.h"
#include "stores/game_data_database.h"
#include "stores/game_data_writer.h"

namespace {

using namespace qvr;
using bench::LoadSet;
using bench::MakeEntry;

constexpr size_t LOOKUP_RECORDS = 200000;
constexpr size_t REPORT_NAMES = 3000;

class SilentAlerts final : public platform::Alerts {
public:
    // Goes to stderr and lets the run continue; the benchmarks judge failure by the return codes
    // of the load calls.
    void Show(const std::string& caption, const std::string& text) override {
        std::fprintf(stderr, "unexpected alert: %s %s\n", caption.c_str(), text.c_str());
    }
};

LoadSet& Files() {
    static LoadSet set("qvr-gamedata-bench");
    return set;
}

void BM_GameDataLoadSixFiles(benchmark::State& state) {
    LoadSet& set = Files();
    SilentAlerts alerts;
    size_t records = 0;
    for (auto _ : state) {
        // A new database for each pass, so no pass finds records of the one before; its
        // destruction is inside the timed loop too.
        GameDataDatabase db;
        if (db.LoadGameData(set.folder.path(), alerts) != 0) state.SkipWithError("load failed");
        records = db.TotalRecords();
        benchmark::DoNotOptimize(records);
    }
    state.counters["records"] = static_cast<double>(records);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * set.unpackedTotal));
}
BENCHMARK(BM_GameDataLoadSixFiles)->Unit(benchmark::kMillisecond)->UseRealTime()->Apply(bench::Paired);

// Each file's stream into a buffer of its own, as the loader needs it.
template <typename Inflate>
void BareInflate(benchmark::State& state, Inflate inflate) {
    LoadSet& set = Files();
    for (auto _ : state) {
        for (size_t i = 0; i < set.streams.size(); ++i) {
            // The buffer is left uninitialised, so the limit is not charged for zeroing memory
            // that the inflate overwrites anyway. The allocation itself is timed.
            auto out = std::make_unique_for_overwrite<unsigned char[]>(set.unpackedSizes[i]);
            if (!inflate(set.streams[i], out.get(), set.unpackedSizes[i])) state.SkipWithError("inflate failed");
            benchmark::DoNotOptimize(out.get());
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * set.unpackedTotal));
}

void BM_GameDataBareInflate(benchmark::State& state) {
    BareInflate(state, [](const std::vector<unsigned char>& in, unsigned char* out, size_t size) {
        // On entry produced tells uncompress how much room the buffer has; on return it holds the
        // bytes written.
        uLongf produced = size;
        return uncompress(out, &produced, in.data(), in.size()) == Z_OK;
    });
}
BENCHMARK(BM_GameDataBareInflate)->Unit(benchmark::kMillisecond)->UseRealTime()->Apply(bench::Paired);

// The limit of the load: the six streams' bare one-shot inflates by zlib,
// side by side on as many threads as the load uses (five started for the
// purpose, the sixth on the calling thread), each into a buffer of its own.
void BM_GameDataBareInflateSideBySide(benchmark::State& state) {
    LoadSet& set = Files();
    std::atomic<bool> failed{false};
    auto inflate = [&set, &failed](size_t i) {
        auto out = std::make_unique_for_overwrite<unsigned char[]>(set.unpackedSizes[i]);
        uLongf produced = set.unpackedSizes[i];
        if (uncompress(out.get(), &produced, set.streams[i].data(), set.streams[i].size()) != Z_OK) failed = true;
        benchmark::DoNotOptimize(out.get());
    };
    for (auto _ : state) {
        std::vector<std::thread> workers;
        for (size_t i = 1; i < set.streams.size(); ++i) workers.emplace_back(inflate, i);
        inflate(0);
        for (std::thread& w : workers) w.join();
    }
    if (failed) state.SkipWithError("inflate failed");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * set.unpackedTotal));
}
BENCHMARK(BM_GameDataBareInflateSideBySide)->Unit(benchmark::kMillisecond)->UseRealTime()->Apply(bench::Paired);

void BM_GameDataBareInflateLibdeflate(benchmark::State& state) {
    // Made once outside the timed loop and reused for each stream, so its allocation is not part
    // of the figure. It must stay alive until BareInflate returns, as the lambda holds only the
    // pointer.
    libdeflate_decompressor* d = libdeflate_alloc_decompressor();
    BareInflate(state, [d](const std::vector<unsigned char>& in, unsigned char* out, size_t size) {
        size_t produced = 0;
        return libdeflate_zlib_decompress(d, in.data(), in.size(), out, size, &produced) == LIBDEFLATE_SUCCESS;
    });
    libdeflate_free_decompressor(d);
}
BENCHMARK(BM_GameDataBareInflateLibdeflate)->Unit(benchmark::kMillisecond)->UseRealTime()->Apply(bench::Paired);

// 200 000 records in six databases, and a report of 3000 names: half of them
// known (in another letter case), a quarter known names with another value,
// a quarter unknown.
struct LookupSet {
    GameDataDatabase db;
    std::vector<GameDataEntry> report;

    LookupSet() {
        std::mt19937 rng(2);
        std::vector<GameDataEntry> all;
        for (size_t i = 0; i < LOOKUP_RECORDS; ++i) all.push_back(MakeEntry(rng, i));
        SilentAlerts alerts;
        // Rounded up so that six parts are enough: 200000 / 6 + 1 = 33334, which gives five parts
        // of 33334 and a last one of 33330. With 33333 two records would be left over for a
        // seventh database.
        const size_t per = LOOKUP_RECORDS / GAME_DATA_FILE_COUNT + 1;
        for (size_t start = 0; start < all.size(); start += per) {
            std::vector<GameDataEntry> part(all.begin() + static_cast<long>(start),
                                            all.begin() + static_cast<long>(std::min(all.size(), start + per)));
            std::vector<unsigned char> image;
            if (MakeGameDataImage(part, image) != 0 || db.LoadGameDataMemory(image.data(), image.size(), alerts) != 0)
                std::abort();
        }
        // Names are drawn with repetition, so one record can be asked for twice. Of the 3000
        // queries 1500 keep name and value apart from letter case, 750 get the lowest bit of their
        // value flipped, and 750 get an ending that no record has.
        for (size_t i = 0; i < REPORT_NAMES; ++i) {
            GameDataEntry q = all[rng() % all.size()];
            for (char& c : q.name)
                if (c >= 'a' && c <= 'z' && (rng() & 1)) c = static_cast<char>(c - 32);
            if (i % 4 == 2) q.value ^= 1;
            if (i % 4 == 3) q.name += ".bak";
            report.push_back(std::move(q));
        }
    }
};

LookupSet& Lookups() {
    static LookupSet set;
    return set;
}

// Both variants walk the same report, so their "found" counters can be held against each other.
// The choice is a template constant, which keeps a run-time switch out of the timed loop.
template <bool BY_INDEX>
void LookupReport(benchmark::State& state) {
    LookupSet& set = Lookups();
    int found = 0;
    for (auto _ : state) {
        // Starts again in each pass, so the counter shows the hits of one report and does not grow
        // with the iteration count.
        found = 0;
        for (const GameDataEntry& q : set.report)
            found += BY_INDEX ? set.db.FindAllowedFile(q.name, q.value, q.digest.data())
                              : set.db.FindAllowedFileByScan(q.name, q.value, q.digest.data());
        benchmark::DoNotOptimize(found);
    }
    state.counters["found"] = found;
}

void BM_GameDataReportLookupIndex(benchmark::State& state) { LookupReport<true>(state); }
BENCHMARK(BM_GameDataReportLookupIndex)->Unit(benchmark::kMicrosecond)->UseRealTime()->Apply(bench::Paired);

void BM_GameDataReportLookupScan(benchmark::State& state) { LookupReport<false>(state); }
// Uses five repetitions in place of the paired settings, as a scan of the whole report is far
// slower than the index.
BENCHMARK(BM_GameDataReportLookupScan)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace

BENCHMARK_MAIN();
