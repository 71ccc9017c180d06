// CRC-32: zlib's crc32() for speed, and the classic table walk as reference.
#include "common/crc32.h"

#include <zlib.h>

#include <array>
#include <mutex>

namespace qvr {

namespace {
std::array<uint32_t, 256> g_table;
std::once_flag g_tableOnce;

void FillTable() {
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t c = i;
        for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        g_table[i] = c;
    }
}

void BuildCrc32Table() { std::call_once(g_tableOnce, FillTable); }
}  // namespace

uint32_t Crc32Update(uint32_t crc, const void* data, size_t n) {
    const auto* p = static_cast<const Bytef*>(data);
    uLong c = crc;
    // zlib takes uInt lengths; feed very large buffers in pieces.
    while (n > 0) {
        uInt chunk = n > (1u << 30) ? (1u << 30) : static_cast<uInt>(n);
        c = crc32(c, p, chunk);
        p += chunk;
        n -= chunk;
    }
    return static_cast<uint32_t>(c);
}

uint32_t Crc32(const void* data, size_t n) { return Crc32Update(0, data, n); }

uint32_t Crc32Table(const void* data, size_t n) {
    BuildCrc32Table();
    const auto* p = static_cast<const unsigned char*>(data);
    uint32_t c = 0xFFFFFFFFu;
    for (size_t i = 0; i < n; ++i) c = g_table[(c ^ p[i]) & 0xFF] ^ (c >> 8);
    return c ^ 0xFFFFFFFFu;
}

}  // namespace qvr
