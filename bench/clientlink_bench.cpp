// Client-link speed, each beside its peer: Decipher beside a memcpy of the
// same bytes, and the file check of a full 102400-byte report against
// 200 000 reference records beside the same frames deciphered and walked
// with one probe of a plain hash set per record (and, for information, the
// check by plain scan).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <string_view>
#include <unordered_set>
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
        // As it comes from a client: enciphered in frames of 1024 bytes
        // (deciphering is its own inverse), the last one padded to 8.
        ciphered = report;
        ciphered.resize((ciphered.size() + 7) / 8 * 8, 0);
        DecipherFrames(ciphered);
        for (int d = 0; d < 4; ++d)
            for (const GameDataRecord& r : db.Records(d)) names.insert(r.name);
    }

    void DecipherFrames(std::vector<uint8_t>& bytes) {
        for (size_t at = 0; at < bytes.size(); at += 1024)
            (void)Decipher(cipher, bytes.data() + at, std::min<size_t>(1024, bytes.size() - at));
    }

    std::vector<uint8_t> ciphered;  // the report as its frames carry it
    SessionCipher cipher{SessionKey{}};
    std::unordered_set<std::string_view> names;  // every reference record's name
};

Reference& Ref() {
    static Reference r;
    return r;
}

// The figure: the file check of a report as its frames bring it - the
// frames deciphered, then the check's own scan, every record read and judged
// as CheckFileReport judges them (its lookups in one batch).
void BM_FileCheckIndexed(benchmark::State& state) {
    Reference& ref = Ref();
    std::vector<uint8_t> bytes;
    const size_t size = ref.report.size();
    for (auto _ : state) {
        bytes = ref.ciphered;
        ref.DecipherFrames(bytes);
        FileReportScan scan;
        ScanFileReport(ref.db, bytes.data(), size, scan);
        size_t invalid = 0;
        for (uint8_t v : scan.valid) invalid += !v;
        if (invalid || scan.records.size() != ReadU32(ref.report.data() + 4)) std::abort();
        benchmark::DoNotOptimize(invalid);
    }
    state.counters["records"] = ReadU32(ref.report.data() + 4);
}

// The limit: the same frames deciphered, the records walked and one probe
// of a plain hash set of the reference names made per record.
void BM_FileCheckPlainProbe(benchmark::State& state) {
    Reference& ref = Ref();
    std::vector<uint8_t> bytes;
    const size_t size = ref.report.size();
    const uint32_t count = ReadU32(ref.report.data() + 4);
    for (auto _ : state) {
        bytes = ref.ciphered;
        ref.DecipherFrames(bytes);
        size_t offset = FILE_REPORT_HEADER_SIZE, known = 0;
        for (uint32_t i = 0; i < count; ++i) {
            FileRecord rec;
            const long next = ReadFileRecord(bytes.data(), size, offset, rec);
            if (next <= 0) break;
            offset = static_cast<size_t>(next);
            known += ref.names.find(rec.name) != ref.names.end();
        }
        if (known != count) std::abort();
        benchmark::DoNotOptimize(known);
    }
    state.counters["records"] = count;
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
BENCHMARK(BM_FileCheckPlainProbe)->Unit(benchmark::kMicrosecond)->Apply(bench::Paired);
// A plain scan takes a fifth of a second: five repetitions of two.
BENCHMARK(BM_FileCheckPlainScan)->Unit(benchmark::kMillisecond)->Iterations(2)->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace

BENCHMARK_MAIN();
