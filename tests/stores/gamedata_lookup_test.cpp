// Game-data lookups: names ignore letter case, digest and value must be equal,
// the name index answers as the plain scan does, and lookups run from many
// threads while databases are still being added.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <random>
#include <thread>

#include "gamedata_test_util.h"
#include "store_test_helpers.h"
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

// Reports judged in one batch get, query by query, the plain scan's answer:
// names of every length up to 40 (the index reads them a word at a time, the
// last word ending at the name's end) in random letter case, the same name in
// several databases with different digests and values, absent names and
// names one character off, in batches of every size around the distances the
// batch fetches ahead; after each database joins, and for six files loaded
// from a folder at once, the last of them damaged.
TEST(GameDataLookup, BatchesAnswerAsTheScanOnRandomData) {
    std::mt19937 rng(77);
    auto pick = [&rng](unsigned n) { return std::uniform_int_distribution<unsigned>(0, n - 1)(rng); };
    auto randomName = [&] {
        std::string s;
        const unsigned len = pick(41);
        for (unsigned i = 0; i < len; ++i) s += "aAbZz/.3\xC4\xE4"[pick(10)];
        return s;
    };
    auto randomCase = [&](std::string s) {
        for (char& c : s)
            if (pick(2)) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : (c >= 'A' && c <= 'Z' ? c + 32 : c));
        return s;
    };
    std::vector<std::vector<GameDataEntry>> files;
    std::vector<GameDataEntry> all;
    for (int d = 0; d < GAME_DATA_FILE_COUNT; ++d) {
        std::vector<GameDataEntry> entries;
        for (int i = 0; i < 150; ++i) {
            // Now and then a name already in an earlier database, with its own digest and value.
            GameDataEntry e = Entry(randomName(), pick(3), pick(3));
            if (!all.empty() && pick(4) == 0) e.name = randomCase(all[pick(static_cast<unsigned>(all.size()))].name);
            entries.push_back(e);
        }
        all.insert(all.end(), entries.begin(), entries.end());
        files.push_back(entries);
    }
    auto randomQueries = [&](size_t n, std::vector<GameDataEntry>& storage) {
        storage.clear();
        for (size_t i = 0; i < n; ++i) {
            GameDataEntry q;
            switch (pick(4)) {
                case 0: q = Entry(randomName(), pick(3), pick(3)); break;  // mostly absent
                case 1: q = all[pick(static_cast<unsigned>(all.size()))]; q.value ^= pick(2); break;
                case 2: q = all[pick(static_cast<unsigned>(all.size()))]; q.name += "a"; break;
                default: q = all[pick(static_cast<unsigned>(all.size()))]; break;
            }
            q.name = randomCase(q.name);
            storage.push_back(q);
        }
        std::vector<GameDataQuery> queries;
        for (const GameDataEntry& q : storage) queries.push_back({q.name, q.value, q.digest.data()});
        return queries;
    };
    int found = 0, asked = 0;
    auto compare = [&](const GameDataDatabase& db, const std::string& what) {
        for (size_t n : {0, 1, 2, 11, 12, 13, 23, 24, 25, 31, 32, 33, 64, 500}) {
            std::vector<GameDataEntry> storage;
            const std::vector<GameDataQuery> queries = randomQueries(n, storage);
            std::unique_ptr<bool[]> answers(new bool[n + 1]);
            answers[n] = true;  // nothing is written past the last answer
            db.FindAllowedFiles(queries.data(), n, answers.get());
            ASSERT_TRUE(answers[n]) << what;
            for (size_t i = 0; i < n; ++i) {
                const GameDataQuery& q = queries[i];
                const bool byScan = db.FindAllowedFileByScan(q.name, q.value, q.digest);
                ASSERT_EQ(answers[i], byScan) << what << " batch of " << n << ": " << q.name;
                ASSERT_EQ(db.FindAllowedFile(q.name, q.value, q.digest), byScan) << what << ": " << q.name;
                found += byScan;
                ++asked;
            }
        }
    };

    GameDataDatabase oneByOne;
    compare(oneByOne, "no database");
    for (size_t d = 0; d < files.size(); ++d) {
        Load(oneByOne, files[d]);
        compare(oneByOne, "databases loaded " + std::to_string(d + 1));
    }
    store_test::TempDir dir;
    for (size_t d = 0; d < files.size(); ++d) {
        std::vector<unsigned char> image = Image(files[d]);
        if (d + 1 == files.size()) image[7] ^= 1;
        ASSERT_EQ(WriteGameDataFile(dir.File(GAME_DATA_FILES[d]), image), 0);
    }
    GameDataDatabase folder;
    RecordingAlerts alerts;
    EXPECT_EQ(folder.LoadGameData(dir.path(), alerts), -1);
    ASSERT_EQ(folder.DatabaseCount(), GAME_DATA_FILE_COUNT - 1);
    compare(folder, "folder");
    // Both answers occur often enough for the comparison to mean something.
    EXPECT_GT(found, asked / 5);
    EXPECT_LT(found, asked * 4 / 5);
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
