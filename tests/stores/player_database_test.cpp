// PlayerDatabase: saving through the backup file, counting visits, reading
// the file back.
#include "stores/player_database.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "store_test_helpers.h"

namespace qvr {
namespace {

using store_test::Exists;
using store_test::ReadBytes;
using store_test::TempDir;

// Runs PlayerDatabase against real files in a temporary folder. CountVisit and Add change the list
// in memory, Save and SaveIfChanged put it on disk, and Load brings it into a second object, as a
// restart would. The tests compare file bytes, look for the final and backup files, and check
// result codes to see which step took effect.
TEST(PlayerDatabase, EmptySaveLeavesTheHeaderAndNoBackup) {
    TempDir dir;
    PlayerDatabase db(dir.path() + "/DB");
    EXPECT_EQ(db.RecordCount(), 0u);
    ASSERT_EQ(db.Save(), RECORD_FILE_OK);
    const auto first = ReadBytes(db.FilePath());
    EXPECT_EQ(first.size(), 55u);
    EXPECT_EQ(first[19], 0);
    EXPECT_FALSE(Exists(db.BackupPath()));

    ASSERT_EQ(db.Save(), RECORD_FILE_OK);  // a second stop rewrites the same
    EXPECT_EQ(ReadBytes(db.FilePath()), first);
    EXPECT_FALSE(Exists(db.BackupPath()));

    PlayerDatabase next(dir.path() + "/DB");
    EXPECT_EQ(next.Load(), RECORD_FILE_OK);
    EXPECT_EQ(next.RecordCount(), 0u);
}

TEST(PlayerDatabase, EntriesAreLaidOutAsStored) {
    TempDir dir;
    PlayerDatabase db(dir.path());
    PlayerEntry e;
    e.name = "visitor";
    e.visits = 0x01020304;
    e.reserved = {9, 8, 7, 6, 5, 4, 3, 2};
    db.Add(e);
    ASSERT_EQ(db.Save(), RECORD_FILE_OK);

    std::vector<uint8_t> record;
    // ReadRecordFile undoes the scrambling, so the bytes compared below are the plain record.
    ASSERT_EQ(ReadRecordFile(db.FilePath(), PLAYER_ENTRY_SIZE,
                             [&](std::span<const uint8_t> b) { record.assign(b.begin(), b.end()); }),
              RECORD_FILE_OK);
    // The name starts at offset 4 and the visits at 36, lowest byte first, so 0x01020304 is stored
    // as 4, 3, 2, 1. The eight reserved bytes follow unchanged. Starting from zeros also pins the
    // first four bytes and the padding after the name.
    std::vector<uint8_t> expected(PLAYER_ENTRY_SIZE, 0);
    std::memcpy(&expected[4], "visitor", 7);
    const uint8_t tail[] = {4, 3, 2, 1, 9, 8, 7, 6, 5, 4, 3, 2};
    std::memcpy(&expected[36], tail, sizeof tail);
    EXPECT_EQ(record, expected);
    EXPECT_EQ(DecodePlayerEntry(record.data()).visits, e.visits);
}

TEST(PlayerDatabase, UncreatableBackupKeepsTheFileAndIsReported) {
    TempDir dir;
    std::vector<std::string> lines;
    PlayerDatabase db(dir.path(), [&](std::string_view l) { lines.emplace_back(l); });
    ASSERT_EQ(db.Save(), RECORD_FILE_OK);
    const auto before = ReadBytes(db.FilePath());
    // A folder with the backup's name makes creating that file fail, which must happen before the
    // final file is touched.
    std::filesystem::create_directory(db.BackupPath());
    // With one more entry in memory, a save that did reach the final file would change its bytes.
    db.Add(PlayerEntry{});
    EXPECT_EQ(db.Save(), RECORD_FILE_OPEN_FAILED);
    EXPECT_EQ(ReadBytes(db.FilePath()), before);
    // One line for two saves: the good one logs nothing.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("PlayerDB.dat"), std::string::npos);
}

TEST(PlayerDatabase, VisitsAreCountedByNameAndReadBack) {
    TempDir dir;
    const std::string folder = dir.path() + "/DB";
    {
        PlayerDatabase db(folder);
        // A missing file is reported, yet the object goes on as an empty list.
        EXPECT_EQ(db.Load(), RECORD_FILE_MISSING);
        // The result is the number of entries, not of visits: Alpha gives 1, Beta 2, and Alpha
        // again still 2.
        EXPECT_EQ(db.CountVisit("Alpha"), 1u);
        EXPECT_EQ(db.CountVisit("Beta"), 2u);
        EXPECT_EQ(db.CountVisit("Alpha"), 2u);
        EXPECT_EQ(db.CountVisit("alpha"), 3u);  // letter case counts
        const std::string long32(32, 'L');
        db.CountVisit(long32);
        EXPECT_EQ(db.CountVisit(long32.substr(0, 31)), 4u);  // the same 31-character record name
        ASSERT_EQ(db.Save(), RECORD_FILE_OK);
    }
    PlayerDatabase db(folder);
    ASSERT_EQ(db.Load(), RECORD_FILE_OK);
    EXPECT_EQ(db.CountVisit("Beta"), 4u);  // known: no new entry
    const auto entries = db.Entries();
    ASSERT_EQ(entries.size(), 4u);
    EXPECT_EQ(entries[0].name.view(), "Alpha");
    EXPECT_EQ(entries[0].visits, 2u);
    // Beta has one visit from before the save and one from after the load.
    EXPECT_EQ(entries[1].visits, 2u);
    EXPECT_EQ(entries[3].name.view(), std::string(31, 'L'));
    EXPECT_EQ(entries[3].visits, 2u);
}

TEST(PlayerDatabase, PeriodicSaveWritesOnlyChangesAndTheBackupStandsIn) {
    TempDir dir;
    PlayerDatabase db(dir.path());
    db.CountVisit("one");
    ASSERT_EQ(db.SaveIfChanged(), RECORD_FILE_OK);
    ASSERT_TRUE(Exists(db.FilePath()));
    // With the file gone, its absence after the next call shows that nothing was written.
    std::filesystem::remove(db.FilePath());
    ASSERT_EQ(db.SaveIfChanged(), RECORD_FILE_OK);  // unchanged: not written again
    EXPECT_FALSE(Exists(db.FilePath()));
    db.CountVisit("one");
    ASSERT_EQ(db.SaveIfChanged(), RECORD_FILE_OK);
    ASSERT_TRUE(Exists(db.FilePath()));

    // Only the backup file left (a save of an older version cut short between
    // its two files): it is read instead.
    std::filesystem::rename(db.FilePath(), db.BackupPath());
    PlayerDatabase next(dir.path());
    ASSERT_EQ(next.Load(), RECORD_FILE_OK);
    ASSERT_EQ(next.RecordCount(), 1u);
    // The first visit was saved only to the file removed above, so a count of 2 shows that the
    // later save wrote the full total from memory.
    EXPECT_EQ(next.Entries()[0].visits, 2u);
}

}  // namespace
}  // namespace qvr
