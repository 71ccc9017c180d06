// The session cipher and the frame primitives, over socket pairs.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <thread>
#include <vector>

#include "clientlink/cipher.h"
#include "clientlink/client_frame.h"
#include "stores/crc32.h"
#include "link_fixture.h"
#include "support/loopback.h"

namespace qvr {
namespace {

// The standard fixes the output of mt19937, so a seed gives the same key on every platform and a
// failure can be repeated.
SessionKey RandomKey(uint32_t seed) {
    std::mt19937 g(seed);
    SessionKey k;
    for (auto& b : k) b = static_cast<uint8_t>(g());
    return k;
}

// Reads four key bytes, lowest first, starting at any byte q. The highest start used is 252, which
// takes bytes 252 to 255.
uint32_t Word(const SessionKey& k, uint32_t q) { return ReadU32(k.data() + q); }
// F and R of key position p, written out from the definition.
uint64_t MaskAt(const SessionKey& k, uint32_t p) {
    // The three words start one byte apart and wrap after 252: p = 251 takes 251, 252 and 0. The
    // first index is not wrapped, so p itself must be below 253.
    uint32_t f = Word(k, p) ^ Word(k, (p + 1) % 253) ^ Word(k, (p + 2) % 253);
    // The same walk from the far end of the key: p = 251 takes the words at 1, 0 and 252.
    uint32_t r = Word(k, 252 - p) ^ Word(k, 252 - (p + 1) % 253) ^ Word(k, 252 - (p + 2) % 253);
    // F masks the block's first word and R its second, the layout blockOf uses below.
    return static_cast<uint64_t>(f) | static_cast<uint64_t>(r) << 32;
}

TEST(SessionCipher, DecipheringTwiceRestoresAndMatchesTheReference) {
    SessionKey key = RandomKey(1);
    SessionCipher cipher(key);
    std::mt19937 g(2);
    // Block k uses key position (1 + 2k) % 253. 1016 bytes are 127 blocks, and the last one, k =
    // 126, is the first to wrap to 0; 4096 bytes wrap several times.
    for (size_t length : {8u, 16u, 24u, 1016u, 1024u, 4096u}) {
        std::vector<uint8_t> plain(length);
        for (auto& b : plain) b = static_cast<uint8_t>(g());
        std::vector<uint8_t> fast = plain, slow = plain;
        ASSERT_EQ(Decipher(cipher, fast.data(), length), 0);
        ASSERT_EQ(DecipherReference(key, slow.data(), length), 0);
        EXPECT_EQ(fast, slow) << length;
        // Without this a cipher that did nothing would pass the round trip.
        EXPECT_NE(fast, plain);
        ASSERT_EQ(Decipher(cipher, fast.data(), length), 0);
        EXPECT_EQ(fast, plain) << length;
    }
}

TEST(SessionCipher, LengthNotAMultipleOfEightIsLeftUntouched) {
    SessionCipher cipher(RandomKey(3));
    // 12 and 1023 contain whole blocks, and not even those may be changed before the length is
    // refused.
    for (size_t length : {1u, 7u, 12u, 1023u}) {
        std::vector<uint8_t> data(length, 0x5A), before = data;
        EXPECT_EQ(Decipher(cipher, data.data(), length), CIPHER_ERR_LENGTH);
        EXPECT_EQ(data, before);
    }
}

// On zero bytes a block becomes its mask, with w0 inverted on the first and
// last block only.
TEST(SessionCipher, FirstAndLastBlocksAreInvertedAndPositionsWrapAt253) {
    SessionKey key = RandomKey(4);
    SessionCipher cipher(key);
    auto blockOf = [](const std::vector<uint8_t>& d, size_t k) {
        return static_cast<uint64_t>(ReadU32(d.data() + 8 * k)) | static_cast<uint64_t>(ReadU32(d.data() + 8 * k + 4)) << 32;
    };
    // Flips the low half only, which is w0; the second word of a block is never inverted.
    const uint64_t inv = 0xFFFFFFFFull;

    std::vector<uint8_t> one(8, 0);
    ASSERT_EQ(Decipher(cipher, one.data(), 8), 0);
    EXPECT_EQ(blockOf(one, 0), MaskAt(key, 1) ^ inv);  // inverted once, not twice

    std::vector<uint8_t> three(24, 0);
    ASSERT_EQ(Decipher(cipher, three.data(), 24), 0);
    EXPECT_EQ(blockOf(three, 0), MaskAt(key, 1) ^ inv);
    // A middle block is the plain mask, and the position moves on by two for each block: 1, 3, 5.
    EXPECT_EQ(blockOf(three, 1), MaskAt(key, 3));
    EXPECT_EQ(blockOf(three, 2), MaskAt(key, 5) ^ inv);

    std::vector<uint8_t> full(1024, 0);
    ASSERT_EQ(Decipher(cipher, full.data(), 1024), 0);
    // Block 125 is at 1 + 2 * 125 = 251, the last before the wrap. Block 126 would be at 253 and
    // gets 0, block 127 at 255 and gets 2.
    EXPECT_EQ(blockOf(full, 125), MaskAt(key, 251));
    EXPECT_EQ(blockOf(full, 126), MaskAt(key, 0));
    EXPECT_EQ(blockOf(full, 127), MaskAt(key, 2) ^ inv);
}

class FrameReader : public ::testing::Test {
protected:
    void SetUp() override { testsupport::MakeSocketPair(scanner, peer); }
    // Sends raw bytes past SendFrame, so that tests can write headers and partial frames it would
    // not produce.
    void Write(const std::vector<uint8_t>& bytes) {
        ASSERT_EQ(peer.Send(bytes.data(), bytes.size()), static_cast<long>(bytes.size()));
    }
    // Layout: magic in bytes 0 to 3, type in 4, byte 5 left zero, checksum from 6, length from 10.
    // The length is written as given, whether or not a payload follows.
    static std::vector<uint8_t> Header(uint8_t type, uint32_t length, const char* magic = "QVRx", uint32_t crc = 0) {
        std::vector<uint8_t> h(14);
        std::memcpy(h.data(), magic, 4);
        h[4] = type;
        WriteU32(h.data() + 6, crc);
        WriteU32(h.data() + 10, length);
        return h;
    }
    platform::TcpSocket scanner, peer;
    ClientFrame frame;
};

TEST_F(FrameReader, RejectsBadHeaders) {
    struct Case {
        const char* magic;
        uint32_t length;
        int expected;
    } cases[] = {
        {"QVRy", 0, FRAME_ERR_MAGIC}, {"qVRx", 0, FRAME_ERR_MAGIC}, {"XVRx", 4, FRAME_ERR_MAGIC},
        {"QVRx", 1025, FRAME_ERR_LENGTH}, {"QVRx", 0xFFFFFFFFu, FRAME_ERR_LENGTH},
    };
    for (const Case& c : cases) {
        // Only the 14 header bytes are sent. They must be used up although refused, or the next
        // case would start in the middle of the stream.
        Write(Header(89, c.length, c.magic));
        EXPECT_EQ(ReceiveFrame(scanner, frame), c.expected) << c.magic << " " << c.length;
    }
    // No payload was read after a refused header: the next frame is intact.
    std::vector<uint8_t> good = Header(7, 2);
    good.push_back(0xAB);
    good.push_back(0xCD);
    Write(good);
    ASSERT_EQ(ReceiveFrame(scanner, frame), 0);
    EXPECT_EQ(frame.type, 7);
    EXPECT_EQ(frame.length, 2u);
    EXPECT_EQ(frame.payload[1], 0xCD);
}

TEST_F(FrameReader, DeliversWhateverTheChecksum) {
    // The payload is the same both times, so the two checksums cannot both match it; the frame is
    // delivered anyway and the value passed on in frame.checksum.
    for (uint32_t crc : {0u, 0xDEADBEEFu}) {
        std::vector<uint8_t> f = Header(46, 4, "QVRx", crc);
        f.insert(f.end(), {1, 2, 3, 4});
        Write(f);
        ASSERT_EQ(ReceiveFrame(scanner, frame), 0);
        EXPECT_EQ(frame.checksum, crc);
        EXPECT_EQ(ReadU32(frame.payload), 0x04030201u);
    }
}

TEST_F(FrameReader, IncompleteInputEndsWithTheRightCode) {
    LinkTimeouts quick;
    quick.readMs = 150;
    std::vector<uint8_t> half = Header(89, 0);
    // Seven of the 14 header bytes, so the read starts well and then runs into the 150 ms limit.
    half.resize(7);
    Write(half);
    EXPECT_EQ(ReceiveFrame(scanner, frame, quick), FRAME_ERR_HEADER);  // silent after half a header

    // The seven bytes were taken from the stream by the failed read, so this header is read from
    // its start.
    Write(Header(89, 10));
    Write({1, 2, 3});
    EXPECT_EQ(ReceiveFrame(scanner, frame, quick), FRAME_ERR_PAYLOAD);

    uint8_t byte = 0;
    // The three payload bytes are gone as well; with nothing left and the peer still open, the
    // wait runs out. Once the peer closes, the code changes to READ_ERR_CLOSED.
    EXPECT_EQ(ReadExact(scanner, &byte, 1, quick), READ_ERR_TIMEOUT);
    peer.Close();
    EXPECT_EQ(ReadExact(scanner, &byte, 1, quick), READ_ERR_CLOSED);
}

TEST_F(FrameReader, ReadGivesUpSoonAfterTheRunningMarkIsCleared) {
    std::atomic<bool> running{true};
    LinkTimeouts t;
    t.running = &running;
    std::thread stopper([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        running = false;
    });
    // Nothing is ever sent, so only the cleared mark can end this early; it gives the same code as
    // a header that timed out.
    EXPECT_EQ(ReceiveFrame(scanner, frame, t), FRAME_ERR_HEADER);
    stopper.join();
}

TEST_F(FrameReader, SendFrameWritesHeaderAndChecksum) {
    // One byte over the longest payload, 1024.
    uint8_t big[1025] = {};
    EXPECT_EQ(SendFrame(scanner, 89, big, 1025, 1), FRAME_ERR_TOO_LONG);
    // No payload is allowed with a null pointer and length 0. The result counts all bytes sent,
    // here the header alone.
    EXPECT_EQ(SendFrame(scanner, 89, nullptr, 0, 1), 14);
    uint8_t got[14];
    ASSERT_EQ(ReadExact(peer, got, 14), 14);  // the refused frame sent nothing
    EXPECT_EQ(std::memcmp(got, "QVRx", 4), 0);
    EXPECT_EQ(got[4], 89);
    EXPECT_EQ(got[5], 1);
    EXPECT_EQ(ReadU32(got + 10), 0u);
    uint32_t crc = ReadU32(got + 6);
    // The checksum is computed with its own four bytes set to zero, so they are saved and cleared
    // before it is worked out again.
    std::memset(got + 6, 0, 4);
    EXPECT_EQ(crc, Crc32(got, 14));
}

TEST_F(FrameReader, SendGivesUpWhenThePeerNeverReads) {
    // A small buffer fills after few frames, so the sender soon has to wait for the peer.
    testsupport::SetSendBuffer(scanner, 4096);
    LinkTimeouts quick;
    quick.sendMs = 200;
    std::vector<uint8_t> chunk(1024, 1);
    long r = 0;
    // The count is a bound of about 10 MB, so the test ends with a failure and not a hang if
    // sending never gives up.
    for (int i = 0; i < 10000 && r >= 0; ++i) r = SendFrame(scanner, 47, chunk.data(), chunk.size(), 0, quick);
    EXPECT_EQ(r, SEND_ERR_WAIT);
}

}  // namespace
}  // namespace qvr
