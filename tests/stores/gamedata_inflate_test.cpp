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

#include "stores/crc32.h"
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

// Deflate bits, least significant first; Huffman codes go most significant
// bit first, as the format writes them.
class BitWriter {
public:
    void Bits(uint32_t value, int n) {
        for (int i = 0; i < n; ++i) Bit((value >> i) & 1);
    }
    void Code(uint32_t code, int length) {
        for (int i = length - 1; i >= 0; --i) Bit((code >> i) & 1);
    }
    void Bit(uint32_t b) {
        if (m_used == 0) m_bytes.push_back(0);
        m_bytes.back() = static_cast<unsigned char>(m_bytes.back() | (b << m_used));
        m_used = (m_used + 1) % 8;
    }
    const std::vector<unsigned char>& Bytes() const { return m_bytes; }

private:
    std::vector<unsigned char> m_bytes;
    int m_used = 0;
};

// The canonical codes of a list of code lengths.
std::vector<uint32_t> CanonicalCodes(const std::vector<int>& lengths) {
    int count[16] = {};
    for (int l : lengths) ++count[l];
    count[0] = 0;
    uint32_t next[16] = {};
    for (int bits = 1, code = 0; bits < 16; ++bits) {
        code = (code + count[bits - 1]) << 1;
        next[bits] = static_cast<uint32_t>(code);
    }
    std::vector<uint32_t> codes(lengths.size());
    for (size_t s = 0; s < lengths.size(); ++s)
        if (lengths[s]) codes[s] = next[lengths[s]]++;
    return codes;
}

struct DynamicCodes {
    std::vector<int> lit, dist;  // code lengths; their sizes are the header's counts
    std::vector<uint32_t> litCodes, distCodes;
};

// The header of a dynamic block: every code length written as one of sixteen
// 4-bit codeword of the code-length code (no runs).
DynamicCodes DynamicHeader(BitWriter& w, bool final, std::vector<int> lit, std::vector<int> dist) {
    w.Bits(final, 1);
    w.Bits(2, 2);
    w.Bits(static_cast<uint32_t>(lit.size() - 257), 5);
    w.Bits(static_cast<uint32_t>(dist.size() - 1), 5);
    w.Bits(15, 4);  // all 19 code-length lengths
    static const int order[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
    for (int sym : order) w.Bits(sym < 16 ? 4 : 0, 3);
    for (int l : lit) w.Code(static_cast<uint32_t>(l), 4);
    for (int l : dist) w.Code(static_cast<uint32_t>(l), 4);
    DynamicCodes c{std::move(lit), std::move(dist), {}, {}};
    c.litCodes = CanonicalCodes(c.lit);
    c.distCodes = CanonicalCodes(c.dist);
    return c;
}

void Put(BitWriter& w, const std::vector<uint32_t>& codes, const std::vector<int>& lengths, int sym) {
    w.Code(codes[static_cast<size_t>(sym)], lengths[static_cast<size_t>(sym)]);
}

// Fixed-code symbols.
void FixedLiteral(BitWriter& w, int sym) {
    if (sym < 144) w.Code(static_cast<uint32_t>(0x30 + sym), 8);
    else if (sym < 256) w.Code(static_cast<uint32_t>(0x190 + sym - 144), 9);
    else if (sym < 280) w.Code(static_cast<uint32_t>(sym - 256), 7);
    else w.Code(static_cast<uint32_t>(0xC0 + sym - 280), 8);
}

// A first, fixed block of `zeros` zero bytes that is not the last.
void ZerosBlock(BitWriter& w, int zeros) {
    w.Bits(0, 1);
    w.Bits(1, 2);
    for (int i = 0; i < zeros; ++i) FixedLiteral(w, 0);
    FixedLiteral(w, 256);
}

// Literal/length lengths with literal 0 (length 1), end-of-block and length
// 3 (symbol 257, length 2 each): a complete code of `count` lengths.
std::vector<int> ZeroEobMatchCode(size_t count = 257 + 1) {
    std::vector<int> lit(count, 0);
    lit[0] = 1;
    lit[256] = 2;
    lit[257] = 2;
    return lit;
}

// A complete literal/length code over the literals and end-of-block alone.
std::vector<int> LiteralsOnlyCode(size_t count) {
    std::vector<int> lit(count, 0);
    for (int s = 0; s < 255; ++s) lit[static_cast<size_t>(s)] = 8;
    lit[255] = 9;
    lit[256] = 9;
    return lit;
}

// A file image around a zlib stream of `deflate` (the bits of its blocks)
// that unpacks to `output`.
std::vector<unsigned char> ImageOfStream(const BitWriter& deflate, const std::vector<unsigned char>& output) {
    std::vector<unsigned char> stream{0x78, 0x01};
    stream.insert(stream.end(), deflate.Bytes().begin(), deflate.Bytes().end());
    const uLong adler = adler32(adler32(0, nullptr, 0), output.data(), static_cast<uInt>(output.size()));
    for (int shift = 24; shift >= 0; shift -= 8) stream.push_back(static_cast<unsigned char>(adler >> shift));
    std::vector<unsigned char> image;
    EXPECT_EQ(PackGameDataImage({0, 0, 0, 0}, image), 0);
    image.resize(GAME_DATA_HEADER_SIZE);
    image.insert(image.end(), stream.begin(), stream.end());
    WriteU32(image.data() + GAME_DATA_PACKED_SIZE_OFFSET, static_cast<uint32_t>(stream.size()));
    WriteU32(image.data() + GAME_DATA_UNPACKED_SIZE_OFFSET, 1024);
    ScrambleGameData(image.data() + GAME_DATA_HEADER_SIZE, stream.size());
    StampGameDataChecksum(image);
    return image;
}

struct CraftedStream {
    const char* what;
    bool zlibTakesIt;
    std::vector<unsigned char> image;
};

// Streams whose every bit a permissive inflate can give a meaning to, most of
// which zlib refuses; each unpacks (where it unpacks) to a record count of
// zero and a few bytes after it.
std::vector<CraftedStream> CraftedStreams() {
    std::vector<CraftedStream> out;
    const std::vector<unsigned char> zeros4(4, 0), zeros7(7, 0);
    auto add = [&](const char* what, bool zlibTakesIt, const BitWriter& w, const std::vector<unsigned char>& output) {
        out.push_back({what, zlibTakesIt, ImageOfStream(w, output)});
    };
    // A distance code of one codeword: the match uses it, or the unused one.
    for (const bool unused : {false, true}) {
        BitWriter w;
        ZerosBlock(w, 1);
        DynamicCodes c = DynamicHeader(w, true, ZeroEobMatchCode(), {1});
        Put(w, c.litCodes, c.lit, 257);
        w.Bit(unused ? 1 : 0);  // distance 1
        Put(w, c.litCodes, c.lit, 0);
        Put(w, c.litCodes, c.lit, 0);
        Put(w, c.litCodes, c.lit, 0);
        Put(w, c.litCodes, c.lit, 256);
        add(unused ? "one distance codeword, the unused one read" : "one distance codeword, used", !unused, w, zeros7);
    }
    {
        BitWriter w;
        ZerosBlock(w, 1);
        DynamicCodes c = DynamicHeader(w, true, ZeroEobMatchCode(), {0});
        Put(w, c.litCodes, c.lit, 257);
        w.Bit(0);
        for (int i = 0; i < 3; ++i) Put(w, c.litCodes, c.lit, 0);
        Put(w, c.litCodes, c.lit, 256);
        add("an empty distance code with a match", false, w, zeros7);
    }
    // A literal/length code of end-of-block alone.
    for (const bool unused : {false, true}) {
        BitWriter w;
        ZerosBlock(w, 4);
        std::vector<int> lit(257, 0);
        lit[256] = 1;
        DynamicHeader(w, true, lit, {0});
        w.Bit(unused ? 1 : 0);
        add(unused ? "end-of-block alone, written with the unused codeword" : "end-of-block alone", !unused, w, zeros4);
    }
    for (const size_t count : {286u, 287u, 288u}) {
        BitWriter w;
        ZerosBlock(w, 4);
        DynamicCodes c = DynamicHeader(w, true, LiteralsOnlyCode(count), {0});
        Put(w, c.litCodes, c.lit, 256);
        add(count == 286 ? "286 literal/length lengths" : count == 287 ? "287 literal/length lengths" : "288 literal/length lengths",
            count == 286, w, zeros4);
    }
    for (const size_t count : {30u, 31u, 32u}) {
        BitWriter w;
        ZerosBlock(w, 4);
        DynamicCodes c = DynamicHeader(w, true, LiteralsOnlyCode(257), std::vector<int>(count, 0));
        Put(w, c.litCodes, c.lit, 256);
        add(count == 30 ? "HDIST 29" : count == 31 ? "HDIST 30" : "HDIST 31", count == 30, w, zeros4);
    }
    // Fixed blocks: length symbols 285 (258 bytes), 286 and 287 with distance 1;
    // distance symbols 30 and 31 after two bytes.
    for (const int sym : {285, 286, 287}) {
        BitWriter w;
        w.Bits(1, 1);
        w.Bits(1, 2);
        FixedLiteral(w, 0);
        FixedLiteral(w, sym);
        w.Code(0, 5);
        FixedLiteral(w, 256);
        add(sym == 285 ? "fixed block, length symbol 285" : sym == 286 ? "fixed block, length symbol 286"
                                                                      : "fixed block, length symbol 287",
            sym == 285, w, std::vector<unsigned char>(259, 0));
    }
    for (const int sym : {30, 31}) {
        BitWriter w;
        w.Bits(1, 1);
        w.Bits(1, 2);
        for (int i = 0; i < 4; ++i) FixedLiteral(w, 0);
        FixedLiteral(w, 257);
        w.Code(static_cast<uint32_t>(sym), 5);
        w.Bits(0, 14);
        FixedLiteral(w, 256);
        add(sym == 30 ? "fixed block, distance symbol 30" : "fixed block, distance symbol 31", false, w, zeros7);
    }
    return out;
}

TEST(GameDataInflate, StreamsZlibRefusesAreCorrupt) {
    for (const CraftedStream& s : CraftedStreams()) {
        const Loaded want = ReferenceLoad(s.image);
        ASSERT_EQ(want.code == 0, s.zlibTakesIt) << s.what;  // the stream says what it means to
        GameDataDatabase db;
        RecordingAlerts alerts;
        const int rc = db.LoadGameDataMemory(s.image.data(), s.image.size(), alerts);
        ExpectSame(LoadedFrom(db, rc, alerts, 0), want, s.what);
        EXPECT_EQ(db.DatabaseCount(), s.zlibTakesIt ? 1 : 0) << s.what;
    }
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

// The records of unpacked data walked a piece at a time, cut anywhere, come
// out as one walk of the whole data gives them, with the same result, for
// whole data and for data cut short, damaged or with a count that lies.
TEST(GameDataInflate, WalkInPiecesAgreesWithOneWalk) {
    std::mt19937 rng(29);
    for (int round = 0; round < 300; ++round) {
        std::vector<unsigned char> data;
        ASSERT_EQ(EncodeGameDataRecords(RandomEntries(rng, rng() % 12), data), 0);
        switch (rng() % 5) {
            case 0: break;
            case 1: data.resize(rng() % (data.size() + 1)); break;
            case 2: data[rng() % data.size()] = static_cast<unsigned char>(rng() % 3 ? 0 : rng()); break;
            case 3: WriteU32(data.data(), ReadU32(data.data()) + 1 + rng() % 3); break;
            case 4: data.resize(data.size() + rng() % 300, static_cast<unsigned char>(rng() % 2 ? 0 : 'x')); break;
        }
        std::vector<std::string> whole, pieces;
        uint32_t count = 0;
        const int want = WalkGameDataRecords(data.data(), data.size(), [&](const GameDataRecordView& r) {
            whole.push_back(std::string(r.name) + "|" + std::to_string(r.value) + "|" + std::string(r.description));
        }, &count);
        GameDataRecordWalker walker;
        int got = GameDataRecordWalker::MORE;
        for (size_t upTo = 0; got == GameDataRecordWalker::MORE;) {
            upTo = std::min(data.size(), upTo + rng() % 40);
            got = walker.Walk(data.data(), upTo, upTo == data.size() && rng() % 2, [&](const GameDataRecordView& r) {
                pieces.push_back(std::string(r.name) + "|" + std::to_string(r.value) + "|" + std::string(r.description));
            });
            ASSERT_TRUE(got == GameDataRecordWalker::MORE || got == GAME_DATA_OK || got == GAME_DATA_ERR_CORRUPT);
        }
        if (got == GAME_DATA_OK && want == GAME_DATA_OK) {
            EXPECT_EQ(pieces, whole) << round;
        } else {
            // A walk that stops early has visited records of the whole walk
            // only; the result is the same.
            ASSERT_EQ(got, want) << round;
            ASSERT_LE(pieces.size(), std::max(whole.size(), size_t{count}));
            for (size_t i = 0; i < pieces.size() && i < whole.size(); ++i) EXPECT_EQ(pieces[i], whole[i]) << round;
        }
        if (data.size() >= 4) {
            EXPECT_EQ(walker.Count(), count);
        }
    }
}

// Files large enough to unpack in many pieces, whose walks fill the index
// while they unpack, over databases loaded before: every record is found.
// A file damaged far inside makes the load stop there, and the files before
// it and those loaded before are found all the same.
TEST(GameDataInflate, LargeFilesAreIndexedAsTheyUnpack) {
    std::mt19937 rng(31);
    for (const bool damaged : {false, true}) {
        store_test::TempDir dir;
        std::vector<std::vector<GameDataEntry>> files;
        for (int f = 0; f < GAME_DATA_FILE_COUNT; ++f) {
            files.push_back(RandomEntries(rng, 12000));
            std::vector<unsigned char> image;
            ASSERT_EQ(MakeGameDataImage(files.back(), image), 0);
            if (damaged && f == 4) {
                // The last record's description without its terminator.
                std::vector<unsigned char> data;
                ASSERT_EQ(EncodeGameDataRecords(files.back(), data), 0);
                data.pop_back();
                ASSERT_EQ(PackGameDataImage(data, image), 0);
            }
            ASSERT_EQ(WriteGameDataFile(dir.File(GAME_DATA_FILES[f]), image), 0);
        }
        std::vector<GameDataEntry> before = RandomEntries(rng, 500);
        std::vector<unsigned char> first;
        ASSERT_EQ(MakeGameDataImage(before, first), 0);
        ASSERT_EQ(WriteGameDataFile(dir.File("before.qvr"), first), 0);

        GameDataDatabase db;
        RecordingAlerts alerts;
        ASSERT_EQ(db.LoadGameDataFile(dir.File("before.qvr"), alerts), 0);
        ASSERT_EQ(db.LoadGameData(dir.File(""), alerts), damaged ? -1 : 0);
        ASSERT_EQ(db.DatabaseCount(), damaged ? 5 : 7);
        EXPECT_EQ(alerts.Shown().size(), damaged ? 1u : 0u);
        auto expectFound = [&](const std::vector<GameDataEntry>& entries, bool found) {
            for (const GameDataEntry& e : entries)
                ASSERT_EQ(db.FindAllowedFile(e.name, e.value, e.digest.data()), found) << e.name;
        };
        expectFound(before, true);
        for (int f = 0; f < GAME_DATA_FILE_COUNT; ++f) {
            // Names alike but for their case are the same name, so a record of
            // a file left out may still be found through another file.
            if (!damaged || f < 4) expectFound(files[static_cast<size_t>(f)], true);
        }
    }
}

}  // namespace
}  // namespace qvr
