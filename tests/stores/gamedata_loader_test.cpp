// Game-data loader: round trip with the writer, the folder's six files, and
// every way a file can be refused, with the operator's alert for each.
#include <gtest/gtest.h>

#include <filesystem>

#include "gamedata_test_util.h"
#include "store_test_helpers.h"
#include "stores/game_data_database.h"
#include "stores/game_data_writer.h"

namespace qvr {
namespace {

using test::Alert;
using test::CORRUPT_ALERT;
using test::Entry;
using test::Image;
using test::NOT_QVR_ALERT;
using test::OPEN_ALERT;
using test::PutU32At;
using test::RecordingAlerts;
using store_test::TempDir;
using store_test::WriteBytes;

// Loads an image from memory; returns the result and the alerts shown.
std::pair<int, std::vector<Alert>> LoadImage(const std::vector<unsigned char>& image) {
    // The table is new for each image, so the count below also shows that a refused image leaves
    // no database behind.
    GameDataDatabase db;
    RecordingAlerts alerts;
    int rc = db.LoadGameDataMemory(image.data(), image.size(), alerts);
    EXPECT_EQ(db.DatabaseCount(), rc == 0 ? 1 : 0);
    return {rc, alerts.Shown()};
}

// The entries sit at the edges of the format: an empty name, the longest name, the largest value,
// a long description and a name used twice. Both records of the repeated name must survive, in
// their places.
TEST(GameDataLoader, WriterRoundTripKeepsRecordsInFileOrder) {
    const std::vector<GameDataEntry> entries = {
        Entry("main/pak0.pk3", 1, 0, "base game"),
        Entry("", 2, 0xFFFFFFFFu),
        Entry(std::string(GAME_DATA_NAME_MAX, 'n'), 3, 12345, std::string(1000, 'd')),
        Entry("#CODE", 4, 7),
        Entry("main/pak0.pk3", 5, 1, "same name again"),
    };
    TempDir dir;
    ASSERT_EQ(WriteGameDataFile(dir.File("x.qvr"), Image(entries)), 0);

    GameDataDatabase db;
    RecordingAlerts alerts;
    ASSERT_EQ(db.LoadGameDataFile(dir.File("x.qvr"), alerts), 0);
    EXPECT_TRUE(alerts.Shown().empty());
    ASSERT_EQ(db.DatabaseCount(), 1);
    const auto& records = db.Records(0);
    ASSERT_EQ(records.size(), entries.size());
    for (size_t i = 0; i < entries.size(); ++i) {
        EXPECT_EQ(records[i].name, entries[i].name) << i;
        EXPECT_EQ(records[i].digest, entries[i].digest) << i;
        EXPECT_EQ(records[i].value, entries[i].value) << i;
    }
    // An index past the last database gives an empty list.
    EXPECT_TRUE(db.Records(1).empty());
}

// No records is a valid content, unlike a file of no bytes, which is refused as not being a QVR
// file.
TEST(GameDataLoader, EmptyDatabaseLoads) {
    auto [rc, shown] = LoadImage(Image({}));
    EXPECT_EQ(rc, 0);
    EXPECT_TRUE(shown.empty());
}

// The single record in each file is named after the file's number, so a swap in the loading order
// shows up as a wrong name.
TEST(GameDataLoader, FolderLoadsSixFilesInOrder) {
    TempDir dir;
    for (int i = 0; i < GAME_DATA_FILE_COUNT; ++i)
        ASSERT_EQ(WriteGameDataFile(dir.File(GAME_DATA_FILES[i]), Image({Entry("f" + std::to_string(i), 0, 0)})), 0);
    GameDataDatabase db;
    RecordingAlerts alerts;
    EXPECT_EQ(db.LoadGameData(dir.path(), alerts), 0);
    EXPECT_TRUE(alerts.Shown().empty());
    ASSERT_EQ(db.DatabaseCount(), GAME_DATA_FILE_COUNT);
    for (int i = 0; i < GAME_DATA_FILE_COUNT; ++i) EXPECT_EQ(db.Records(i)[0].name, "f" + std::to_string(i));
    EXPECT_EQ(db.TotalRecords(), 6u);
}

// The load gives up at the first file it cannot open, hence one alert and not six. With no
// database loaded, even an empty name with value 0 must not be found.
TEST(GameDataLoader, MissingFolderAlertsOnceAndFindsNothing) {
    TempDir dir;
    GameDataDatabase db;
    RecordingAlerts alerts;
    EXPECT_EQ(db.LoadGameData(dir.File("Database"), alerts), -1);
    EXPECT_EQ(alerts.Shown(), std::vector<Alert>{OPEN_ALERT});
    EXPECT_EQ(db.DatabaseCount(), 0);
    const GameDataDigest d = test::DigestOf(0);
    EXPECT_FALSE(db.FindAllowedFile("", 0, d.data()));
    EXPECT_FALSE(db.FindAllowedFileByScan("", 0, d.data()));
}

// Files 0 and 1 stay loaded, file 2 is refused, and files 3 to 5 are valid but not reached, so the
// count is 2.
TEST(GameDataLoader, BadMagicStopsTheFilesAfterIt) {
    TempDir dir;
    for (int i = 0; i < GAME_DATA_FILE_COUNT; ++i) {
        auto image = Image({Entry("f", 0, 0)});
        // The checksum is not stamped again and no longer fits either. The alert expected below
        // therefore also shows that the magic is checked first.
        if (i == 2) image[7] ^= 1;  // "QVR2SCDB" -> "QVR2SCDC"
        ASSERT_EQ(WriteGameDataFile(dir.File(GAME_DATA_FILES[i]), image), 0);
    }
    GameDataDatabase db;
    RecordingAlerts alerts;
    EXPECT_EQ(db.LoadGameData(dir.path(), alerts), -1);
    EXPECT_EQ(alerts.Shown(), std::vector<Alert>{NOT_QVR_ALERT});
    EXPECT_EQ(db.DatabaseCount(), 2);
}

TEST(GameDataLoader, PathsThatCannotBeRead) {
    TempDir dir;
    WriteBytes(dir.File("empty.qvr"), {});
    // Seven bytes, one short of the magic, although all seven agree with it.
    WriteBytes(dir.File("short.qvr"), {'Q', 'V', 'R', '2', 'S', 'C', 'D'});
    // An empty path fails without an alert, while a path that is given but cannot be opened shows
    // one.
    struct Case {
        std::string path;
        std::vector<Alert> alerts;
    } cases[] = {
        {"", {}},
        {dir.File("absent.qvr"), {OPEN_ALERT}},
        {dir.path(), {OPEN_ALERT}},  // a folder is not a database file
        {dir.File("empty.qvr"), {NOT_QVR_ALERT}},
        {dir.File("short.qvr"), {NOT_QVR_ALERT}},
    };
    for (const Case& c : cases) {
        GameDataDatabase db;
        RecordingAlerts alerts;
        EXPECT_EQ(db.LoadGameDataFile(c.path, alerts), -1) << c.path;
        EXPECT_EQ(alerts.Shown(), c.alerts) << c.path;
        EXPECT_EQ(db.DatabaseCount(), 0);
    }
}

// The offsets start at 8, just after the magic, because a change inside the magic gives the other
// alert.
TEST(GameDataLoader, AnyChangedByteFailsTheChecksum) {
    const auto good = Image({Entry("main/pak0.pk3", 1, 2, "desc"), Entry("b.tga", 3, 4)});
    // Makes sure the fixed offsets below, up to 28, lie inside the image.
    ASSERT_GT(good.size(), 40u);
    for (size_t at : {size_t{8}, size_t{15}, size_t{16}, size_t{19}, size_t{20}, size_t{24}, size_t{28},
                      good.size() / 2, good.size() - 1}) {
        auto image = good;
        image[at] ^= 0x40;
        EXPECT_EQ(LoadImage(image), std::make_pair(-1, std::vector<Alert>{CORRUPT_ALERT})) << "offset " << at;
    }
    // A byte more at the end changes the checksum too.
    auto longer = good;
    longer.push_back(0);
    EXPECT_EQ(LoadImage(longer).second, std::vector<Alert>{CORRUPT_ALERT});
}

// Images with a correct checksum whose contents do not hold together.
TEST(GameDataLoader, DamageBehindAValidChecksumIsCorrupt) {
    // Stamps the checksum after the damage. Without this every case would stop at the checksum and
    // the later checks would go untested.
    auto sealed = [](std::vector<unsigned char> image) {
        StampGameDataChecksum(image);
        return image;
    };
    // Damaged record data goes through the real packer, so the sizes, the stream and the checksum
    // agree and the record walk is what has to refuse it.
    auto packed = [](std::vector<unsigned char> unpacked) {
        std::vector<unsigned char> image;
        EXPECT_EQ(PackGameDataImage(unpacked, image), 0);
        return image;
    };
    std::vector<unsigned char> oneRecord;
    ASSERT_EQ(EncodeGameDataRecords({Entry("a.pk3", 1, 2, "desc")}, oneRecord), 0);
    const auto good = packed(oneRecord);
    // The true sizes, from which the cases below step just past the limit, such as z + 1 and u -
    // 1.
    const uint32_t z = static_cast<uint32_t>(good.size() - GAME_DATA_HEADER_SIZE);
    const uint32_t u = static_cast<uint32_t>(oneRecord.size());

    auto withHeader = [&](size_t at, uint32_t v) {
        auto image = good;
        PutU32At(image, at, v);
        return sealed(image);
    };
    // The count is the first four bytes of the unpacked data. With one record present, a count of
    // 2 sends the walk past the end.
    auto withRecordCount = [&](uint32_t r) {
        auto data = oneRecord;
        PutU32At(data, 0, r);
        return packed(data);
    };
    // The record ends with its digest, a 4-byte value and "desc" with its terminator, 5 bytes.
    // Cutting 1 takes the terminator, 7 also takes two bytes of the value, and 30 reaches 30 - 9 =
    // 21 bytes into the digest.
    auto cut = [&](size_t n) { return packed(std::vector<unsigned char>(oneRecord.begin(), oneRecord.end() - static_cast<long>(n))); };
    // Builds a record by hand, since the writer refuses a name over the limit. After the name come
    // its terminator, the digest, the value and an empty description, all zero, so the name's
    // length is the one thing that can be wrong.
    auto longName = [&](size_t n) {
        std::vector<unsigned char> data = {1, 0, 0, 0, 0, 0, 0, 0};
        data.insert(data.end(), n, 'x');
        data.resize(data.size() + 1 + GAME_DATA_DIGEST_SIZE + 4 + 1, 0);
        return packed(data);
    };
    auto header = [&] {  // magic and checksum only: shorter than a header
        std::vector<unsigned char> image(good.begin(), good.begin() + 24);
        return sealed(image);
    };
    // Scrambling twice gives the bytes back, so this leaves the plain zlib stream in the image.
    // The loader then scrambles it and finds no valid stream.
    auto unscrambled = [&] {
        auto image = good;
        ScrambleGameData(image.data() + GAME_DATA_HEADER_SIZE, z);
        return sealed(image);
    };

    struct Case {
        const char* what;
        std::vector<unsigned char> image;
    } cases[] = {
        {"shorter than the header", header()},
        {"packed size past the end", withHeader(GAME_DATA_PACKED_SIZE_OFFSET, z + 1)},
        {"packed size 0xFFFFFFFF", withHeader(GAME_DATA_PACKED_SIZE_OFFSET, 0xFFFFFFFFu)},
        {"packed size 3", withHeader(GAME_DATA_PACKED_SIZE_OFFSET, 3)},
        {"packed size 0", withHeader(GAME_DATA_PACKED_SIZE_OFFSET, 0)},
        {"packed size cuts the stream", withHeader(GAME_DATA_PACKED_SIZE_OFFSET, z - 1)},
        {"unpacked size too small", withHeader(GAME_DATA_UNPACKED_SIZE_OFFSET, u - 1)},
        {"unpacked size 0", withHeader(GAME_DATA_UNPACKED_SIZE_OFFSET, 0)},
        {"unpacked size 0xFFFFFFFF", withHeader(GAME_DATA_UNPACKED_SIZE_OFFSET, 0xFFFFFFFFu)},
        {"not scrambled", unscrambled()},
        {"record count one too many", withRecordCount(2)},
        {"record count 0xFFFFFFFF", withRecordCount(0xFFFFFFFFu)},
        {"description without terminator", cut(1)},
        {"value cut short", cut(7)},
        {"digest cut short", cut(30)},
        {"name without terminator", cut(oneRecord.size() - 10)},
        {"no record count", packed({1, 0})},
        {"name of 268 characters", longName(GAME_DATA_NAME_MAX + 1)},
    };
    for (const Case& c : cases) EXPECT_EQ(LoadImage(c.image), std::make_pair(-1, std::vector<Alert>{CORRUPT_ALERT})) << c.what;

    // Limits that still load: a name of exactly 267 characters, extra bytes
    // after the last record, and a stream shorter than its stated size.
    EXPECT_EQ(LoadImage(longName(GAME_DATA_NAME_MAX)).first, 0);
    auto trailing = oneRecord;
    // The walk stops after the stated number of records, so these ten bytes are not looked at.
    trailing.resize(trailing.size() + 10, 0xAA);
    EXPECT_EQ(LoadImage(packed(trailing)).first, 0);
    // The unpacked size is an upper limit: 100 too many still loads, while one too few was refused
    // above.
    EXPECT_EQ(LoadImage(withHeader(GAME_DATA_UNPACKED_SIZE_OFFSET, u + 100)).first, 0);
}

// The same image may be loaded again and again, each time as a database of its own. One more than
// the table holds is refused without an alert, since nothing is wrong with the file.
TEST(GameDataLoader, TableHoldsFortyDatabases) {
    const auto image = Image({Entry("a", 0, 0)});
    GameDataDatabase db;
    RecordingAlerts alerts;
    for (int i = 0; i < MAX_GAME_DATABASES; ++i) ASSERT_EQ(db.LoadGameDataMemory(image.data(), image.size(), alerts), 0);
    EXPECT_EQ(db.LoadGameDataMemory(image.data(), image.size(), alerts), -1);
    EXPECT_EQ(db.DatabaseCount(), MAX_GAME_DATABASES);
    EXPECT_TRUE(alerts.Shown().empty());
}

// Works out each byte apart from the routine. The key position runs on from pass to pass: with
// size 5 one byte is scrambled, and its passes use key positions 0, 1, 2 and 3, taken modulo the
// key length. The last four bytes stay plain, so sizes 0 and 4 do not change at all.
TEST(GameDataScramble, FourPassesWithTheKeyCarriedOnAndThePlainTail) {
    for (size_t size : {size_t{0}, size_t{4}, size_t{5}, size_t{53}, size_t{300}}) {
        std::vector<unsigned char> data(size);
        for (size_t i = 0; i < size; ++i) data[i] = static_cast<unsigned char>(i * 13 + 5);
        auto scrambled = data;
        ScrambleGameData(scrambled.data(), scrambled.size());
        // Guards the unsigned subtraction, which would wrap for sizes below 4.
        const size_t n = size > 4 ? size - 4 : 0;
        for (size_t j = 0; j < size; ++j) {
            unsigned char expect = data[j];
            if (j < n)
                for (size_t pass = 0; pass < 4; ++pass)
                    expect ^= static_cast<unsigned char>(GAME_DATA_KEY[(pass * n + j) % GAME_DATA_KEY_LENGTH]);
            ASSERT_EQ(scrambled[j], expect) << "size " << size << " byte " << j;
        }
        // The passes are all XOR with the same key bytes, so a second run restores the data.
        ScrambleGameData(scrambled.data(), scrambled.size());
        EXPECT_EQ(scrambled, data) << size;
    }
}

TEST(GameDataWriter, RefusesRecordsTheFormatCannotHold) {
    // Names and descriptions end at a zero byte in the file, so one inside the text would cut it
    // short on reading. The explicit lengths in the cases keep that byte in the string.
    struct Case {
        GameDataEntry bad;
        int code;
    } cases[] = {
        {Entry(std::string(GAME_DATA_NAME_MAX + 1, 'n'), 0, 0), GAME_DATA_WRITE_NAME_TOO_LONG},
        {Entry(std::string("a\0b", 3), 0, 0), GAME_DATA_WRITE_ZERO_BYTE},
        {Entry("a", 0, 0, std::string("d\0", 2)), GAME_DATA_WRITE_ZERO_BYTE},
    };
    for (const Case& c : cases) {
        std::vector<unsigned char> image;
        // Starts at a value no case gives, so the check for 1 shows that the writer set it. The
        // good record in front makes the refused one number 1, not 0.
        size_t badIndex = 99;
        EXPECT_EQ(MakeGameDataImage({Entry("ok", 0, 0), c.bad}, image, &badIndex), c.code);
        EXPECT_EQ(badIndex, 1u);
        EXPECT_TRUE(image.empty());
    }
}

TEST(GameDataWriter, FailedWriteKeepsTheOldFile) {
    TempDir dir;
    const auto image = Image({Entry("a", 0, 0)});
    ASSERT_EQ(WriteGameDataFile(dir.File("a.qvr"), image), 0);
    // The writer does not create the missing folder but reports an input/output error.
    EXPECT_EQ(WriteGameDataFile(dir.File("missing/a.qvr"), image), GAME_DATA_WRITE_IO);
    std::filesystem::create_directory(dir.File("a.qvr.tmp"));  // the temporary cannot be made
    // The image passed is empty, so had the old file been touched its size would no longer match
    // the first image.
    EXPECT_EQ(WriteGameDataFile(dir.File("a.qvr"), {}), GAME_DATA_WRITE_IO);
    EXPECT_EQ(std::filesystem::file_size(dir.File("a.qvr")), image.size());
}

}  // namespace
}  // namespace qvr
