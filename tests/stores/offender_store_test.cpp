// OffenderStore: removal needs name and address; the file and its layout.
#include "stores/offender_store.h"

#include <gtest/gtest.h>

#include <cstring>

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

TEST(OffenderStore, WritesItsListAndStartsEmpty) {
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

    // The next run does not read it back.
    OffenderStore next(db);
    EXPECT_EQ(next.Count(), 0u);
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

}  // namespace
}  // namespace qvr
