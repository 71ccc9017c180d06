// A ban file is the same on every system: the checked-in file (written by
// the store on Linux) reads as its bans, and the same bans saved here give
// it again byte for byte.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "stores/banned_player_store.h"
#include "stores/scrambled_record_file.h"
#include "store_test_helpers.h"

namespace qvr {
namespace {

const std::string FIXTURE = std::string(QVR_SOURCE_DIR) + "/tests/data/BannedPlayers.dat";
constexpr std::time_t NOW = 1767225600;  // 2026-01-01 00:00:00 UTC

// Dotted a.b.c.d in network byte order.
uint32_t Address(uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
    const uint8_t bytes[4] = {a, b, c, d};
    uint32_t v;
    std::memcpy(&v, bytes, 4);
    return v;
}

std::vector<BanRecord> Bans() {
    return {
        {FixedText<31>("Cheater"), BanKind::ByName, Address(10, 0, 0, 7), 1000, 0xFFFFFFFFu},
        {FixedText<31>("^1Red name with spaces"), BanKind::ByAddress, Address(192, 168, 1, 20), 2000, 999999999u},
        {FixedText<31>("thirty-one characters long name"), BanKind::ByName, Address(127, 0, 0, 1), 3000, 888888888u},
    };
}

TEST(BanFileFixture, ReadsAsItsBansAndTheSameBansSaveToTheSameBytes) {
    const std::vector<uint8_t> fixture = store_test::ReadBytes(FIXTURE);
    ASSERT_FALSE(fixture.empty()) << FIXTURE;

    store_test::TempDir dir;
    store_test::FakeWallClock wall(NOW);
    {
        BannedPlayerStore written(dir.path() + "/DB", wall);
        for (const BanRecord& r : Bans()) ASSERT_TRUE(written.Add(r).ok()) << r.name.view();
        ASSERT_EQ(written.Save(), RECORD_FILE_OK);
        EXPECT_EQ(store_test::ReadBytes(written.FilePath()), fixture);
    }

    store_test::TempDir other;
    BannedPlayerStore read(other.path() + "/DB", wall);
    std::filesystem::create_directories(other.path() + "/DB");
    store_test::WriteBytes(read.FilePath(), fixture);
    ASSERT_EQ(read.Load(), RECORD_FILE_OK);
    const std::vector<BanRecord> got = read.Snapshot(), want = Bans();
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(got[i].name.view(), want[i].name.view());
        EXPECT_EQ(got[i].kind, want[i].kind);
        EXPECT_EQ(got[i].address, want[i].address);
        EXPECT_EQ(got[i].start, want[i].start);
        EXPECT_EQ(got[i].end, want[i].end);
    }
}

}  // namespace
}  // namespace qvr
