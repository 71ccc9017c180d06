// The listener and sessions fixture of the client-link tests: a started
// link on a scaled clock and the client side of its handshake.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "clientlink/client_listener.h"
#include "link_fixture.h"
#include "support/loopback.h"

namespace qvr::test {

using namespace std::chrono_literals;

// Waits (polling) up to a generous bound for a condition; not a timing check.
template <class F>
bool Eventually(F f, std::chrono::milliseconds bound = 10s) {
    auto until = std::chrono::steady_clock::now() + bound;
    while (std::chrono::steady_clock::now() < until) {
        if (f()) return true;
        std::this_thread::sleep_for(5ms);
    }
    return f();
}

class Sessions : public ::testing::Test {
protected:
    explicit Sessions(double speed = 20) : clock(speed), fx(&clock) {}
    void SetUp() override {
        ClientLinkOptions o;
        o.port = 0;
        o.bindAddress = test::Ip(127, 0, 0, 1);
        o.acceptWaitMs = 20;
        o.checkPeerAddress = checkPeerAddress;
        link = std::make_unique<ClientLink>(o);
        ASSERT_EQ(link->StartClientLink(*fx.engine), 0);
        fx.engine->serverAddress = test::Ip(192, 168, 1, 2);
        fx.engine->serverPort = 12203;
    }
    void TearDown() override {
        fx.engine->running = false;
        EXPECT_TRUE(Eventually([&] { return fx.engine->clientWorkerCount == 0 && !fx.engine->listenerActive; }));
    }
    platform::TcpSocket Connect() {
        platform::TcpSocket s;
        EXPECT_EQ(s.Connect(platform::Endpoint{test::Ip(127, 0, 0, 1), link->Port()}, 2000), 0);
        return s;
    }
    // Connects from another loopback address (all of 127.0.0.0/8 is local),
    // to the fixture's link unless another port is given.
    platform::TcpSocket ConnectFrom(uint32_t from, uint16_t port = 0) {
        platform::TcpSocket s =
            testsupport::ConnectFrom(from, platform::Endpoint{test::Ip(127, 0, 0, 1), port ? port : link->Port()});
        EXPECT_TRUE(s.IsOpen());
        return s;
    }
    // Connects (from `from` unless 0), reads Hello and answers it. Returns the socket.
    platform::TcpSocket Hello(const std::string& name, uint32_t version = 172, uint32_t address = 0,
                              uint32_t from = 0) {
        platform::TcpSocket s = from ? ConnectFrom(from) : Connect();
        ClientFrame f;
        EXPECT_TRUE(test::ReceiveClientFrame(s, f));
        EXPECT_EQ(f.type, MSG_HELLO);
        EXPECT_EQ(ReadU32(f.payload + 8), 172u);
        EXPECT_EQ(ReadU32(f.payload + 16), 12203u);
        std::vector<uint8_t> reply(40, 0);
        WriteU32(reply.data(), version);
        std::memcpy(reply.data() + 4, name.data(), std::min<size_t>(name.size(), 31));
        std::memcpy(reply.data() + 36, &address, 4);
        test::SendClientFrame(s, 0, reply);
        return s;
    }
    // Completes an accepted handshake: Accepted and SessionKey.
    void ExpectAccepted(platform::TcpSocket& s) {
        ClientFrame f;
        ASSERT_TRUE(test::ReceiveClientFrame(s, f));
        ASSERT_EQ(f.type, MSG_ACCEPTED);
        EXPECT_EQ(f.payload[0], 10);
        ASSERT_TRUE(test::ReceiveClientFrame(s, f));
        ASSERT_EQ(f.type, MSG_SESSION_KEY);
        ASSERT_EQ(f.length, 260u);
        SessionKey key;
        std::memcpy(key.data(), f.payload + 4, 256);
        cipher.SetKey(key);
    }
    // Answers the next ReportRequest with an idle report; returns the types seen before it.
    std::vector<uint8_t> AnswerIdle(platform::TcpSocket& s) {
        std::vector<uint8_t> seen;
        ClientFrame f;
        while (test::ReceiveClientFrame(s, f)) {
            seen.push_back(f.type);
            if (f.type == MSG_REPORT_REQUEST) {
                std::vector<uint8_t> idle(8, 0);
                WriteU32(idle.data(), IDLE_REPORT_CODE);
                (void)Decipher(cipher, idle.data(), idle.size());
                test::SendClientFrame(s, 0, idle);
                break;
            }
        }
        return seen;
    }
    static bool ClosedWithoutBytes(platform::TcpSocket& s) {
        uint8_t b;
        return ReadExact(s, &b, 1) == READ_ERR_CLOSED;
    }

    ScaledClock clock;
    test::LinkFixture fx;
    std::unique_ptr<ClientLink> link;
    SessionCipher cipher;
    bool checkPeerAddress = true;  // CLIENTADDRESSCHECK
};

// CLIENTADDRESSCHECK=0, for a server behind NAT: a client that is not
// listed under its own address may name the address it plays under.
class NatSessions : public Sessions {
protected:
    NatSessions() { checkPeerAddress = false; }
};

}  // namespace qvr::test
