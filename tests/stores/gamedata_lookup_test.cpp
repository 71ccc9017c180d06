// Game-data lookups: names ignore letter case, digest and value must be equal,
// the name index answers as the plain scan does, and lookups run from many
// threads while databases are still being added.
#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <thread>

#include "gamedata_test_util.h"
#include "stores/game_data_database.h"
#include "stores/game_data_writer.h"

namespace qvr {
namespace {

using test::DigestOf;
using test::Entry;
using test::Image;
using test::RecordingAlerts;

void Load(GameDataDatabase& db, const std::vector<GameDataEntry>& entries) {
    RecordingAlerts alerts;
    const auto image = Image(entries);
    ASSERT_EQ(db.LoadGameDataMemory(image.data(), image.size(), alerts), 0);
}

TEST(GameDataLookup, NameIgnoresCaseDigestAndValueMustBeEqual) {
    GameDataDatabase db;
    Load(db, {Entry("other.pk3", 9, 9)});
    Load(db, {Entry("Pak0.pk3", 1, 100), Entry("maps/DM1.bsp", 2, 0)});

    GameDataDigest changed = DigestOf(1);
    changed[31] ^= 1;
    struct Case {
        const char* name;
        GameDataDigest digest;
        uint32_t value;
        bool found;
    } cases[] = {
        {"pak0.PK3", DigestOf(1), 100, true},
        {"PAK0.PK3", DigestOf(1), 100, true},
        {"Pak0.pk3", DigestOf(1), 101, false},
        {"Pak0.pk3", changed, 100, false},
        {"Pak0.pk3 ", DigestOf(1), 100, false},
        {"Pak0.pk", DigestOf(1), 100, false},
        {"maps/dm1.BSP", DigestOf(2), 0, true},
        {"OTHER.pk3", DigestOf(9), 9, true},
        {"other.pk3", DigestOf(1), 100, false},  // fields of different records do not mix
    };
    for (const Case& c : cases) {
        EXPECT_EQ(db.FindAllowedFile(c.name, c.value, c.digest.data()), c.found) << c.name;
        EXPECT_EQ(db.FindAllowedFileByScan(c.name, c.value, c.digest.data()), c.found) << c.name;
    }
}

// Random databases with many names that differ only in case, repeated names
// with different digests and values, and queries near and far from them.
TEST(GameDataLookup, IndexAnswersAsTheScanOnRandomData) {
    std::mt19937 rng(20240611);
    auto pick = [&rng](unsigned n) { return std::uniform_int_distribution<unsigned>(0, n - 1)(rng); };
    auto randomName = [&] {
        std::string s;
        const unsigned len = pick(4);
        for (unsigned i = 0; i < len; ++i) s += "aAbB.\xC4\xE4"[pick(7)];
        return s;
    };
    auto randomCase = [&](std::string s) {
        for (char& c : s)
            if (pick(2)) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : (c >= 'A' && c <= 'Z' ? c + 32 : c));
        return s;
    };

    GameDataDatabase db;
    std::vector<GameDataEntry> all;
    for (int d = 0; d < 5; ++d) {
        std::vector<GameDataEntry> entries;
        for (int i = 0; i < 200; ++i) entries.push_back(Entry(randomName(), pick(4), pick(3)));
        all.insert(all.end(), entries.begin(), entries.end());
        Load(db, entries);
    }
    int found = 0;
    for (int q = 0; q < 5000; ++q) {
        GameDataEntry query = pick(2) ? all[pick(static_cast<unsigned>(all.size()))] : Entry(randomName(), pick(5), pick(4));
        query.name = randomCase(query.name);
        const bool byScan = db.FindAllowedFileByScan(query.name, query.value, query.digest.data());
        ASSERT_EQ(db.FindAllowedFile(query.name, query.value, query.digest.data()), byScan) << query.name;
        found += byScan;
    }
    // Both answers occur often enough for the comparison to mean something.
    EXPECT_GT(found, 1000);
    EXPECT_LT(found, 4000);
}

TEST(GameDataLookup, ConcurrentLookupsWhileDatabasesAreAdded) {
    GameDataDatabase db;
    Load(db, {Entry("first.pk3", 1, 1)});
    std::vector<std::vector<unsigned char>> images;
    for (int i = 0; i < 8; ++i) images.push_back(Image({Entry("file" + std::to_string(i) + ".pk3", 2, 2)}));

    std::atomic<bool> stop{false};
    std::atomic<int> misses{0};
    std::vector<std::thread> readers;
    for (int t = 0; t < 4; ++t) {
        readers.emplace_back([&] {
            const GameDataDigest d1 = DigestOf(1), d2 = DigestOf(2);
            while (!stop.load()) {
                if (!db.FindAllowedFile("FIRST.pk3", 1, d1.data())) misses.fetch_add(1);
                const int count = db.DatabaseCount();
                // Every database counted is visible whole.
                if (count > 1 && !db.FindAllowedFile("file" + std::to_string(count - 2) + ".pk3", 2, d2.data()))
                    misses.fetch_add(1);
                (void)db.TotalRecords();
            }
        });
    }
    RecordingAlerts alerts;
    for (const auto& image : images) EXPECT_EQ(db.LoadGameDataMemory(image.data(), image.size(), alerts), 0);
    stop = true;
    for (auto& r : readers) r.join();
    EXPECT_EQ(misses.load(), 0);
    EXPECT_EQ(db.DatabaseCount(), 9);
}

}  // namespace
}  // namespace qvr
