// RconChannel against a plain UDP socket on 127.0.0.1 standing in for the game
// server. The channel runs on a faster clock so its fixed waits stay short.
#include "engine/rcon_channel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "engine_test_helpers.h"

namespace qvr {
namespace {

using platform::UdpSocket;

using engine_test::Answer;
using engine_test::FakeServer;
using engine_test::LONG_REPLY_HEADER;
using engine_test::Loopback;
using engine_test::SHORT_REPLY_HEADER;

class RconChannelTest : public ::testing::Test {
protected:
    RconChannelTest() : clock(10), server(clock), channel(&clock) {
        EXPECT_EQ(channel.SetTarget(Loopback(), server.Port(), "secret"), 0);
        EXPECT_EQ(client.Open(), 0);
    }
    // Nothing reached the server within a moment.
    bool NothingSent() {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        return server.Requests().empty();
    }

    ScaledClock clock;
    FakeServer server;
    RconChannel channel;
    UdpSocket client;
};

TEST_F(RconChannelTest, CommandGoesOutAsConsoleLineAndReplyComesBackInBothForms) {
    struct Case {
        std::string reply;
        int length;
        size_t textAt;
        const char* text;
    };
    const Case cases[] = {
        {LONG_REPLY_HEADER + "bad rconpassword.\n", 29, RconChannel::LONG_FORM_TEXT_OFFSET, "bad rconpassword."},
        {SHORT_REPLY_HEADER + "map: dm/mohdm1\n", 25, RconChannel::SHORT_FORM_TEXT_OFFSET, "map: dm/mohdm1"},
        {LONG_REPLY_HEADER, 11, RconChannel::LONG_FORM_TEXT_OFFSET - 1, ""},  // empty text: the header's line feed goes
    };
    for (const Case& c : cases) {
        server.SetHandler(Answer({c.reply}));
        char buf[200] = "status";
        EXPECT_EQ(channel.SendCommand(client, buf, sizeof buf), c.length);
        EXPECT_STREQ(buf + c.textAt, c.text);
    }
    auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0].raw, std::string("\xFF\xFF\xFF\xFF\x02RCON \"secret\" status\0", 26));
}

TEST_F(RconChannelTest, SilentServerGetsTenDatagramsEachFollowedByThreeReads) {
    ScaledClock fast(40);
    RconChannel quick(&fast);
    ASSERT_EQ(quick.SetTarget(Loopback(), server.Port(), "secret"), 0);
    char buf[100] = "status";
    uint64_t start = fast.NowMs();
    EXPECT_EQ(quick.SendCommand(client, buf, sizeof buf), -1);
    // 10 x (3 reads of at least 200 ms + 2 pauses of 50 ms).
    EXPECT_GE(fast.NowMs() - start, 10u * (3 * 200 + 2 * 50));
    EXPECT_EQ(server.Requests().size(), 10u);
    // The failed command leaves no trace of the password in the caller's buffer.
    EXPECT_EQ(std::string(buf, sizeof buf).find("secret"), std::string::npos);
    EXPECT_STREQ(buf, "");

    char query[100] = "getstatus";
    EXPECT_EQ(quick.Exchange(client, query, sizeof query), -1);
    EXPECT_STREQ(query, "getstatus");
    EXPECT_EQ(server.Requests().size(), 20u);
}

TEST_F(RconChannelTest, StrangerIsIgnoredAndDoesNotRedirect) {
    UdpSocket stranger;
    ASSERT_EQ(stranger.Bind(Loopback(), 0), 0);
    // The stranger speaks first, as soon as the client has a port.
    char buf[200] = "status";
    std::thread t([&] {
        while (server.Requests().empty()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        std::string stray = LONG_REPLY_HEADER + "stray\n";
        stranger.SendTo(stray.data(), stray.size(), server.Requests()[0].from);
    });
    // The server answers late enough for the stranger to come first.
    server.SetHandler([](const std::string&) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return std::vector<std::string>{LONG_REPLY_HEADER + "real\n"};
    });
    EXPECT_EQ(channel.SendCommand(client, buf, sizeof buf), 16);
    t.join();
    EXPECT_STREQ(buf + 11, "real");
    char again[200] = "status";
    EXPECT_EQ(channel.SendCommand(client, again, sizeof again), 16);
    EXPECT_EQ(server.Requests().size(), 2u);
}

TEST_F(RconChannelTest, LateReplyToEarlierRequestIsNotTakenForTheNext) {
    ScaledClock fast(40);
    RconChannel quick(&fast);
    ASSERT_EQ(quick.SetTarget(Loopback(), server.Port(), "secret"), 0);
    char first[100] = "say one";
    EXPECT_EQ(quick.SendCommand(client, first, sizeof first), -1);
    ASSERT_FALSE(server.Requests().empty());
    // The server's answer to "say one" arrives only now, before the next command.
    server.SendFromServer(LONG_REPLY_HEADER + "console: one\n", server.Requests()[0].from);
    server.SetHandler([](const std::string& line) {
        return std::vector<std::string>{LONG_REPLY_HEADER +
                                        (line.find("status") != std::string::npos ? "status reply\n" : "?\n")};
    });
    char second[100] = "status";
    EXPECT_GE(quick.SendCommand(client, second, sizeof second), 0);
    EXPECT_STREQ(second + 11, "status reply");
}

// A server that stalled while the channel resent answers every copy at once.
// One datagram is one reply: the copies are neither joined into one text nor
// taken for the reply of the next command.
TEST_F(RconChannelTest, OneDatagramIsOneReplyWhenAStalledServerAnswersEveryResend) {
    server.SetHandler(engine_test::StallThenBurst("Starting Up", LONG_REPLY_HEADER + "Bad rconpassword.\n", 3));
    char buf[4000] = "Say  **QVR Server 2.82 - Starting Up..";
    EXPECT_EQ(channel.SendCommand(client, buf, sizeof buf), 29);
    EXPECT_STREQ(buf + RconChannel::LONG_FORM_TEXT_OFFSET, "Bad rconpassword.");
    EXPECT_EQ(server.Requests().size(), 3u);

    server.SetHandler(Answer({LONG_REPLY_HEADER + "map: dm/mohdm1\n"}));
    char next[200] = "status";
    EXPECT_EQ(channel.SendCommand(client, next, sizeof next), 26);
    EXPECT_STREQ(next + RconChannel::LONG_FORM_TEXT_OFFSET, "map: dm/mohdm1");

    // Output split over two datagrams: the first is the reply.
    std::string part1(8000, 'a'), part2(3000, 'b');
    server.SetHandler(Answer({LONG_REPLY_HEADER + part1, LONG_REPLY_HEADER + part2 + "\n"}));
    std::vector<char> big(20000);
    std::strcpy(big.data(), "cvarlist");
    EXPECT_EQ(channel.SendCommand(client, big.data(), big.size()), static_cast<int>(11 + 8000));
    EXPECT_EQ(std::strlen(big.data() + 11), 7999u);
    EXPECT_EQ(std::string(big.data() + 11).find('b'), std::string::npos);
}

TEST_F(RconChannelTest, LineThatDoesNotFitIsRefusedAndNothingSent) {
    server.SetHandler(Answer({LONG_REPLY_HEADER + "ok\n"}));
    // "RCON \"secret\" " is 14 bytes.
    std::vector<char> big(4000, 'x');
    big[2000 - 14] = '\0';  // composed line of 2000 bytes: no room for the terminator in 2000
    EXPECT_EQ(channel.SendCommand(client, big.data(), big.size()), -1);
    char tight[20] = "status";  // composed line of 20 bytes does not fit the caller's 20
    EXPECT_EQ(channel.SendCommand(client, tight, sizeof tight), -1);
    EXPECT_EQ(channel.Say(std::string(2000 - 14 - 4, 'y')), -1);  // no room left for the terminator
    EXPECT_EQ(channel.KickSlot(64), -1);
    EXPECT_TRUE(NothingSent());

    // The longest say that fits the 2000-byte say buffer goes out whole.
    EXPECT_EQ(channel.Say(std::string(2000 - 14 - 4 - 1, 'y')), 14);
    auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].raw, std::string("\xFF\xFF\xFF\xFF\x02RCON \"secret\" say ", 23) +
                                   std::string(1981, 'y') + std::string(1, '\0'));
}

TEST_F(RconChannelTest, KickSlotSendsClientkickOnItsOwnSocket) {
    server.SetHandler(Answer({LONG_REPLY_HEADER + "Client 5 is not active\n"}));
    EXPECT_EQ(channel.KickSlot(5), 34);
    auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].raw.substr(5), std::string("RCON \"secret\" clientkick 5\0", 27));
}

TEST_F(RconChannelTest, ExchangesAreSpacedEvenFromTwoThreadsAtOnce) {
    server.SetHandler(Answer({LONG_REPLY_HEADER + "ok\n"}));
    channel.SetSpacing(100);
    EXPECT_EQ(channel.Spacing(), 600);
    std::atomic<int> go{0};
    auto worker = [&] {
        UdpSocket s;
        ASSERT_EQ(s.Open(), 0);
        ++go;
        while (go.load() < 2) std::this_thread::yield();
        char buf[100] = "status";
        EXPECT_EQ(channel.SendCommand(s, buf, sizeof buf), 14);
    };
    std::thread a(worker), b(worker);
    a.join();
    b.join();
    char buf[100] = "status";
    EXPECT_EQ(channel.Exchange(client, buf, sizeof buf), 14);
    auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 3u);
    for (size_t i = 1; i < requests.size(); ++i) {
        // The clock's steps are 10 ms at this speed.
        EXPECT_GE(requests[i].at + 10, requests[i - 1].answeredAt + 600) << i;
    }
}

TEST(RconChannelTarget, RefusesBadPortAndExchangesNothingWithoutTarget) {
    RconChannel channel;
    EXPECT_EQ(channel.SetTarget(Loopback(), 0, "pw"), -1);
    EXPECT_EQ(channel.SetTarget(Loopback(), 65536, "pw"), -1);
    UdpSocket s;
    ASSERT_EQ(s.Open(), 0);
    char buf[50] = "status";
    EXPECT_EQ(channel.SendDatagram(s, "status"), -1);
    EXPECT_EQ(channel.SendCommand(s, buf, sizeof buf), -1);
}

}  // namespace
}  // namespace qvr
