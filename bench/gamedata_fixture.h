// The game-data files of the benchmarks: six database files whose unpacked
// data add up to 50 MB, made once in a temporary folder, with their streams
// unscrambled in memory for the bare inflates. Shared by the game-data and
// start-up benchmarks.
#pragma once

#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "ban_file_fixture.h"
#include "stores/game_data_database.h"
#include "stores/game_data_writer.h"

namespace qvr::bench {

inline constexpr size_t LOAD_UNPACKED_TOTAL = 50u << 20;

inline GameDataEntry MakeEntry(std::mt19937& rng, size_t i) {
    GameDataEntry e;
    static const char* folders[] = {"main/textures/", "main/models/weapons/", "main/sound/", "main/maps/dm/",
                                    "main/global/", "main/ui/"};
    static const char* exts[] = {".tga", ".tik", ".jpg", ".shader", ".scr", ".pk3"};
    e.name = std::string(folders[i % 6]) + "item_" + std::to_string(i) + exts[(i / 6) % 6];
    for (auto& b : e.digest) b = static_cast<uint8_t>(rng());
    e.value = rng();
    e.description = "reference file " + std::to_string(i) + " of the release set";
    return e;
}

// Six database files whose unpacked data add up to LOAD_UNPACKED_TOTAL, made
// once in a temporary folder, and the unscrambled streams for the bare inflate.
struct LoadSet {
    TempFolder folder;
    std::vector<std::vector<unsigned char>> streams;
    std::vector<size_t> unpackedSizes;
    size_t unpackedTotal = 0;

    explicit LoadSet(const char* tag) : folder(tag) {
        std::mt19937 rng(1);
        size_t next = 0;
        for (int f = 0; f < GAME_DATA_FILE_COUNT; ++f) {
            std::vector<GameDataEntry> entries;
            size_t bytes = 4;
            while (bytes < LOAD_UNPACKED_TOTAL / GAME_DATA_FILE_COUNT) {
                entries.push_back(MakeEntry(rng, next++));
                bytes += GAME_DATA_MIN_RECORD + entries.back().name.size() + entries.back().description.size();
            }
            std::vector<unsigned char> unpacked, image;
            if (EncodeGameDataRecords(entries, unpacked) != 0 || PackGameDataImage(unpacked, image) != 0 ||
                WriteGameDataFile(folder.path() + "/" + GAME_DATA_FILES[f], image) != 0)
                std::abort();
            std::vector<unsigned char> stream(image.begin() + GAME_DATA_HEADER_SIZE, image.end());
            ScrambleGameData(stream.data(), stream.size());
            streams.push_back(std::move(stream));
            unpackedSizes.push_back(unpacked.size());
            unpackedTotal += unpacked.size();
        }
    }
};

}  // namespace qvr::bench
