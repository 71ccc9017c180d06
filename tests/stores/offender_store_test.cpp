// OffenderStore: removal needs name and address; the file and its layout;
// failed checks recorded with their names; the list read back and kept to
// its newest records.
#include "stores/offender_store.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "store_test_helpers.h"

namespace qvr {
namespace {

using store_test::ReadBytes;
using store_test::TempDir;

OffenderRecord Offender(const char* name, uint32_t address, const char* files = "pak9.pk3") {
    OffenderRecord r;
    r.name = name;
    r.address = address;
    r.offendingFiles = files;
    return r;
}

TEST(OffenderStore, RemoveNeedsNameAndAddress) {
    TempDir dir;
    OffenderStore store(dir.path());
    store.Add(Offender("cheat", 0x01010101));
    store.Add(Offender("cheat", 0x02020202));
    store.Add(Offender("other", 0x01010101));

    EXPECT_FALSE(store.Remove("cheat", 0x03030303));  // same name, other address
    EXPECT_FALSE(store.Remove("Cheat", 0x01010101));  // letter case counts
    EXPECT_EQ(store.Count(), 3u);
    EXPECT_TRUE(store.Remove("cheat", 0x02020202));
    auto list = store.Snapshot();
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].address, 0x01010101u);
    EXPECT_EQ(list[1].name.view(), "other");
    EXPECT_FALSE(store.Remove("cheat", 0x02020202));
}

TEST(OffenderStore, WritesItsListAndReadsItBack) {
    TempDir dir;
    const std::string db = dir.path() + "/DB";
    {
        OffenderStore store(db);
        EXPECT_EQ(store.Save(), RECORD_FILE_OK);
        EXPECT_EQ(ReadBytes(store.FilePath()).size(), 55u);  // header only
        OffenderRecord r = Offender("abc", 0, "a.pk3\nb.pk3");
        r.address = 0x04030201;  // network order of 1.2.3.4
        r.reserved = {1, 2, 3, 4, 5, 6, 7, 8};
        store.Add(r);
    }  // written when destroyed

    std::vector<std::vector<uint8_t>> records;
    ASSERT_EQ(ReadRecordFile(db + "/Offenders.dat", OFFENDER_RECORD_SIZE,
                             [&](std::span<const uint8_t> b) { records.emplace_back(b.begin(), b.end()); }),
              RECORD_FILE_OK);
    ASSERT_EQ(records.size(), 1u);
    std::vector<uint8_t> expected(OFFENDER_RECORD_SIZE, 0);
    std::memcpy(&expected[4], "abc", 3);
    std::memcpy(&expected[36], "a.pk3\nb.pk3", 11);
    const uint8_t tail[] = {1, 2, 3, 4, 1, 2, 3, 4, 5, 6, 7, 8};
    std::memcpy(&expected[560], tail, sizeof tail);
    EXPECT_EQ(records[0], expected);
    EXPECT_EQ(DecodeOffenderRecord(records[0].data()).offendingFiles.view(), "a.pk3\nb.pk3");

    // The next run reads it back.
    OffenderStore next(db);
    ASSERT_EQ(next.Load(), RECORD_FILE_OK);
    ASSERT_EQ(next.Count(), 1u);
    EXPECT_EQ(next.Snapshot()[0].offendingFiles.view(), "a.pk3\nb.pk3");
    EXPECT_EQ(next.Snapshot()[0].reserved, (std::array<uint8_t, 8>{1, 2, 3, 4, 5, 6, 7, 8}));
}

TEST(OffenderStore, LongTextsAreCutToTheirFields) {
    OffenderRecord r = Offender(std::string(40, 'n').c_str(), 0, std::string(600, 'f').c_str());
    uint8_t bytes[OFFENDER_RECORD_SIZE];
    EncodeOffenderRecord(r, bytes);
    EXPECT_EQ(bytes[35], 0);   // name terminator
    EXPECT_EQ(bytes[559], 0);  // files terminator
    std::memset(bytes + 36, 'z', 524);  // no terminator in the field
    OffenderRecord back = DecodeOffenderRecord(bytes);
    EXPECT_EQ(back.name.view(), std::string(31, 'n'));
    EXPECT_EQ(back.offendingFiles.view(), std::string(523, 'z'));
}

TEST(OffenderStore, FailedChecksAppendToThePlayersRecordAndSurviveARestart) {
    TempDir dir;
    const std::string db = dir.path() + "/DB";
    {
        OffenderStore store(db);
        store.Record("wall", 0x01010101, std::vector<std::string>{"zzz_wall.pk3", "aim.dll"});
        store.Record("other", 0x02020202, std::vector<std::string>{"nofog"});
        // Same name and address: new names appended, known ones not repeated;
        // the record becomes the newest.
        store.Record("wall", 0x01010101, std::vector<std::string>{"aim.dll", "r_fullbright", "zzz_wall.pk3"});
        store.Record("wall", 0x09090909, std::vector<std::string>{"aim.dll"});  // another address: a record of its own

        // Written at once: a second store reads it while the first lives.
        OffenderStore reader(db);
        ASSERT_EQ(reader.Load(), RECORD_FILE_OK);
        auto list = reader.Snapshot();
        ASSERT_EQ(list.size(), 3u);
        EXPECT_EQ(list[0].name.view(), "other");
        EXPECT_EQ(list[0].offendingFiles.view(), "nofog");
        EXPECT_EQ(list[1].name.view(), "wall");
        EXPECT_EQ(list[1].offendingFiles.view(), "zzz_wall.pk3, aim.dll, r_fullbright");
        EXPECT_EQ(list[2].address, 0x09090909u);

        // The newest offender again with names already listed: nothing to write.
        std::filesystem::remove(store.FilePath());
        store.Record("wall", 0x09090909, std::vector<std::string>{"aim.dll"});
        EXPECT_FALSE(std::filesystem::exists(store.FilePath()));
        store.Record("wall", 0x09090909, std::vector<std::string>{"esp.dll"});
        EXPECT_TRUE(std::filesystem::exists(store.FilePath()));
    }
    OffenderStore next(db);
    ASSERT_EQ(next.Load(), RECORD_FILE_OK);
    next.Record("other", 0x02020202, std::vector<std::string>{"cg_3rd_person"});
    EXPECT_EQ(next.Snapshot().back().offendingFiles.view(), "nofog, cg_3rd_person");
    EXPECT_TRUE(next.Remove("other", 0x02020202));
    OffenderStore afterRemove(db);
    ASSERT_EQ(afterRemove.Load(), RECORD_FILE_OK);
    EXPECT_EQ(afterRemove.Count(), 2u);
}

TEST(OffendingNames, AppendUntilFullThenCloseWithAnEllipsis) {
    FixedText<523> files;
    // Only whole names count as known: "b.pk3" is not "ab.pk3".
    EXPECT_TRUE(AppendOffendingNames(files, std::vector<std::string>{"ab.pk3", "", "b.pk3", "ab.pk3"}));
    EXPECT_EQ(files.view(), "ab.pk3, b.pk3");
    EXPECT_FALSE(AppendOffendingNames(files, std::vector<std::string>{"b.pk3", "ab.pk3"}));

    // Names of 100 characters: five fit (with room kept for ", ..."), the sixth does not.
    std::vector<std::string> names;
    std::string five;
    for (char c = 'p'; c <= 'u'; ++c) names.push_back(std::string(100, c));
    for (size_t i = 0; i < 5; ++i) five += (i ? ", " : "") + names[i];
    files.Clear();
    EXPECT_TRUE(AppendOffendingNames(files, names));
    EXPECT_EQ(files.view(), five + ", ...");
    EXPECT_LE(files.size(), 523u);
    // Full: nothing more is appended, not even a short name.
    EXPECT_FALSE(AppendOffendingNames(files, std::vector<std::string>{"x.pk3"}));
    // A text from a file with no room for the closing stays as it is.
    files = std::string(522, 'z');
    EXPECT_FALSE(AppendOffendingNames(files, std::vector<std::string>{"x.pk3"}));
    EXPECT_EQ(files.size(), 522u);
}

TEST(OffenderStore, KeepsTheNewestRecords) {
    TempDir dir;
    const std::string db = dir.path() + "/DB";
    {
        // A file of more records than the list keeps, as another tool may have left it.
        std::vector<uint8_t> plain((MAX_OFFENDERS + 5) * OFFENDER_RECORD_SIZE);
        for (size_t i = 0; i < MAX_OFFENDERS + 5; ++i)
            EncodeOffenderRecord(Offender(("p" + std::to_string(i)).c_str(), 0), &plain[i * OFFENDER_RECORD_SIZE]);
        ASSERT_EQ(WriteRecordFile(db + "/Offenders.dat", OFFENDER_RECORD_SIZE, plain), RECORD_FILE_OK);
    }
    OffenderStore store(db);
    ASSERT_EQ(store.Load(), RECORD_FILE_OK);
    ASSERT_EQ(store.Count(), MAX_OFFENDERS);
    EXPECT_EQ(store.Snapshot().front().name.view(), "p5");
    store.Record("p6", 0, std::vector<std::string>{"again.pk3"});  // offends again: now the newest
    store.Record("new", 0, std::vector<std::string>{"x.pk3"});     // the oldest, p5, goes
    const auto list = store.Snapshot();
    ASSERT_EQ(list.size(), MAX_OFFENDERS);
    EXPECT_EQ(list.front().name.view(), "p7");
    EXPECT_EQ(list[list.size() - 2].name.view(), "p6");
    EXPECT_EQ(list[list.size() - 2].offendingFiles.view(), "pak9.pk3, again.pk3");
    EXPECT_EQ(list.back().name.view(), "new");
    EXPECT_EQ(ReadBytes(store.FilePath()).size(), 55 + MAX_OFFENDERS * OFFENDER_RECORD_SIZE);
}

}  // namespace
}  // namespace qvr
