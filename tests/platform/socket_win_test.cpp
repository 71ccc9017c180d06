// What the Winsock half of the socket owners does differently from plain
// Winsock so that callers see the same sockets as on Linux. Wine reports no
// ICMP errors on UDP and keeps Linux's meaning of SO_REUSEADDR, so the first
// two show only on Windows itself; the third shows under wine too.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "platform/socket.h"

namespace qvr::platform {
namespace {

uint32_t Loopback() {
    uint32_t a = 0;
    EXPECT_TRUE(ParseAddress("127.0.0.1", &a));
    return a;
}

// A port nothing listens on: bound once, then given up.
uint16_t ClosedUdpPort() {
    UdpSocket s;
    EXPECT_EQ(s.Bind(Loopback(), 0), 0);
    return s.LocalPort();
}

TEST(WinsockUdp, KeepsReceivingAfterSendingToAClosedPort) {
    UdpSocket scanner, server;
    ASSERT_EQ(scanner.Bind(Loopback(), 0), 0);
    ASSERT_EQ(server.Bind(Loopback(), 0), 0);
    // The game server was down for a moment: the answer to this datagram is
    // an ICMP "port unreachable".
    ASSERT_EQ(scanner.SendTo("ping", 4, Endpoint{Loopback(), ClosedUdpPort()}), 4);
    ASSERT_EQ(server.SendTo("pong", 4, Endpoint{Loopback(), scanner.LocalPort()}), 4);
    ASSERT_EQ(scanner.WaitReadable(2000), WaitResult::Ready);
    char buf[8];
    ASSERT_EQ(scanner.ReceiveFrom(buf, sizeof buf, nullptr), 4);
    EXPECT_EQ(std::string(buf, 4), "pong");
}

TEST(WinsockTcp, SecondListenerOnTheSamePortIsRefused) {
    TcpListener first, second;
    ASSERT_EQ(first.Listen(Loopback(), 0), 0);
    EXPECT_EQ(second.Listen(Loopback(), first.LocalPort()), -1);
    EXPECT_FALSE(second.IsOpen());
}

TEST(WinsockTcp, AcceptedSocketBlocksLikeOnLinux) {
    TcpListener listener;
    ASSERT_EQ(listener.Listen(Loopback(), 0), 0);
    ASSERT_EQ(listener.SetNonBlocking(true), 0);
    TcpSocket client;
    ASSERT_EQ(client.Connect(Endpoint{Loopback(), listener.LocalPort()}, 2000), 0);
    ASSERT_EQ(listener.WaitReadable(2000), WaitResult::Ready);
    TcpSocket accepted = listener.Accept(nullptr);
    ASSERT_TRUE(accepted.IsOpen());
    // A blocking receive waits for the byte sent after it has started; a
    // socket left non-blocking would fail at once.
    ASSERT_EQ(accepted.WaitReadable(0), WaitResult::TimedOut);
    std::thread later([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        client.Send("x", 1);
    });
    char c = 0;
    EXPECT_EQ(accepted.Receive(&c, 1), 1);
    later.join();
}

}  // namespace
}  // namespace qvr::platform
