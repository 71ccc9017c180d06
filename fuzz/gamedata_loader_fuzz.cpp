// Fuzzes the game-data loader on arbitrary file images: as given, and again
// with the checksum made to fit so that the unpacking and the record walk are
// reached; and the record walk on the raw bytes as unpacked data.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fuzz_world.h"
#include "stores/game_data_database.h"
#include "stores/game_data_writer.h"

namespace {

void Exercise(const std::vector<unsigned char>& image) {
    qvr::fuzz::QuietAlerts alerts;
    qvr::GameDataDatabase db;
    if (db.LoadGameDataMemory(image.data(), image.size(), alerts) != 0) return;
    for (const qvr::GameDataRecord& r : db.Records(0)) {
        if (!db.FindAllowedFile(r.name, r.value, r.digest.data())) __builtin_trap();
        if (!db.FindAllowedFileByScan(r.name, r.value, r.digest.data())) __builtin_trap();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<unsigned char> image(data, data + size);
    Exercise(image);
    if (image.size() >= qvr::GAME_DATA_HEADER_SIZE) {
        qvr::StampGameDataChecksum(image);
        Exercise(image);
    }
    size_t visited = 0;
    (void)qvr::WalkGameDataRecords(data, size, [&visited](const qvr::GameDataRecordView&) { ++visited; });
    return 0;
}
