// CRC-32: libdeflate's crc32 for speed (carry-less multiplication where the
// processor has it; measured faster here than zlib's crc32, which gives the
// same values), and the classic table walk as reference.
#include "stores/crc32.h"

#include <libdeflate.h>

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
    // libdeflate continues a CRC exactly as zlib's crc32() does: 0 starts one.
    return n == 0 ? crc : libdeflate_crc32(crc, data, n);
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
