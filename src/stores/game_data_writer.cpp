// Game-data file writer: records -> unpacked data -> zlib -> scrambled image.
#include "stores/game_data_writer.h"

#include <zlib.h>

#include <cstring>

#include "common/bytes.h"
#include "stores/crc32.h"
#include "stores/scrambled_record_file.h"

namespace qvr {

namespace {

// Turns game-data entries into the bytes of a database file in two stages and writes such bytes to
// disk. Encoding lays the entries out as a count followed by variable-length records; packing
// compresses that data, puts a header before it, scrambles the compressed part and stamps the
// checksum last. The stages can be called apart, and each leaves its output vector empty when it
// returns an error.
void PutU32(std::vector<unsigned char>& out, uint32_t v) {
    unsigned char bytes[4];
    WriteU32(bytes, v);
    out.insert(out.end(), bytes, bytes + 4);
}

void PutText(std::vector<unsigned char>& out, const std::string& s) {
    out.insert(out.end(), s.begin(), s.end());
    out.push_back(0);
}

}  // namespace

int EncodeGameDataRecords(const std::vector<GameDataEntry>& entries, std::vector<unsigned char>& out,
                          size_t* badIndex) {
    out.clear();
    if (entries.size() > UINT32_MAX) return GAME_DATA_WRITE_TOO_LARGE;
    size_t total = 4;
    // Checks the whole list before a byte is encoded, so a refused entry leaves `out` empty. The
    // same pass adds up the size, starting from the 4-byte count, for the 32-bit limit and the
    // single reserve; an empty list encodes to just those four bytes.
    for (size_t i = 0; i < entries.size(); ++i) {
        const GameDataEntry& e = entries[i];
        int code = 0;
        if (e.name.size() > GAME_DATA_NAME_MAX) code = GAME_DATA_WRITE_NAME_TOO_LONG;
        else if (e.name.find('\0') != std::string::npos || e.description.find('\0') != std::string::npos)
            code = GAME_DATA_WRITE_ZERO_BYTE;
        if (code != 0) {
            if (badIndex) *badIndex = i;
            return code;
        }
        total += GAME_DATA_MIN_RECORD + e.name.size() + e.description.size();
    }
    if (total > UINT32_MAX) return GAME_DATA_WRITE_TOO_LARGE;
    out.reserve(total);
    PutU32(out, static_cast<uint32_t>(entries.size()));
    for (const GameDataEntry& e : entries) {
        PutU32(out, 0);  // unused
        PutText(out, e.name);
        out.insert(out.end(), e.digest.begin(), e.digest.end());
        PutU32(out, e.value);
        PutText(out, e.description);
    }
    return 0;
}

int PackGameDataImage(const std::vector<unsigned char>& unpacked, std::vector<unsigned char>& file, int level) {
    file.clear();
    if (unpacked.size() > UINT32_MAX) return GAME_DATA_WRITE_TOO_LARGE;
    uLongf packedSize = compressBound(static_cast<uLong>(unpacked.size()));
    file.resize(GAME_DATA_HEADER_SIZE + packedSize);
    // packedSize goes in as the room available, the worst case from compressBound, and comes back
    // as the bytes really used, to which the later resize trims the file.
    if (compress2(file.data() + GAME_DATA_HEADER_SIZE, &packedSize, unpacked.data(),
                  static_cast<uLong>(unpacked.size()), level) != Z_OK) {
        file.clear();
        return GAME_DATA_WRITE_ZLIB;
    }
    if (packedSize > UINT32_MAX) {
        file.clear();
        return GAME_DATA_WRITE_TOO_LARGE;
    }
    file.resize(GAME_DATA_HEADER_SIZE + packedSize);
    std::memcpy(file.data(), GAME_DATA_MAGIC, GAME_DATA_MAGIC_SIZE);
    std::memset(file.data() + GAME_DATA_MAGIC_SIZE, 0, GAME_DATA_CHECKSUM_OFFSET - GAME_DATA_MAGIC_SIZE);
    WriteU32(file.data() + GAME_DATA_PACKED_SIZE_OFFSET, static_cast<uint32_t>(packedSize));
    WriteU32(file.data() + GAME_DATA_UNPACKED_SIZE_OFFSET, static_cast<uint32_t>(unpacked.size()));
    // Only the data after the header is scrambled. This has to come before the stamp, since the
    // checksum covers the bytes as they are stored.
    ScrambleGameData(file.data() + GAME_DATA_HEADER_SIZE, packedSize);
    StampGameDataChecksum(file);
    return 0;
}

int MakeGameDataImage(const std::vector<GameDataEntry>& entries, std::vector<unsigned char>& file, size_t* badIndex) {
    std::vector<unsigned char> unpacked;
    int code = EncodeGameDataRecords(entries, unpacked, badIndex);
    if (code != 0) {
        file.clear();
        return code;
    }
    return PackGameDataImage(unpacked, file);
}

void StampGameDataChecksum(std::vector<unsigned char>& file) {
    if (file.size() < GAME_DATA_CHECKSUM_OFFSET + 4) return;
    unsigned char* field = file.data() + GAME_DATA_CHECKSUM_OFFSET;
    // The field counts as zero in its own checksum, so stamping an unchanged image again gives the
    // same value.
    std::memset(field, 0, 4);
    WriteU32(field, Crc32(file.data(), file.size()));
}

int WriteGameDataFile(const std::string& path, const std::vector<unsigned char>& bytes) {
    if (path.empty()) return GAME_DATA_WRITE_IO;
    return WriteThroughTemporary(path + ".tmp", path, bytes) == RECORD_FILE_OK ? 0 : GAME_DATA_WRITE_IO;
}

}  // namespace qvr
