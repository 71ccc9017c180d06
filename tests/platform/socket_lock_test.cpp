// Socket owners and named locks.
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <atomic>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "platform/named_lock.h"
#include "platform/socket.h"

namespace qvr::platform {
namespace {

// Runs address parsing, the UDP and TCP socket owners and the named lock for real, with the
// traffic kept on the loopback interface. Servers bind port 0 so that the system picks a free
// port, and LocalPort() then gives the client its target. Addresses are compared in network byte
// order, hence the htonl here.
uint32_t Loopback() { return htonl(INADDR_LOOPBACK); }

TEST(Address, ParsesAndPrintsDottedText) {
    uint32_t a = 0;
    ASSERT_TRUE(ParseAddress("10.1.2.3", &a));
    EXPECT_EQ(AddressText(a), "10.1.2.3");
    for (const char* bad : {"", "1.2.3", "1.2.3.256", "a.b.c.d", "1.2.3.4 ", "1.2.3.4.5"})
        EXPECT_FALSE(ParseAddress(bad, &a)) << bad;
    ASSERT_TRUE(ResolveHost("127.0.0.1", &a));
    EXPECT_EQ(a, Loopback());
    ASSERT_TRUE(ResolveHost("localhost", &a));
    EXPECT_EQ(a, Loopback());
}

// Dotted text is taken exactly as inet_pton(AF_INET) takes it, up to the
// first zero byte: short texts of digits, dots and a few other bytes.
TEST(Address, TakesWhatInetPtonTakes) {
    std::mt19937 rng(3);
    // The literal ends in a written zero byte, and sizeof minus 1 leaves out only the implicit
    // terminator, so zero bytes are drawn too. Dots, 2 and 5 stand in it more than once and come
    // up more often.
    static const char alphabet[] = "0123456789..2.5 a\0";
    int taken = 0;
    for (int round = 0; round < 200000; ++round) {
        std::string text(rng() % 20, ' ');
        for (char& c : text) c = alphabet[rng() % (sizeof alphabet - 1)];
        // Random characters seldom form an address, so every third round builds four numbers from
        // 0 to 299 instead, some of them over 255; about a quarter of these get one more byte at
        // the end.
        if (round % 3 == 0) text = std::to_string(rng() % 300) + "." + std::to_string(rng() % 300) + "." +
                                   std::to_string(rng() % 300) + "." + std::to_string(rng() % 300) +
                                   (rng() % 4 == 0 ? std::string(1, alphabet[rng() % (sizeof alphabet - 1)]) : "");
        in_addr want{};
        const bool wanted = text.size() < 32 && ::inet_pton(AF_INET, std::string(text.c_str()).c_str(), &want) == 1;
        uint32_t got = 0;
        ASSERT_EQ(ParseAddress(text, &got), wanted) << text;
        if (wanted) {
            ASSERT_EQ(got, want.s_addr) << text;
        }
        taken += wanted;
    }
    // Without enough accepted texts, the two parsers could agree merely by refusing nearly
    // everything.
    EXPECT_GT(taken, 10000);
}

TEST(UdpSocket, SendsReceivesAndDiscardsQueuedDatagrams) {
    UdpSocket server, client;
    ASSERT_EQ(server.Bind(Loopback(), 0), 0);
    ASSERT_EQ(client.Open(), 0);
    Endpoint to{Loopback(), server.LocalPort()};
    ASSERT_GT(to.port, 0);
    ASSERT_EQ(client.SendTo("one", 3, to), 3);
    ASSERT_EQ(client.SendTo("two", 3, to), 3);
    ASSERT_EQ(server.WaitReadable(1000), WaitResult::Ready);
    char buf[16];
    Endpoint from;
    ASSERT_EQ(server.ReceiveFrom(buf, sizeof buf, &from), 3);
    EXPECT_EQ(std::string(buf, 3), "one");
    EXPECT_EQ(from.address, Loopback());
    // "one" has been read, so "two" alone is still queued and counted.
    EXPECT_EQ(server.DiscardPending(), 1);
    // The queue is empty now; a blocking receive would hang the test here.
    ASSERT_EQ(server.SetNonBlocking(true), 0);
    EXPECT_LT(server.ReceiveFrom(buf, sizeof buf, nullptr), 0);
}

TEST(TcpSocket, ConnectsAcceptsAndClosesOnScopeExit) {
    TcpListener listener;
    ASSERT_EQ(listener.Listen(Loopback(), 0), 0);
    {
        TcpSocket client;
        // The connection completes in the listener's backlog before Accept is called, so one
        // thread can play both sides.
        ASSERT_EQ(client.Connect(Endpoint{Loopback(), listener.LocalPort()}, 1000), 0);
        ASSERT_EQ(client.SetNoDelay(true), 0);
        Endpoint peer;
        TcpSocket accepted = listener.Accept(&peer);
        ASSERT_TRUE(accepted.IsOpen());
        EXPECT_EQ(peer.address, Loopback());
        ASSERT_EQ(client.Send("hi", 2), 2);
        char buf[4];
        ASSERT_EQ(accepted.Receive(buf, sizeof buf), 2);
    }
    // A closed port refuses the connection quickly.
    TcpSocket none;
    TcpListener gone;
    ASSERT_EQ(gone.Listen(Loopback(), 0), 0);
    // The port has to be read before Close, while the listener still holds it.
    uint16_t port = gone.LocalPort();
    gone.Close();
    EXPECT_EQ(none.Connect(Endpoint{Loopback(), port}, 1000), -1);
    EXPECT_FALSE(none.IsOpen());
}

TEST(NamedLock, OneLockPerNameSharedByAllHolders) {
    EXPECT_EQ(&NamedLock("BannedDBSema"), &NamedLock("BannedDBSema"));
    EXPECT_NE(&NamedLock("BannedDBSema"), &NamedLock("RotSema"));
    std::atomic<int> inside{0}, worst{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&] {
            for (int k = 0; k < 200; ++k) {
                std::lock_guard<std::timed_mutex> g(NamedLock("TestSema"));
                int now = ++inside;
                // The lock also covers this compare and store, which are two separate steps. With
                // one holder at a time ++inside gives 1; a second holder would make it 2.
                if (now > worst) worst = now;
                --inside;
            }
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(worst.load(), 1);
}

}  // namespace
}  // namespace qvr::platform
