// Client-link frames are the same on every system: the checked-in
// conversation (written by the frame sender on Linux) reads as its frames,
// the client's enciphered parts decipher to what the client meant, and the
// same frames sent here give it again byte for byte.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "clientlink/cipher.h"
#include "clientlink/client_frame.h"
#include "link_fixture.h"
#include "stores/crc32.h"
#include "support/loopback.h"

namespace qvr {
namespace {

const std::string FIXTURE = std::string(QVR_SOURCE_DIR) + "/tests/data/client_frames.bin";

struct Frame {
    uint8_t type;
    uint8_t flag;
    std::vector<uint8_t> payload;
    bool enciphered;  // sent enciphered by the client; `payload` is the clear text
};

SessionKey Key() {
    SessionKey key;
    for (size_t i = 0; i < key.size(); ++i) key[i] = static_cast<uint8_t>(i * 7 + 3);
    return key;
}

std::vector<uint8_t> Words(std::initializer_list<uint32_t> words) {
    std::vector<uint8_t> out(words.size() * 4);
    size_t at = 0;
    for (uint32_t w : words) WriteU32(out.data() + 4 * at++, w);
    return out;
}

// One session: the scanner's greeting, the client's reply, acceptance and
// the key, a report request answered by an idle and a file report, an
// invalid-file list, a screenshot and a kill.
std::vector<Frame> Conversation() {
    const uint32_t server = test::Ip(192, 168, 1, 2), client = test::Ip(127, 0, 0, 1);
    std::vector<uint8_t> hello = Words({1, 0, CLIENT_VERSION, server, 12203});
    hello.resize(HELLO_SIZE, 0);
    std::vector<uint8_t> reply(HELLO_REPLY_SIZE, 0);
    WriteU32(reply.data(), CLIENT_VERSION);
    std::memcpy(reply.data() + HELLO_REPLY_NAME_OFFSET, "^2Sam", 5);
    std::memcpy(reply.data() + HELLO_REPLY_ADDRESS_OFFSET, &client, 4);
    std::vector<uint8_t> key(4, 0);
    for (uint8_t b : Key()) key.push_back(b);
    std::vector<uint8_t> files = test::MakeFileReport({{"main/pak0.pk3", 0x11, 7}, {"main/zz.pk3", 0xEE, 0xFFFFFFFFu}});
    files.resize((files.size() + 7) / 8 * 8, 0);
    std::vector<uint8_t> invalid = {1, 0, 0, 0, INVALID_LIST_RESULT_CODE, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0};
    std::vector<uint8_t> picture(32);
    for (size_t i = 0; i < picture.size(); ++i) picture[i] = static_cast<uint8_t>(0xF0 ^ i);
    return {
        {MSG_HELLO, 0, hello, false},
        {0, 0, reply, false},
        {MSG_ACCEPTED, 0, {ACCEPTED_CODE, 1, 127, 0}, false},
        {MSG_SESSION_KEY, 0, key, false},
        {MSG_REPORT_REQUEST, FLAG_REQUEST, {}, false},
        {0, 0, Words({IDLE_REPORT_CODE, 0}), true},
        {MSG_REPORT_REQUEST, FLAG_REQUEST, {}, false},
        {0, 0, files, true},
        {MSG_INVALID_FILE_LIST, 0, invalid, false},
        {MSG_SCREENSHOT_REQUEST, FLAG_REQUEST, {}, false},
        {MSG_SCREENSHOT_HEADER, 0, Words({static_cast<uint32_t>(picture.size())}), false},
        {MSG_SCREENSHOT_DATA, 0, picture, true},
        {MSG_VERDICT_NOT_CLEAN, 0, {}, false},
        {MSG_KILL_PLAYER, FLAG_REQUEST, {}, false},
    };
}

TEST(ClientFrameFixture, ReadsAsItsFramesAndTheSameFramesSendToTheSameBytes) {
    const std::vector<uint8_t> fixture = test::ReadFileBytes(FIXTURE);
    ASSERT_FALSE(fixture.empty()) << FIXTURE;
    const std::vector<Frame> frames = Conversation();

    // Sent here, each side's frames with a fresh cipher for the session.
    platform::TcpSocket sender, receiver;
    testsupport::MakeSocketPair(sender, receiver);
    SessionCipher cipher(Key());
    for (const Frame& f : frames) {
        std::vector<uint8_t> wire = f.payload;
        if (f.enciphered) {
            ASSERT_EQ(Decipher(cipher, wire.data(), wire.size()), 0);
        }
        ASSERT_EQ(SendFrame(sender, f.type, wire.data(), wire.size(), f.flag),
                  static_cast<long>(FRAME_HEADER_SIZE + wire.size()));
    }
    std::vector<uint8_t> sent(fixture.size());
    ASSERT_EQ(ReadExact(receiver, sent.data(), sent.size()), static_cast<long>(sent.size()));
    EXPECT_EQ(sent, fixture);
    LinkTimeouts quick;
    quick.readMs = 100;
    uint8_t more = 0;
    EXPECT_EQ(ReadExact(receiver, &more, 1, quick), READ_ERR_TIMEOUT) << "more sent than the fixture holds";

    // Read here: the checked-in bytes.
    platform::TcpSocket writer, reader;
    testsupport::MakeSocketPair(writer, reader);
    ASSERT_EQ(SendRaw(writer, fixture.data(), fixture.size()), static_cast<long>(fixture.size()));
    SessionCipher clientCipher(Key());
    for (size_t i = 0; i < frames.size(); ++i) {
        ClientFrame got;
        ASSERT_EQ(ReceiveFrame(reader, got), 0) << i;
        EXPECT_EQ(got.type, frames[i].type) << i;
        EXPECT_EQ(got.flag, frames[i].flag) << i;
        std::vector<uint8_t> whole(FRAME_HEADER_SIZE + got.length);
        ASSERT_EQ(BuildFrame(whole.data(), got.type, got.payload, got.length, got.flag),
                  static_cast<int>(whole.size()));
        EXPECT_EQ(got.checksum, ReadU32(whole.data() + FRAME_CHECKSUM_OFFSET)) << i;
        std::vector<uint8_t> payload(got.payload, got.payload + got.length);
        if (frames[i].enciphered) {
            EXPECT_NE(payload, frames[i].payload) << i;
            ASSERT_EQ(Decipher(clientCipher, payload.data(), payload.size()), 0);
        }
        EXPECT_EQ(payload, frames[i].payload) << i;
    }
    EXPECT_EQ(ReadU32(frames[5].payload.data()), IDLE_REPORT_CODE);
}

}  // namespace
}  // namespace qvr
