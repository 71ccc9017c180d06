// Game-data file writer: records -> unpacked data -> zlib -> scrambled image.
#include "stores/game_data_writer.h"

#include <unistd.h>
#include <zlib.h>

#include <cstdio>
#include <cstring>
#include <memory>

#include "common/crc32.h"

namespace qvr {

namespace {

void PutU32(std::vector<unsigned char>& out, uint32_t v) {
    out.push_back(static_cast<unsigned char>(v));
    out.push_back(static_cast<unsigned char>(v >> 8));
    out.push_back(static_cast<unsigned char>(v >> 16));
    out.push_back(static_cast<unsigned char>(v >> 24));
}

void SetU32(unsigned char* p, uint32_t v) {
    p[0] = static_cast<unsigned char>(v);
    p[1] = static_cast<unsigned char>(v >> 8);
    p[2] = static_cast<unsigned char>(v >> 16);
    p[3] = static_cast<unsigned char>(v >> 24);
}

void PutText(std::vector<unsigned char>& out, const std::string& s) {
    out.insert(out.end(), s.begin(), s.end());
    out.push_back(0);
}

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};

}  // namespace

int EncodeGameDataRecords(const std::vector<GameDataEntry>& entries, std::vector<unsigned char>& out,
                          size_t* badIndex) {
    out.clear();
    if (entries.size() > UINT32_MAX) return GAME_DATA_WRITE_TOO_LARGE;
    size_t total = 4;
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
    SetU32(file.data() + GAME_DATA_PACKED_SIZE_OFFSET, static_cast<uint32_t>(packedSize));
    SetU32(file.data() + GAME_DATA_UNPACKED_SIZE_OFFSET, static_cast<uint32_t>(unpacked.size()));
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
    std::memset(field, 0, 4);
    SetU32(field, Crc32(file.data(), file.size()));
}

int WriteGameDataFile(const std::string& path, const std::vector<unsigned char>& bytes) {
    if (path.empty()) return GAME_DATA_WRITE_IO;
    const std::string temp = path + ".tmp";
    {
        std::unique_ptr<std::FILE, FileCloser> f(std::fopen(temp.c_str(), "wb"));
        if (!f) return GAME_DATA_WRITE_IO;
        bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f.get()) == bytes.size();
        ok = std::fflush(f.get()) == 0 && ok;
        ok = fsync(fileno(f.get())) == 0 && ok;
        if (std::fclose(f.release()) != 0) ok = false;
        if (!ok) {
            std::remove(temp.c_str());
            return GAME_DATA_WRITE_IO;
        }
    }
    if (std::rename(temp.c_str(), path.c_str()) != 0) {
        std::remove(temp.c_str());
        return GAME_DATA_WRITE_IO;
    }
    return 0;
}

}  // namespace qvr
