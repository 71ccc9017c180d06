// Crc32 against zlib's crc32(), the value the frames and game-data files have
// always carried: random buffers of random lengths at every alignment, and
// running CRCs continued from arbitrary values; the fast path against the
// table walk.
#include <gtest/gtest.h>
#include <zlib.h>

#include <random>
#include <vector>

#include "stores/crc32.h"

namespace qvr {
namespace {

// The length is narrowed to zlib's 32-bit uInt, so n must fit in it; the longest buffer here is
// 299000 bytes.
uint32_t ZlibCrc(uint32_t crc, const unsigned char* p, size_t n) {
    return static_cast<uint32_t>(crc32(crc, p, static_cast<uInt>(n)));
}

TEST(Crc32, EqualsZlibOnRandomBuffersLengthsAndAlignments) {
    // The fixed seed gives the same buffers, lengths and offsets on each run, so a failure can be
    // repeated.
    std::mt19937 rng(20240611);
    std::vector<unsigned char> data(300000);
    for (auto& b : data) b = static_cast<unsigned char>(rng());
    std::vector<size_t> lengths = {0, 1, 2, 3, 7, 8, 15, 16, 17, 31, 32, 33, 63, 64, 65, 127, 128, 255, 256, 257,
                                   1023, 1024, 1038, 4096, 65535, 65536, 65537, 299000};
    for (int i = 0; i < 300; ++i) lengths.push_back(rng() % 20000);
    for (size_t n : lengths) {
        // At most 63, so the longest case ends at 299000 + 63 = 299063, inside the 300000 bytes.
        const size_t at = rng() % 64;
        const unsigned char* p = data.data() + at;
        ASSERT_EQ(Crc32(p, n), ZlibCrc(0, p, n)) << "length " << n << " at " << at;
        const uint32_t start = static_cast<uint32_t>(rng());
        ASSERT_EQ(Crc32Update(start, p, n), ZlibCrc(start, p, n)) << "length " << n << " from " << start;
        // An empty buffer has no cut to draw, and rng() % 0 would be undefined; otherwise cut < n,
        // so the second part holds at least one byte.
        const size_t cut = n ? rng() % n : 0;
        ASSERT_EQ(Crc32Update(Crc32(p, cut), p + cut, n - cut), ZlibCrc(0, p, n)) << "length " << n << " cut " << cut;
    }
}

TEST(Crc32, EqualsZlibOnUniformBuffers) {
    for (int value : {0x00, 0xFF, 0x5A}) {
        std::vector<unsigned char> data(70000, static_cast<unsigned char>(value));
        // The braces make each length a size_t like data.size(), since a braced list in a
        // range-for needs one type.
        for (size_t n : {size_t{1}, size_t{64}, size_t{4097}, data.size()})
            EXPECT_EQ(Crc32(data.data(), n), ZlibCrc(0, data.data(), n)) << value << " " << n;
    }
}

TEST(Crc32, KnownValueAndFastPathMatchesTableWalk) {
    EXPECT_EQ(Crc32("123456789", 9), 0xCBF43926u);
    EXPECT_EQ(Crc32("", 0), 0u);
    std::mt19937 rng(7);
    for (size_t n : {1u, 15u, 16u, 17u, 1000u, 65537u}) {
        std::vector<unsigned char> data(n);
        for (auto& b : data) b = static_cast<unsigned char>(rng());
        EXPECT_EQ(Crc32(data.data(), n), Crc32Table(data.data(), n)) << n;
        // For n = 1 the first half is empty and its CRC of 0 is carried on; 65537 splits into
        // 32768 and 32769.
        EXPECT_EQ(Crc32Update(Crc32(data.data(), n / 2), data.data() + n / 2, n - n / 2), Crc32(data.data(), n));
    }
}

}  // namespace
}  // namespace qvr
