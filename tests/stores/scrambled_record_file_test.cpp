// Record-file format: header, scrambling, reading files of any shape, and
// writes that survive failures and crashes.
#include "stores/scrambled_record_file.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <random>

#include "store_test_helpers.h"

namespace qvr {
namespace {

using store_test::Exists;
using store_test::ReadBytes;
using store_test::TempDir;
using store_test::WriteBytes;

std::vector<uint8_t> RandomBytes(size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<uint8_t> out(n);
    for (auto& b : out) b = static_cast<uint8_t>(rng());
    return out;
}

std::vector<std::vector<uint8_t>> ReadAll(std::span<const uint8_t> file, size_t recordSize) {
    std::vector<std::vector<uint8_t>> out;
    DecodeRecordFile(file, recordSize, [&](std::span<const uint8_t> r) { out.emplace_back(r.begin(), r.end()); });
    return out;
}

TEST(RecordFileFormat, EmptyListIsExactlyTheHeader) {
    std::vector<uint8_t> expected(55, ' ');
    std::memcpy(expected.data(), "QVRpdb1.0-RSA_!", 15);
    const uint8_t fixed[8] = {1, 0, 0, 0, 0, 0, 0, 0};  // version 1, count 0
    std::memcpy(&expected[15], fixed, 8);

    EXPECT_EQ(EncodeRecordFile(56, {}), expected);
    TempDir dir;
    ASSERT_EQ(WriteRecordFile(dir.File("x.dat"), 56, {}), RECORD_FILE_OK);
    EXPECT_EQ(ReadBytes(dir.File("x.dat")), expected);
}

// The scrambling constants are part of the stored format: files written by
// earlier runs must read back the same.
TEST(RecordFileFormat, KnownFileBytesStayReadable) {
    const std::vector<uint8_t> plain = {'Q', 'V', 'R', '!', 0, 1, 2, 3};
    const std::vector<uint8_t> stored = {0xD3, 0xED, 0xCE, 0x59, 0x7E, 0x25, 0x6D, 0x05};
    std::vector<uint8_t> file = EncodeRecordFile(4, plain);
    ASSERT_EQ(file.size(), 55u + 8u);
    EXPECT_EQ(file[19], 2);  // record count
    EXPECT_EQ(std::vector<uint8_t>(file.begin() + 55, file.end()), stored);
    EXPECT_EQ(RecordKey(55), 0x39F4105Fu);
    auto records = ReadAll(file, 4);
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0], std::vector<uint8_t>(plain.begin(), plain.begin() + 4));
    EXPECT_EQ(records[1], std::vector<uint8_t>(plain.begin() + 4, plain.end()));
}

TEST(RecordFileFormat, ScramblingTwiceRestoresTheBytes) {
    for (uint32_t key : {0u, 1u, 0xFFFFFFFFu, RecordKey(55), RecordKey(55 + 576)}) {
        for (size_t len : {size_t{0}, size_t{1}, size_t{56}, size_t{577}}) {
            const auto original = RandomBytes(len, key ^ static_cast<uint32_t>(len));
            auto buf = original;
            ScrambleBytes(buf.data(), buf.size(), key);
            if (len >= 8) {
                EXPECT_NE(buf, original) << key;
            }
            ScrambleBytes(buf.data(), buf.size(), key);
            EXPECT_EQ(buf, original) << "key " << key << " length " << len;
        }
    }
}

TEST(RecordFileFormat, ScramblingDependsOnlyOnThePosition) {
    const auto record = RandomBytes(56, 7);
    std::vector<uint8_t> three;
    for (int i = 0; i < 3; ++i) three.insert(three.end(), record.begin(), record.end());
    const auto a = EncodeRecordFile(56, three);
    const auto b = EncodeRecordFile(56, three);
    EXPECT_EQ(a, b);
    EXPECT_FALSE(std::equal(a.begin() + 55, a.begin() + 55 + 56, a.begin() + 55 + 56));
    EXPECT_FALSE(std::equal(a.begin() + 55 + 56, a.begin() + 55 + 112, a.begin() + 55 + 112));
}

// Files of any length and content are read record by record from offset 55
// while a whole record remains; nothing outside the file is touched (the
// decoder runs on an exactly sized heap copy so a sanitizer sees any overrun).
TEST(RecordFileFormat, ReadsFilesOfAnyShape) {
    struct Case {
        size_t fileSize;
        size_t recordSize;
        size_t records;
    } cases[] = {
        {0, 56, 0},   {1, 56, 0},          {54, 56, 0},           {55, 56, 0},
        {110, 56, 0}, {111, 56, 1},        {55 + 3 * 56 + 20, 56, 3}, {55 + 3 * 56, 56, 3},
        {55 + 575, 576, 0}, {55 + 2 * 576 + 1, 576, 2}, {55 + 48 * 5, 48, 5}, {200, 0, 0},
    };
    for (const Case& c : cases) {
        const auto garbage = RandomBytes(c.fileSize, static_cast<uint32_t>(c.fileSize));
        EXPECT_EQ(ReadAll(garbage, c.recordSize).size(), c.records) << c.fileSize << "/" << c.recordSize;
    }

    // Whatever the header says, the records are those present.
    const auto plain = RandomBytes(3 * 56, 3);
    auto file = EncodeRecordFile(56, plain);
    file[19] = 200;
    file.resize(file.size() + 20, 0xAB);
    const auto records = ReadAll(file, 56);
    ASSERT_EQ(records.size(), 3u);
    for (size_t i = 0; i < 3; ++i)
        EXPECT_TRUE(std::equal(records[i].begin(), records[i].end(), plain.begin() + static_cast<long>(i * 56)));
}

TEST(RecordFileIo, WritesAndReadsBack) {
    TempDir dir;
    const std::string path = dir.path() + "/DB/sub/x.dat";  // folders are created
    const auto plain = RandomBytes(4 * 48, 11);
    ASSERT_EQ(WriteRecordFile(path, 48, plain), RECORD_FILE_OK);
    EXPECT_FALSE(Exists(path + ".tmp"));

    std::vector<uint8_t> back;
    ASSERT_EQ(ReadRecordFile(path, 48, [&](std::span<const uint8_t> r) { back.insert(back.end(), r.begin(), r.end()); }),
              RECORD_FILE_OK);
    EXPECT_EQ(back, plain);
}

TEST(RecordFileIo, ReadErrorsHandNothingOver) {
    TempDir dir;
    int calls = 0;
    auto count = [&](std::span<const uint8_t>) { ++calls; };
    EXPECT_EQ(ReadRecordFile(dir.File("missing.dat"), 56, count), RECORD_FILE_MISSING);
    EXPECT_EQ(ReadRecordFile(dir.path(), 56, count), RECORD_FILE_READ_FAILED);  // a folder
    EXPECT_EQ(ReadRecordFile(dir.File("missing.dat"), 0, count), RECORD_FILE_BAD_ARGUMENT);
    EXPECT_EQ(WriteRecordFile(dir.File("x.dat"), 56, std::vector<uint8_t>(57)), RECORD_FILE_BAD_ARGUMENT);
    EXPECT_EQ(calls, 0);
}

// Reading a piece at a time gives what reading the whole file gives, for
// files of many pieces with records of sizes that do and do not divide a
// piece, a cut tail, files shorter than the header, and the same errors.
TEST(RecordFileIo, StreamingReadsWhatAWholeReadReads) {
    TempDir dir;
    struct Case {
        size_t recordSize;
        size_t bytes;  // of the whole file
    };
    const Case cases[] = {{56, 55 + 100000 * 56 + 20}, {48, 55 + 3000 * 48}, {576, 55 + 500 * 576 + 575},
                          {7, 55 + 70000}, {56, 55 + 55}, {56, 54}, {56, 0}, {65536 + 3, 55 + 3 * (65536 + 3) + 1}};
    uint32_t seed = 1;
    for (const Case c : cases) {
        SCOPED_TRACE(std::to_string(c.recordSize) + " " + std::to_string(c.bytes));
        const std::string path = dir.File("f.dat");
        WriteBytes(path, RandomBytes(c.bytes, seed++));
        std::vector<uint8_t> whole, streamed;
        ASSERT_EQ(ReadRecordFile(path, c.recordSize,
                                 [&](std::span<const uint8_t> r) { whole.insert(whole.end(), r.begin(), r.end()); }),
                  RECORD_FILE_OK);
        size_t calls = 0;
        ASSERT_EQ(StreamRecordFile(path, c.recordSize,
                                   [&](std::span<const uint8_t> r) {
                                       ++calls;
                                       EXPECT_EQ(r.size() % c.recordSize, 0u);
                                       streamed.insert(streamed.end(), r.begin(), r.end());
                                   }),
                  RECORD_FILE_OK);
        EXPECT_EQ(streamed, whole);
        EXPECT_EQ(whole.size(), c.bytes < 55 ? 0 : (c.bytes - 55) / c.recordSize * c.recordSize);
        if (c.bytes > 4 * 65536) {
            EXPECT_GT(calls, 1u);
        }
    }
    int calls = 0;
    auto count = [&](std::span<const uint8_t>) { ++calls; };
    EXPECT_EQ(StreamRecordFile(dir.File("missing.dat"), 56, count), RECORD_FILE_MISSING);
    EXPECT_EQ(StreamRecordFile(dir.path(), 56, count), RECORD_FILE_READ_FAILED);  // a folder
    EXPECT_EQ(StreamRecordFile(dir.File("f.dat"), 0, count), RECORD_FILE_BAD_ARGUMENT);
    EXPECT_EQ(calls, 0);
}

// Reading straight into the caller's room gives what a whole read gives,
// with the ready marks growing in whole records up to the end; a file larger
// than the room says so.
TEST(RecordFileIo, ReadingIntoRoomReadsWhatAWholeReadReads) {
    TempDir dir;
    struct Case {
        size_t recordSize;
        size_t bytes;  // of the whole file
        size_t room;   // records the room holds
        bool overflow;
    };
    const Case cases[] = {
        {56, 55 + 100000 * 56, 100000, false},   {56, 55 + 100000 * 56 + 20, 100000, true},
        {56, 55 + 100000 * 56, 100001, false},   {56, 55 + 10000 * 56, 9999, true},
        {48, 55 + 3000 * 48 + 47, 3001, false},  {56, 55 + 55, 1, false},
        {56, 54, 4, false},                      {56, 0, 0, false},
        {65536 + 3, 55 + 9 * (65536 + 3) + 1, 9, true},
    };
    uint32_t seed = 7;
    for (const Case c : cases) {
        SCOPED_TRACE(std::to_string(c.recordSize) + " " + std::to_string(c.bytes) + " " + std::to_string(c.room));
        const std::string path = dir.File("f.dat");
        WriteBytes(path, RandomBytes(c.bytes, seed++));
        std::vector<uint8_t> whole;
        ASSERT_EQ(ReadRecordFile(path, c.recordSize,
                                 [&](std::span<const uint8_t> r) { whole.insert(whole.end(), r.begin(), r.end()); }),
                  RECORD_FILE_OK);
        std::vector<uint8_t> room(c.room * c.recordSize);
        size_t last = 0;
        bool overflow = false;
        ASSERT_EQ(StreamRecordFileInto(path, c.recordSize, room,
                                       [&](size_t ready) {
                                           EXPECT_GT(ready, last);
                                           EXPECT_EQ(ready % c.recordSize, 0u);
                                           last = ready;
                                       },
                                       &overflow),
                  RECORD_FILE_OK);
        EXPECT_EQ(overflow, c.overflow);
        if (!c.overflow) {
            room.resize(last);
            EXPECT_EQ(room, whole);
        } else {
            EXPECT_EQ(last, room.size());
            EXPECT_TRUE(std::equal(room.begin(), room.end(), whole.begin()));
        }
    }
    bool overflow = false;
    std::vector<uint8_t> room(560);
    EXPECT_EQ(StreamRecordFileInto(dir.File("missing.dat"), 56, room, {}, &overflow), RECORD_FILE_MISSING);
    EXPECT_EQ(StreamRecordFileInto(dir.path(), 56, room, {}, &overflow), RECORD_FILE_READ_FAILED);  // a folder
    EXPECT_EQ(StreamRecordFileInto(dir.File("f.dat"), 0, room, {}, &overflow), RECORD_FILE_BAD_ARGUMENT);
}

TEST(RecordFileIo, FailedWriteLeavesTheOldFileWhole) {
    TempDir dir;
    const std::string path = dir.File("x.dat");
    ASSERT_EQ(WriteRecordFile(path, 56, RandomBytes(56, 1)), RECORD_FILE_OK);
    const auto before = ReadBytes(path);

    // The temporary file cannot be created where a folder of its name stands.
    std::filesystem::create_directory(path + ".tmp");
    EXPECT_EQ(WriteRecordFile(path, 56, RandomBytes(112, 2)), RECORD_FILE_OPEN_FAILED);
    EXPECT_EQ(ReadBytes(path), before);

    // A folder that cannot be made (a file stands in its way).
    WriteBytes(dir.File("blocker"), {1});
    EXPECT_EQ(WriteRecordFile(dir.File("blocker/x.dat"), 56, {}), RECORD_FILE_NO_FOLDER);
}

TEST(RecordFileIo, ReplaceByBackupLeavesOnlyTheFinalFile) {
    TempDir dir;
    const std::string bak = dir.File("PlayerDB.bak");
    const std::string dat = dir.File("PlayerDB.dat");
    ASSERT_EQ(ReplaceByBackup(bak, dat, 48, RandomBytes(48, 1)), RECORD_FILE_OK);
    EXPECT_FALSE(Exists(bak));
    EXPECT_EQ(ReadBytes(dat).size(), 55u + 48u);

    // Second pass over an existing final file.
    const auto plain = RandomBytes(96, 2);
    ASSERT_EQ(ReplaceByBackup(bak, dat, 48, plain), RECORD_FILE_OK);
    EXPECT_EQ(ReadBytes(dat), EncodeRecordFile(48, plain));
    EXPECT_FALSE(Exists(bak));
}

TEST(RecordFileIo, UncreatableBackupLeavesTheFinalFileUntouched) {
    TempDir dir;
    const std::string bak = dir.File("PlayerDB.bak");
    const std::string dat = dir.File("PlayerDB.dat");
    ASSERT_EQ(ReplaceByBackup(bak, dat, 48, RandomBytes(48, 1)), RECORD_FILE_OK);
    const auto before = ReadBytes(dat);
    std::filesystem::create_directory(bak);
    EXPECT_EQ(ReplaceByBackup(bak, dat, 48, {}), RECORD_FILE_OPEN_FAILED);
    EXPECT_EQ(ReadBytes(dat), before);
}

// A process killed at any moment of a save leaves a file that reads whole:
// either the old content or the new, never a mix or a cut.
TEST(RecordFileIo, KillDuringSaveLeavesAWholeFile) {
    TempDir dir;
    const std::string path = dir.File("BannedPlayers.dat");
    const std::vector<uint8_t> small(200 * 56, 'a');
    const std::vector<uint8_t> large(3000 * 56, 'b');
    ASSERT_EQ(WriteRecordFile(path, 56, small), RECORD_FILE_OK);

    std::mt19937 rng(42);
    for (int round = 0; round < 5; ++round) {
        int ready[2];
        ASSERT_EQ(pipe(ready), 0);
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            close(ready[0]);
            for (unsigned i = 0;; ++i) {
                if (WriteRecordFile(path, 56, (i % 2) ? large : small) != RECORD_FILE_OK) _exit(3);
                char one = 1;
                if (write(ready[1], &one, 1) != 1) _exit(4);
            }
        }
        close(ready[1]);
        char buf[3];
        size_t got = 0;
        while (got < sizeof buf) {
            ssize_t n = read(ready[0], buf + got, sizeof buf - got);
            ASSERT_GT(n, 0) << "the saving child ended early";
            got += static_cast<size_t>(n);
        }
        usleep(static_cast<useconds_t>(rng() % 3000));
        kill(child, SIGKILL);
        int status = 0;
        waitpid(child, &status, 0);
        close(ready[0]);
        ASSERT_TRUE(WIFSIGNALED(status));

        const auto file = ReadBytes(path);
        ASSERT_TRUE(file == EncodeRecordFile(56, small) || file == EncodeRecordFile(56, large))
            << "round " << round << ": " << file.size() << " bytes";
    }
}

// A name is cut at its first zero byte and then to 31 characters, wherever
// the zero byte and the end fall against the 16-byte reads.
TEST(RecordFields, RecordNameCutsAtTheFirstZeroByteThenTo31) {
    for (size_t size = 0; size <= 40; ++size) {
        for (size_t zeroAt = 0; zeroAt <= size; ++zeroAt) {  // zeroAt == size: no zero byte
            std::string name(size, 'n');
            for (size_t i = 0; i < size; ++i) name[i] = static_cast<char>('a' + i % 26);
            if (zeroAt < size) name[zeroAt] = '\0';
            if (zeroAt + 3 < size) name[zeroAt + 3] = '\0';  // a later one changes nothing
            SCOPED_TRACE(testing::Message() << "size " << size << ", zero at " << zeroAt);
            const std::string_view cut = RecordName(name);
            EXPECT_EQ(cut.data(), name.data());
            EXPECT_EQ(cut.size(), std::min({zeroAt, size, RECORD_NAME_CAP}));
        }
    }
}

}  // namespace
}  // namespace qvr
