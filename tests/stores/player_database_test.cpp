// PlayerDatabase: saving through the backup file.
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

    PlayerDatabase next(dir.path() + "/DB");  // never read back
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
    ASSERT_EQ(ReadRecordFile(db.FilePath(), PLAYER_ENTRY_SIZE,
                             [&](std::span<const uint8_t> b) { record.assign(b.begin(), b.end()); }),
              RECORD_FILE_OK);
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
    std::filesystem::create_directory(db.BackupPath());
    db.Add(PlayerEntry{});
    EXPECT_EQ(db.Save(), RECORD_FILE_OPEN_FAILED);
    EXPECT_EQ(ReadBytes(db.FilePath()), before);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("PlayerDB.dat"), std::string::npos);
}

}  // namespace
}  // namespace qvr
