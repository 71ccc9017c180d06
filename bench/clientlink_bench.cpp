// Client-link speed, each beside its peer: Decipher beside a memcpy of the
// same bytes, and the file check of a full 102400-byte report against
// 200 000 reference records beside the same check by plain scan.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "clientlink/cipher.h"
#include "clientlink/client_frame.h"
#include "clientlink/report_checks.h"
#include "paired.h"
#include "platform/desktop.h"
#include "stores/game_data_database.h"
#include "stores/game_data_writer.h"

namespace {

using namespace qvr;

void BM_Decipher(benchmark::State& state) {
    SessionKey key;
    for (size_t i = 0; i < key.size(); ++i) key[i] = static_cast<uint8_t>(i * 13 + 5);
    SessionCipher cipher(key);
    std::vector<uint8_t> payload(static_cast<size_t>(state.range(0)), 0x42);
    for (auto _ : state) {
        (void)Decipher(cipher, payload.data(), payload.size());
        benchmark::DoNotOptimize(payload.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_Decipher)->Arg(1024)->Apply(bench::Paired)->MinTime(0.02);
BENCHMARK(BM_Decipher)->Arg(65536);

// The peer: the same bytes copied to another buffer.
void BM_DecipherMemcpy(benchmark::State& state) {
    std::vector<uint8_t> payload(static_cast<size_t>(state.range(0)), 0x42), copy(payload.size());
    for (auto _ : state) {
        std::memcpy(copy.data(), payload.data(), payload.size());
        benchmark::DoNotOptimize(copy.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_DecipherMemcpy)->Arg(1024)->Apply(bench::Paired)->MinTime(0.02);

struct Reference {
    GameDataDatabase db;
    std::vector<uint8_t> report;  // a full report of names that are all in the database
    Reference() {
        std::mt19937 g(7);
        platform::StderrAlerts alerts;
        // Four databases of 50 000 records.
        for (int d = 0; d < 4; ++d) {
            std::vector<GameDataEntry> entries(50000);
            for (size_t i = 0; i < entries.size(); ++i) {
                GameDataEntry& e = entries[i];
                e.name = "main/pak" + std::to_string(d) + "/file" + std::to_string(i) + ".pk3";
                for (auto& b : e.digest) b = static_cast<uint8_t>(g());
                e.value = g();
            }
            std::vector<unsigned char> image;
            if (MakeGameDataImage(entries, image) != 0 || db.LoadGameDataMemory(image.data(), image.size(), alerts) != 0)
                std::abort();
        }
        report.assign(FILE_REPORT_HEADER_SIZE, 0);
        uint32_t count = 0;
        for (size_t i = 0;; i += 61) {
            const GameDataRecord& r = db.Records(static_cast<int>(i % 4))[i % 50000];
            if (report.size() + r.name.size() + 37 > FILE_REPORT_MAX) break;
            report.insert(report.end(), r.name.begin(), r.name.end());
            report.push_back(0);
            report.insert(report.end(), r.digest.begin(), r.digest.end());
            uint8_t v[4];
            WriteU32(v, r.value);
            report.insert(report.end(), v, v + 4);
            ++count;
        }
        WriteU32(report.data(), static_cast<uint32_t>(report.size()));
        WriteU32(report.data() + 4, count);
    }
};

Reference& Ref() {
    static Reference r;
    return r;
}

// The figure: the file check's own scan of the report, every record read and
// judged as CheckFileReport judges them (its lookups in one batch).
void BM_FileCheckIndexed(benchmark::State& state) {
    Reference& ref = Ref();
    for (auto _ : state) {
        FileReportScan scan;
        ScanFileReport(ref.db, ref.report.data(), ref.report.size(), scan);
        size_t invalid = 0;
        for (uint8_t v : scan.valid) invalid += !v;
        if (invalid || scan.records.size() != ReadU32(ref.report.data() + 4)) std::abort();
        benchmark::DoNotOptimize(invalid);
    }
    state.counters["records"] = ReadU32(ref.report.data() + 4);
}

// The limit: the same records read and judged one after another by a plain
// scan of every reference record.
void BM_FileCheckPlainScan(benchmark::State& state) {
    Reference& ref = Ref();
    const uint8_t* data = ref.report.data();
    const size_t size = ref.report.size();
    const uint32_t count = ReadU32(data + 4);
    for (auto _ : state) {
        size_t offset = FILE_REPORT_HEADER_SIZE, invalid = 0;
        for (uint32_t i = 0; i < count; ++i) {
            FileRecord rec;
            long next = ReadFileRecord(data, size, offset, rec);
            if (next <= 0) break;
            offset = static_cast<size_t>(next);
            if (!IsCheckedFileName(rec.name, rec.value)) continue;
            invalid += !ref.db.FindAllowedFileByScan(rec.name, rec.value, rec.digest);
        }
        if (invalid) std::abort();
        benchmark::DoNotOptimize(invalid);
    }
    state.counters["records"] = count;
}

BENCHMARK(BM_FileCheckIndexed)->Unit(benchmark::kMicrosecond)->Apply(bench::Paired);
// A plain scan takes a fifth of a second: five repetitions of two.
BENCHMARK(BM_FileCheckPlainScan)->Unit(benchmark::kMillisecond)->Iterations(2)->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace

BENCHMARK_MAIN();
