// A reference file is the same on every system: the checked-in file (made
// on Linux) is what the writer makes of the same entries here, byte for
// byte, and it loads and answers as those entries.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gamedata_test_util.h"
#include "store_test_helpers.h"
#include "stores/game_data_database.h"

namespace qvr {
namespace {

using test::DigestOf;
using test::Entry;

const std::string FIXTURE = std::string(QVR_SOURCE_DIR) + "/tests/data/reference.dat";

TEST(GameDataFixture, TheSameEntriesMakeTheSameFileWhichLoadsAsThem) {
    const std::vector<GameDataEntry> entries = {Entry("Pak0.pk3", 1, 100, "main game data"),
                                                Entry("maps/DM1.bsp", 2, 0), Entry("cfg\\autoexec.cfg", 3, 7)};
    std::vector<unsigned char> made;
    ASSERT_EQ(MakeGameDataImage(entries, made), 0);
    const std::vector<uint8_t> fixture = store_test::ReadBytes(FIXTURE);
    ASSERT_FALSE(fixture.empty()) << FIXTURE;
    EXPECT_EQ(std::vector<uint8_t>(made.begin(), made.end()), fixture);

    GameDataDatabase db;
    test::RecordingAlerts alerts;
    ASSERT_EQ(db.LoadGameDataFile(FIXTURE, alerts), 0);
    EXPECT_TRUE(alerts.Shown().empty());
    EXPECT_TRUE(db.FindAllowedFile("PAK0.pk3", 100, DigestOf(1).data()));
    EXPECT_TRUE(db.FindAllowedFile("maps/dm1.bsp", 0, DigestOf(2).data()));
    EXPECT_TRUE(db.FindAllowedFile("cfg\\autoexec.cfg", 7, DigestOf(3).data()));
    EXPECT_FALSE(db.FindAllowedFile("Pak0.pk3", 101, DigestOf(1).data()));
}

}  // namespace
}  // namespace qvr
