// The game-data loader against the loader it replaced - zlib's uncompress of
// an unscrambled copy, records taken after the inflate - on random files,
// whole and damaged behind a valid checksum: the same result, the same alert,
// the same records in the same order, the same lookups; and a folder of six
// such files loads as loading them one after another would.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cctype>
#include <cstring>
#include <random>

#include "common/crc32.h"
#include "gamedata_test_util.h"
#include "store_test_helpers.h"
#include "stores/game_data_database.h"
#include "stores/game_data_writer.h"

namespace qvr {
namespace {

using test::Alert;
using test::CORRUPT_ALERT;
using test::NOT_QVR_ALERT;
using test::RecordingAlerts;

// Both loaders are brought into this one form so ExpectSame can compare them field by field. A
// refusal has code -1, an alert and no records.
struct Loaded {
    int code = 0;  // 0 loaded, else the alert below
    Alert alert;
    std::vector<GameDataEntry> records;  // name, digest and value; no description
};

// Starts from a refusal with the corrupt alert, so each early return below reports that and
// success is set at the very end. The magic is checked before the header length: seven bytes are
// not a QVR file, while a right magic with half a header is a corrupt one.
Loaded ReferenceLoad(const std::vector<unsigned char>& image) {
    Loaded out;
    out.code = -1;
    out.alert = CORRUPT_ALERT;
    const unsigned char* d = image.data();
    const size_t size = image.size();
    if (size < GAME_DATA_MAGIC_SIZE || std::memcmp(d, GAME_DATA_MAGIC, GAME_DATA_MAGIC_SIZE) != 0) {
        out.alert = NOT_QVR_ALERT;
        return out;
    }
    if (size < GAME_DATA_HEADER_SIZE) return out;
    // The checksum is taken with its own field zeroed. The image is const and still needed, so the
    // zeroing happens on a copy.
    std::vector<unsigned char> zeroed = image;
    std::memset(zeroed.data() + GAME_DATA_CHECKSUM_OFFSET, 0, 4);
    if (Crc32Table(zeroed.data(), size) != ReadU32(d + GAME_DATA_CHECKSUM_OFFSET)) return out;
    const uint32_t z = ReadU32(d + GAME_DATA_PACKED_SIZE_OFFSET);
    const uint32_t u = ReadU32(d + GAME_DATA_UNPACKED_SIZE_OFFSET);
    // The header length check above keeps the subtraction from wrapping. The product is taken in
    // 64 bits because a large packed size times 1040 does not fit in 32. Both limits must hold
    // before the unpacked size is used for an allocation: a packed size of 4 allows at most 4160.
    if (z < 4 || z > size - GAME_DATA_HEADER_SIZE || u < 4 || u > uint64_t{z} * 1040) return out;
    std::vector<unsigned char> packed(d + GAME_DATA_HEADER_SIZE, d + GAME_DATA_HEADER_SIZE + z);
    ScrambleGameData(packed.data(), packed.size());
    std::vector<unsigned char> unpacked(u);
    // Goes in as the room available and comes back as the bytes written. A stream that needs more
    // room fails, one that needs less is accepted and the buffer trimmed to what came out.
    uLongf produced = u;
    if (uncompress(unpacked.data(), &produced, packed.data(), packed.size()) != Z_OK) return out;
    unpacked.resize(produced);
    std::vector<GameDataEntry> records;
    // The walk can hand over some records before it meets a bad one, so they are gathered apart
    // and moved to the result once the whole walk has succeeded.
    if (WalkGameDataRecords(unpacked.data(), unpacked.size(), [&](const GameDataRecordView& r) {
            GameDataEntry e;
            e.name = std::string(r.name);
            std::memcpy(e.digest.data(), r.digest, GAME_DATA_DIGEST_SIZE);
            e.value = r.value;
            records.push_back(std::move(e));
        }) != GAME_DATA_OK)
        return out;
    out.code = 0;
    out.alert = {};
    out.records = std::move(records);
    return out;
}

// Takes the last alert shown, so the recorder must be fresh for the load in question. With no
// alert shown the field keeps its default, which is what the reference reports for a loaded file.
Loaded LoadedFrom(GameDataDatabase& db, int rc, RecordingAlerts& alerts, int index) {
    Loaded out;
    out.code = rc;
    if (!alerts.Shown().empty()) out.alert = alerts.Shown().back();
    for (const GameDataRecord& r : db.Records(index)) {
        GameDataEntry e;
        e.name = std::string(r.name);
        e.digest = r.digest;
        e.value = r.value;
        out.records.push_back(std::move(e));
    }
    return out;
}

// A failed ASSERT leaves this helper but not the calling test. The sizes are compared before the
// loop so that the indexing stays within both lists.
void ExpectSame(const Loaded& got, const Loaded& want, const std::string& what) {
    ASSERT_EQ(got.code, want.code) << what;
    ASSERT_EQ(got.alert, want.alert) << what;
    ASSERT_EQ(got.records.size(), want.records.size()) << what;
    for (size_t i = 0; i < want.records.size(); ++i) {
        ASSERT_EQ(got.records[i].name, want.records[i].name) << what << " record " << i;
        ASSERT_EQ(got.records[i].digest, want.records[i].digest) << what << " record " << i;
        ASSERT_EQ(got.records[i].value, want.records[i].value) << what << " record " << i;
    }
}

// Names run from 0 to 39 characters, so empty ones occur. The letters are drawn without the
// array's terminator, since the writer refuses a zero byte in a name. About a quarter of the
// values are 0 to 2, the rest span 32 bits.
std::vector<GameDataEntry> RandomEntries(std::mt19937& rng, size_t count) {
    static const char letters[] = "abcXYZ_./0123456789";
    std::vector<GameDataEntry> entries(count);
    for (GameDataEntry& e : entries) {
        const size_t n = rng() % 40;
        for (size_t i = 0; i < n; ++i) e.name += letters[rng() % (sizeof letters - 1)];
        for (auto& b : e.digest) b = static_cast<uint8_t>(rng());
        e.value = rng() % 4 == 0 ? rng() % 3 : static_cast<uint32_t>(rng());
        e.description = std::string(rng() % 30, 'd');
    }
    return entries;
}

// An image with its packed stream damaged by `kind`, checksum stamped again.
std::vector<unsigned char> Damaged(std::mt19937& rng, std::vector<unsigned char> image, int kind) {
    // Taken from the image's length, so the image must come straight from the packer with nothing
    // after its stream.
    const size_t z = image.size() - GAME_DATA_HEADER_SIZE;
    unsigned char* stream = image.data() + GAME_DATA_HEADER_SIZE;
    ScrambleGameData(stream, z);  // plain zlib stream
    switch (kind) {
        case 0: break;  // whole
        // One flipped bit always changes the stream, while the random byte of the next kind may
        // equal the old one and leave the file whole.
        case 1: stream[rng() % z] ^= static_cast<unsigned char>(1u << (rng() % 8)); break;
        case 2: stream[rng() % z] = static_cast<unsigned char>(rng()); break;
        case 3: image.resize(GAME_DATA_HEADER_SIZE + rng() % z); break;  // cut, sizes kept
        case 4: WriteU32(image.data() + GAME_DATA_PACKED_SIZE_OFFSET, static_cast<uint32_t>(rng() % (z + 1))); break;
        case 5: {  // unpacked size moved a little either way
            const uint32_t u = ReadU32(image.data() + GAME_DATA_UNPACKED_SIZE_OFFSET);
            // Moves the size by -8 to +8: 100 becomes 92 to 108. Too small a size is refused, too
            // large a one still loads.
            WriteU32(image.data() + GAME_DATA_UNPACKED_SIZE_OFFSET, u - 8 + static_cast<uint32_t>(rng() % 17));
            break;
        }
        case 6:  // bytes after the zlib stream, inside the packed size
            // Growing the vector may move its storage, so the stream pointer is stale from here on
            // and the code below goes through image.data() again.
            image.resize(image.size() + 1 + rng() % 16, static_cast<unsigned char>(rng()));
            WriteU32(image.data() + GAME_DATA_PACKED_SIZE_OFFSET, static_cast<uint32_t>(image.size() - GAME_DATA_HEADER_SIZE));
            break;
    }
    // Where the key falls depends on the length scrambled, so the length must be the one the
    // loader will read from the header. The minimum keeps a cut image, whose stated size is now
    // too large, from being overrun.
    const size_t zNow = std::min(image.size() - GAME_DATA_HEADER_SIZE,
                                 size_t{ReadU32(image.data() + GAME_DATA_PACKED_SIZE_OFFSET)});
    ScrambleGameData(image.data() + GAME_DATA_HEADER_SIZE, zNow);
    StampGameDataChecksum(image);
    return image;
}

// Seven kinds of damage and ten values of the packer's last argument share no factor, so any 70
// rounds in a row meet each pairing once.
TEST(GameDataInflate, LoaderAgreesWithTheZlibLoaderOnRandomFiles) {
    std::mt19937 rng(91);
    // Kinds 0 and 6 always load, 58 + 57 = 115 rounds of the 400, and kind 3 never does. The other
    // kinds depend on the draw.
    int loaded = 0;
    for (int round = 0; round < 400; ++round) {
        const int kind = round % 7;
        std::vector<unsigned char> image;
        std::vector<unsigned char> unpacked;
        ASSERT_EQ(EncodeGameDataRecords(RandomEntries(rng, rng() % 60), unpacked), 0);
        ASSERT_EQ(PackGameDataImage(unpacked, image, round % 10), 0);
        image = Damaged(rng, std::move(image), kind);
        GameDataDatabase db;
        RecordingAlerts alerts;
        const int rc = db.LoadGameDataMemory(image.data(), image.size(), alerts);
        const std::string what = "round " + std::to_string(round) + " kind " + std::to_string(kind);
        ExpectSame(LoadedFrom(db, rc, alerts, 0), ReferenceLoad(image), what);
        ASSERT_LE(alerts.Shown().size(), 1u) << what;
        loaded += rc == 0;
        // The index answers as the scan for every record and for a near miss.
        for (const GameDataRecord& r : db.Records(0)) {
            std::string upper(r.name);
            for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
            ASSERT_TRUE(db.FindAllowedFile(upper, r.value, r.digest.data())) << what << " " << r.name;
            // Compared with the scan and not with false, because another record could hold the
            // same name and digest with the neighbouring value.
            ASSERT_EQ(db.FindAllowedFile(r.name, r.value ^ 1, r.digest.data()),
                      db.FindAllowedFileByScan(r.name, r.value ^ 1, r.digest.data()))
                << what << " " << r.name;
        }
    }
    // Both outcomes came up often enough to say something.
    EXPECT_GT(loaded, 100);
    EXPECT_LT(loaded, 300);
}

TEST(GameDataInflate, FolderLoadsAsTheFilesOneAfterAnother) {
    std::mt19937 rng(17);
    for (int round = 0; round < 12; ++round) {
        store_test::TempDir dir;
        std::vector<std::vector<unsigned char>> images;
        for (int f = 0; f < GAME_DATA_FILE_COUNT; ++f) {
            std::vector<unsigned char> image;
            ASSERT_EQ(MakeGameDataImage(RandomEntries(rng, 1 + rng() % 200), image), 0);
            // Now and then a damaged file, or none at all.
            const unsigned pick = rng() % 12;
            // The replaced byte may happen to be the same, so whether this file loads is left to
            // the comparison below.
            if (pick == 0) image = Damaged(rng, std::move(image), 2);
            if (pick == 1) image[0] ^= 1;
            if (pick != 2) {
                ASSERT_EQ(WriteGameDataFile(dir.File(GAME_DATA_FILES[f]), image), 0);
            }
            // A file left out still gets an empty entry, which keeps the position in this list
            // equal to the file's number.
            images.push_back(pick == 2 ? std::vector<unsigned char>{} : image);
        }
        GameDataDatabase db;
        RecordingAlerts alerts;
        const int rc = db.LoadGameData(dir.File(""), alerts);

        GameDataDatabase oneByOne;
        RecordingAlerts oneByOneAlerts;
        int want = 0;
        // Stops at the first refusal, as the folder load must: the files before it stay loaded and
        // those after it raise no alert.
        for (const char* f : GAME_DATA_FILES)
            if (oneByOne.LoadGameDataFile(dir.File(f), oneByOneAlerts) != 0) {
                want = -1;
                break;
            }
        const std::string what = "round " + std::to_string(round);
        ASSERT_EQ(rc, want) << what;
        ASSERT_EQ(alerts.Shown(), oneByOneAlerts.Shown()) << what;
        ASSERT_EQ(db.DatabaseCount(), oneByOne.DatabaseCount()) << what;
        // Loading stops at the first refused file, so database i always comes from file i. Each
        // must match the reference for a loaded file, hence the code 0 and the empty recorder.
        for (int i = 0; i < db.DatabaseCount(); ++i) {
            RecordingAlerts none;
            ExpectSame(LoadedFrom(db, 0, none, i), ReferenceLoad(images[static_cast<size_t>(i)]),
                       what + " file " + std::to_string(i));
        }
    }
}

}  // namespace
}  // namespace qvr
