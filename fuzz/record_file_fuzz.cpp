// Fuzz target: the record-file reader and the three record decoders on
// arbitrary file bytes.
#include <cstddef>
#include <cstdint>
#include <span>

#include "stores/banned_player_store.h"
#include "stores/offender_store.h"
#include "stores/player_database.h"
#include "stores/scrambled_record_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::span<const uint8_t> file(data, size);
    size_t sum = 0;
    // The decoders take a bare pointer with no length, so a record of any size other than the one
    // asked for must trap here before it is read.
    qvr::DecodeRecordFile(file, qvr::BAN_RECORD_SIZE, [&](std::span<const uint8_t> r) {
        if (r.size() != qvr::BAN_RECORD_SIZE) __builtin_trap();
        const qvr::BanRecord b = qvr::DecodeBanRecord(r.data());
        // Passing the record's own start as the current time keeps the clock out of it, so the
        // same input gives the same run.
        sum += b.name.size() + qvr::RemainingText(b.end, b.start).size();
    });
    qvr::DecodeRecordFile(file, qvr::OFFENDER_RECORD_SIZE, [&](std::span<const uint8_t> r) {
        if (r.size() != qvr::OFFENDER_RECORD_SIZE) __builtin_trap();
        sum += qvr::DecodeOffenderRecord(r.data()).offendingFiles.size();
    });
    qvr::DecodeRecordFile(file, qvr::PLAYER_ENTRY_SIZE, [&](std::span<const uint8_t> r) {
        if (r.size() != qvr::PLAYER_ENTRY_SIZE) __builtin_trap();
        sum += qvr::DecodePlayerEntry(r.data()).name.size();
    });
    // Odd record sizes, including ones larger than the file.
    if (size > 0) qvr::DecodeRecordFile(file, 1 + data[0] % 97, [&](std::span<const uint8_t> r) { sum += r.size(); });
    // Tying the return value to sum keeps the decoded sizes in use, so the optimiser can't drop
    // the work that produced them.
    return sum == SIZE_MAX ? 1 : 0;
}
