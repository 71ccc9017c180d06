// Making game-data database files in the format GameDataDatabase reads (drawn
// in game_data_database.h): used by the qvrdb tool, the tests and benchmarks.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "stores/game_data_database.h"

namespace qvr {

// One record to be written, description included.
struct GameDataEntry {
    std::string name;  // at most GAME_DATA_NAME_MAX characters, no zero byte
    GameDataDigest digest{};
    uint32_t value = 0;
    std::string description;  // no zero byte
};

// Result codes of the writer.
inline constexpr int GAME_DATA_WRITE_NAME_TOO_LONG = -2;
inline constexpr int GAME_DATA_WRITE_ZERO_BYTE = -3;   // a name or description holds a zero byte
inline constexpr int GAME_DATA_WRITE_TOO_LARGE = -4;   // beyond the format's 32-bit sizes
inline constexpr int GAME_DATA_WRITE_ZLIB = -5;
inline constexpr int GAME_DATA_WRITE_IO = -6;

// The unpacked data of these records (count, then each record). 0 or one of
// the codes above; `out` is replaced. `badIndex` receives the position of the
// refused entry when not null.
[[nodiscard]] int EncodeGameDataRecords(const std::vector<GameDataEntry>& entries, std::vector<unsigned char>& out,
                                        size_t* badIndex = nullptr);

// A whole file image around any unpacked data: zlib-compressed (level 0-9, -1
// the default), scrambled with the key, header and checksum filled in. 0 or a
// negative code; `file` is replaced.
[[nodiscard]] int PackGameDataImage(const std::vector<unsigned char>& unpacked, std::vector<unsigned char>& file,
                                    int level = -1);

// EncodeGameDataRecords then PackGameDataImage.
[[nodiscard]] int MakeGameDataImage(const std::vector<GameDataEntry>& entries, std::vector<unsigned char>& file,
                                    size_t* badIndex = nullptr);

// Recomputes the checksum field of a file image of at least 20 bytes (for
// images whose header was edited on purpose). Shorter images are left alone.
void StampGameDataChecksum(std::vector<unsigned char>& file);

// Writes bytes to path through a temporary file beside it that is renamed
// over the path once complete, so a failed write leaves any old file in place.
// The folder must exist. 0 or GAME_DATA_WRITE_IO.
[[nodiscard]] int WriteGameDataFile(const std::string& path, const std::vector<unsigned char>& bytes);

}  // namespace qvr
