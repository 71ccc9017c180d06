// The listener and sessions against an in-process client: handshake rules,
// the cycle's identity check and requests, the handshake cap and time limit.
#include <gtest/gtest.h>


#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "clientlink/client_listener.h"
#include "sessions_fixture.h"

namespace qvr {
namespace {

using namespace std::chrono_literals;
using test::Eventually;
using test::NatSessions;
using test::Sessions;

TEST_F(Sessions, OtherVersionsAreLoggedAndClosedWithoutRefusal) {
    fx.AddPlayer(0, "Sam", test::Ip(127, 0, 0, 1), 1);
    platform::TcpSocket older = Hello("Sam", 171);
    EXPECT_TRUE(ClosedWithoutBytes(older));
    platform::TcpSocket newer = Hello("Sam", 173);
    EXPECT_TRUE(ClosedWithoutBytes(newer));
    EXPECT_TRUE(fx.LogHas("Sam has a older version of the client\nUser must download new client"));
    EXPECT_TRUE(fx.LogHas("Sam has a new version of the client\nPlease update the scanner!"));
    EXPECT_FALSE(fx.Player(0).clientLinked);
}

TEST_F(NatSessions, MatchingUsesThePeerWhenListedElseTheReplysAddress) {
    // Not listed from 127.0.0.1: the reply's own address decides.
    fx.AddPlayer(2, "Far", test::Ip(10, 1, 1, 1), 5);
    platform::TcpSocket far = Hello("Far", 172, test::Ip(10, 1, 1, 1));
    ExpectAccepted(far);
    EXPECT_TRUE(Eventually([&] { return fx.Player(2).clientLinked; }));
    EXPECT_TRUE(fx.LogHas("Far (127.0.0.1) Connecting.."));

    // Listed from 127.0.0.1 under another name: refused with one byte 40.
    fx.AddPlayer(0, "Sam", test::Ip(127, 0, 0, 1), 1);
    platform::TcpSocket wrong = Hello("Bob", 172, test::Ip(127, 0, 0, 1));
    uint8_t b = 0;
    ASSERT_EQ(ReadExact(wrong, &b, 1), 1);
    EXPECT_EQ(b, REFUSAL_BYTE);
    EXPECT_TRUE(ClosedWithoutBytes(wrong));

    // Names match byte for byte.
    platform::TcpSocket lower = Hello("sam");
    ASSERT_EQ(ReadExact(lower, &b, 1), 1);
    EXPECT_EQ(b, REFUSAL_BYTE);
}

// What a client says goes into the log with its control bytes shown as '?':
// one entry stays one line, and nobody's name starts a forged entry.
TEST_F(Sessions, AHellosNameReachesTheLogOnOneLine) {
    struct Case {
        std::string name;
        uint32_t version;
        std::string entry;
    };
    const Case cases[] = {
        {"S\n31-12-2026 09:00:00 Fake", 171,
         "S?31-12-2026 09:00:00 Fake has a older version of the client\nUser must download new client"},
        {"Sam\r\x1b[2J\x7f", 173, "Sam??[2J? has a new version of the client\nPlease update the scanner!"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.entry);
        platform::TcpSocket s = Hello(c.name, c.version);
        EXPECT_TRUE(ClosedWithoutBytes(s));
        EXPECT_TRUE(fx.LogHas(c.entry)) << fx.LogText();
    }
    EXPECT_FALSE(fx.LogHas("\n31-12-2026"));
    EXPECT_FALSE(fx.LogHas("\x1b"));
}

// A client must connect from the address its player is listed under: one
// that claims another player's address is refused and that player's slot,
// and the session that holds it, are left alone.
TEST_F(Sessions, AClientMustComeFromItsPlayersListedAddress) {
    const uint32_t victim = test::Ip(10, 0, 0, 3);
    fx.AddPlayer(3, "Victim", victim, 9);
    fx.AddPlayer(5, "Sam", test::Ip(127, 0, 0, 2), 7);
    struct Case {
        const char* what;
        std::string name;
        uint32_t claimed;
        uint32_t from;
        bool accepted;
    };
    const Case cases[] = {
        {"claims a player listed elsewhere", "Victim", victim, test::Ip(127, 0, 0, 3), false},
        {"claims a listed player's address from an unlisted one", "Sam", test::Ip(127, 0, 0, 2),
         test::Ip(127, 0, 0, 4), false},
        {"comes from its player's address", "Sam", victim, test::Ip(127, 0, 0, 2), true},
    };
    std::vector<platform::TcpSocket> accepted;  // held open: a closed one ends its session
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        platform::TcpSocket s = Hello(c.name, 172, c.claimed, c.from);
        if (c.accepted) {
            ExpectAccepted(s);
            accepted.push_back(std::move(s));
            continue;
        }
        uint8_t b = 0;
        ASSERT_EQ(ReadExact(s, &b, 1), 1);
        EXPECT_EQ(b, REFUSAL_BYTE);
        EXPECT_TRUE(ClosedWithoutBytes(s));
    }
    EXPECT_TRUE(Eventually([&] { return fx.Player(5).clientLinked; }));
    PlayerRecord r = fx.Player(3);
    EXPECT_TRUE(r.seen);
    EXPECT_FALSE(r.clientLinked);
    EXPECT_EQ(r.address, victim);
    EXPECT_FALSE(fx.LogHas("Victim (127.0.0.3) Connecting.."));
}

// One live session per player slot: a new connection of the player takes
// the slot and the older one is closed; the older one's end leaves the slot
// to the newer.
TEST_F(Sessions, ANewSessionOnTheSlotReplacesTheOlder) {
    fx.AddPlayer(1, "Sam", test::Ip(127, 0, 0, 1), 7);
    platform::TcpSocket older = Hello("Sam");
    ExpectAccepted(older);
    AnswerIdle(older);
    platform::TcpSocket newer = Hello("Sam");
    ExpectAccepted(newer);
    EXPECT_TRUE(Eventually([&] { return fx.LogCount("Sam closed client connection") == 1; }));
    ClientFrame f;
    while (test::ReceiveClientFrame(older, f, 5000)) {
    }
    EXPECT_TRUE(ClosedWithoutBytes(older));
    EXPECT_EQ(AnswerIdle(newer).back(), MSG_REPORT_REQUEST);
    EXPECT_EQ(AnswerIdle(newer).back(), MSG_REPORT_REQUEST);
    PlayerRecord r = fx.Player(1);
    EXPECT_TRUE(r.seen);
    EXPECT_TRUE(r.inUse);
    EXPECT_TRUE(r.clientLinked);
    EXPECT_EQ(r.address, test::Ip(127, 0, 0, 1));
    EXPECT_EQ(fx.engine->clientWorkerCount.load(), 1);
}

TEST_F(Sessions, ShortOrUnterminatedRepliesAreHandled) {
    fx.AddPlayer(0, std::string(31, 'N'), test::Ip(127, 0, 0, 1), 1);
    platform::TcpSocket s = Connect();
    ClientFrame f;
    ASSERT_TRUE(test::ReceiveClientFrame(s, f));
    test::SendClientFrame(s, 0, std::vector<uint8_t>(39, 1));
    EXPECT_TRUE(ClosedWithoutBytes(s));

    // A name filling all 32 bytes without a zero byte is cut to the field.
    platform::TcpSocket t = Connect();
    ASSERT_TRUE(test::ReceiveClientFrame(t, f));
    std::vector<uint8_t> reply(40, 'N');
    WriteU32(reply.data(), 172);
    test::SendClientFrame(t, 0, reply);
    uint8_t b = 0;
    ASSERT_EQ(ReadExact(t, &b, 1), 1);
    EXPECT_EQ(b, REFUSAL_BYTE);  // 32 N's do not equal the 31-character name
}

TEST_F(Sessions, FollowsOneRenameAndEndsAtTheSecond) {
    fx.AddPlayer(4, "Sam", test::Ip(127, 0, 0, 1), 7);
    platform::TcpSocket s = Hello("Sam");
    ExpectAccepted(s);
    AnswerIdle(s);
    {
        PlayerTableLease table = fx.engine->LeaseTable();
        table[4].name = "Samuel";
        table[4].killRequested = true;
    }
    std::vector<uint8_t> seen = AnswerIdle(s);
    EXPECT_EQ(seen.front(), MSG_KILL_PLAYER);
    EXPECT_TRUE(fx.LogHas("**Samuel Was killed by the Server**"));
    EXPECT_EQ(fx.Player(4).recordedName.str(), "Samuel");
    {
        fx.engine->LeaseTable()[4].name = "Third";
    }
    EXPECT_TRUE(Eventually([&] { return fx.LogHas("Samuel closed client connection"); }));
    EXPECT_TRUE(fx.LogHas("Samuel Disconnected"));
    PlayerRecord r = fx.Player(4);
    EXPECT_FALSE(r.seen);
    EXPECT_FALSE(r.clientLinked);
    EXPECT_EQ(r.address, 0u);
}

TEST_F(Sessions, APlayerWhoLeavesEndsTheSession) {
    fx.AddPlayer(1, "Sam", test::Ip(127, 0, 0, 1), 7);
    platform::TcpSocket s = Hello("Sam");
    ExpectAccepted(s);
    AnswerIdle(s);
    {
        fx.engine->LeaseTable()[1].seen = false;
    }
    EXPECT_TRUE(Eventually([&] { return fx.LogHas("Sam closed client connection"); }));
    EXPECT_TRUE(fx.LogHas("Sam Disconnected"));
    EXPECT_TRUE(ClosedWithoutBytes(s));
    PlayerRecord r = fx.Player(1);
    EXPECT_FALSE(r.inUse);
    EXPECT_FALSE(r.clientLinked);
}

// A new connection of the same player from the same address (another port)
// gets a fresh record from the status poll; the old session, whose checks are
// done, must not carry on over it.
TEST_F(Sessions, ANewConnectionOfThePlayerEndsTheOldSession) {
    fx.AddPlayer(1, "Sam", test::Ip(127, 0, 0, 1), 7);
    platform::TcpSocket s = Hello("Sam");
    ExpectAccepted(s);
    AnswerIdle(s);
    fx.AddPlayer(1, "Sam", test::Ip(127, 0, 0, 1), 8);
    EXPECT_TRUE(Eventually([&] { return fx.LogHas("Sam closed client connection"); }));
    EXPECT_TRUE(fx.LogHas("Sam Disconnected"));
    EXPECT_TRUE(ClosedWithoutBytes(s));
    PlayerRecord r = fx.Player(1);  // the new connection's record is left alone
    EXPECT_TRUE(r.inUse);
    EXPECT_EQ(r.port, 8);
}

// The session lets the table lock go between matching its slot and taking
// from it (the client mark after the handshake, the operator's requests in
// each cycle). A status poll that gives the slot to a reconnect on another
// port in that window leaves the new connection's mark and requests alone,
// and the old session ends without touching the slot.
TEST(SessionRace, APollThatRetakesTheSlotInTheWindowKeepsTheSessionOffIt) {
    for (int retakeAt : {1, 2}) {  // the claim after the handshake, the first cycle's
        SCOPED_TRACE(retakeAt == 1 ? "client mark" : "requests");
        ScaledClock clock(20);
        test::LinkFixture fx(&clock);
        fx.link->checkPeerAddress = false;  // the socket pair has no address of its own
        fx.link->readTimeoutMs = 2000;  // a session that waits for a screenshot gives up soon
        const uint32_t address = test::Ip(10, 0, 0, 5);
        fx.AddPlayer(1, "Sam", address, 7);
        int claims = 0;
        fx.link->beforeSlotClaim = [&] {
            if (++claims != retakeAt) return;
            fx.AddPlayer(1, "Sam", address, 8);
            PlayerTableLease table = fx.engine->LeaseTable();
            table[1].killRequested = true;
            table[1].screenshotRequested = true;
        };

        platform::TcpSocket mine, client;
        testsupport::MakeSocketPair(mine, client);
        ClientSession session(*fx.engine, std::move(mine), fx.link);
        std::thread worker([&] {
            RunClientSession(session, fx.link->handshakes.Enter(session.socket.Fd(), clock.NowMs()));
        });

        ClientFrame f;
        ASSERT_TRUE(test::ReceiveClientFrame(client, f));
        ASSERT_EQ(f.type, MSG_HELLO);
        std::vector<uint8_t> reply(40, 0);
        WriteU32(reply.data(), CLIENT_VERSION);
        std::memcpy(reply.data() + 4, "Sam", 3);
        std::memcpy(reply.data() + 36, &address, 4);
        test::SendClientFrame(client, 0, reply);
        SessionCipher cipher;
        std::vector<uint8_t> seen;
        while (test::ReceiveClientFrame(client, f)) {
            seen.push_back(f.type);
            if (f.type == MSG_SESSION_KEY) {
                SessionKey key;
                std::memcpy(key.data(), f.payload + 4, key.size());
                cipher.SetKey(key);
            } else if (f.type == MSG_REPORT_REQUEST) {
                std::vector<uint8_t> idle(8, 0);
                WriteU32(idle.data(), IDLE_REPORT_CODE);
                (void)Decipher(cipher, idle.data(), idle.size());
                test::SendClientFrame(client, 0, idle);
            }
        }
        worker.join();

        EXPECT_EQ(claims, retakeAt);
        EXPECT_EQ(std::count(seen.begin(), seen.end(), MSG_KILL_PLAYER), 0);
        EXPECT_EQ(std::count(seen.begin(), seen.end(), MSG_SCREENSHOT_REQUEST), 0);
        EXPECT_FALSE(fx.LogHas("Was killed by the Server"));
        EXPECT_TRUE(fx.LogHas("Sam closed client connection"));
        PlayerRecord r = fx.Player(1);  // the new connection's record, as the poll left it
        EXPECT_TRUE(r.seen);
        EXPECT_TRUE(r.inUse);
        EXPECT_EQ(r.port, 8);
        EXPECT_EQ(r.address, address);
        EXPECT_FALSE(r.clientLinked);
        EXPECT_TRUE(r.killRequested);
        EXPECT_TRUE(r.screenshotRequested);
    }
}

TEST_F(Sessions, ABusyTableLockStillLetsTheCycleRequestAReport) {
    fx.AddPlayer(1, "Sam", test::Ip(127, 0, 0, 1), 7);
    platform::TcpSocket s = Hello("Sam");
    ExpectAccepted(s);
    AnswerIdle(s);
    ClientFrame f;
    {
        PlayerTableLease held = fx.engine->LeaseTable();
        ASSERT_TRUE(test::ReceiveClientFrame(s, f, 5000));  // sent while the lock is held
        EXPECT_EQ(f.type, MSG_REPORT_REQUEST);
    }
}

TEST_F(Sessions, StopDuringAReportWaitEndsTheSession) {
    fx.AddPlayer(1, "Sam", test::Ip(127, 0, 0, 1), 7);
    platform::TcpSocket s = Hello("Sam");
    ExpectAccepted(s);
    ClientFrame f;
    ASSERT_TRUE(test::ReceiveClientFrame(s, f));
    ASSERT_EQ(f.type, MSG_REPORT_REQUEST);
    EXPECT_EQ(fx.engine->clientWorkerCount.load(), 1);
    fx.engine->running = false;  // the client never answers
    EXPECT_TRUE(Eventually([&] { return fx.engine->clientWorkerCount == 0; }));
    EXPECT_TRUE(fx.LogHas("Sam closed client connection"));
}

// Real time, so the 20 s limit plays no part while the connections pile up.
class CappedHandshakes : public Sessions {
protected:
    CappedHandshakes() : Sessions(1) {}
};

TEST_F(CappedHandshakes, TheOldestStillInItsHandshakeMakesRoom) {
    fx.AddPlayer(1, "Sam", test::Ip(127, 0, 0, 1), 7);
    platform::TcpSocket real = Hello("Sam");
    ExpectAccepted(real);  // past its handshake: never dropped for the cap
    std::vector<platform::TcpSocket> silent;
    for (size_t i = 0; i < HANDSHAKE_CAP + 1; ++i) {
        // From many addresses, so that no address reaches its own cap.
        silent.push_back(ConnectFrom(test::Ip(127, 0, 2, static_cast<uint8_t>(1 + i % 200))));
        ClientFrame f;
        ASSERT_TRUE(test::ReceiveClientFrame(silent.back(), f));  // each got its Hello
    }
    EXPECT_TRUE(ClosedWithoutBytes(silent.front()));
    uint8_t b;
    LinkTimeouts quick;
    quick.readMs = 50;
    EXPECT_EQ(ReadExact(silent[1], &b, 1, quick), READ_ERR_TIMEOUT);  // still open
    EXPECT_EQ(AnswerIdle(real).back(), MSG_REPORT_REQUEST);
}

class SlowHandshakes : public Sessions {
protected:
    SlowHandshakes() : Sessions(200) {}
};

TEST_F(SlowHandshakes, APeerNotThroughItsHandshakeIn20SecondsIsDropped) {
    fx.AddPlayer(1, "Sam", test::Ip(127, 0, 0, 1), 7);
    platform::TcpSocket real = Hello("Sam");
    ExpectAccepted(real);
    platform::TcpSocket silent = Connect();
    ClientFrame f;
    ASSERT_TRUE(test::ReceiveClientFrame(silent, f));
    EXPECT_TRUE(ClosedWithoutBytes(silent));  // 20 s of the scaled clock pass in 100 ms
    EXPECT_EQ(AnswerIdle(real).back(), MSG_REPORT_REQUEST);
}

// ---- descriptors ---------------------------------------------------------------

// A connection beyond the cap of one address, or of all, is closed before
// its Hello; the refusal is logged once, and a place that frees up is
// taken again.
TEST_F(Sessions, ConnectionsBeyondTheCapsAreClosedAtOnce) {
    struct Case {
        const char* what;
        size_t connectionCap;
        size_t addressCap;
        uint8_t from[4];  // last octets of 127.0.0.x
        const char* logged;
    };
    const Case cases[] = {
        {"from one address", 100, 2, {2, 2, 2, 2}, "Client link - 2 connections from 127.0.0.2; further ones are closed"},
        {"in all", 2, 100, {2, 3, 4, 5}, "Client link - 2 connections at once; further ones are closed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ClientLinkOptions o = link->Options();
        o.port = 0;
        o.connectionCap = c.connectionCap;
        o.addressCap = c.addressCap;
        ClientLink capped(o);
        ASSERT_EQ(capped.StartClientLink(*fx.engine), 0);
        std::vector<platform::TcpSocket> held;
        for (uint8_t last : c.from) held.push_back(ConnectFrom(test::Ip(127, 0, 0, last), capped.Port()));
        ClientFrame f;
        for (size_t i = 0; i < 2; ++i) {
            ASSERT_TRUE(test::ReceiveClientFrame(held[i], f));
            EXPECT_EQ(f.type, MSG_HELLO);
        }
        for (size_t i = 2; i < 4; ++i) EXPECT_TRUE(ClosedWithoutBytes(held[i]));
        EXPECT_EQ(fx.LogCount(c.logged), 1);
        held[0].Close();
        EXPECT_TRUE(Eventually([&] {
            platform::TcpSocket again = ConnectFrom(test::Ip(127, 0, 0, c.from[0]), capped.Port());
            return test::ReceiveClientFrame(again, f, 500) && f.type == MSG_HELLO;
        }));
    }
}

TEST_F(Sessions, ASecondStartBindsThePortAgain) {
    const uint16_t port = link->Port();
    fx.engine->running = false;
    ASSERT_TRUE(Eventually([&] { return !fx.engine->listenerActive; }));
    fx.engine->running = true;
    ClientLinkOptions o = link->Options();
    o.port = port;
    ClientLink again(o);
    ASSERT_EQ(again.StartClientLink(*fx.engine), 0);
    EXPECT_EQ(again.Port(), port);
    EXPECT_TRUE(fx.engine->listenerActive);
}

TEST_F(Sessions, APortHeldByAnotherProgramIsTakenOnceItIsFree) {
    // Another program holds the port when the scanner takes control.
    platform::TcpListener holder;
    ASSERT_EQ(holder.Listen(test::Ip(127, 0, 0, 1), 0), 0);
    ClientLinkOptions o = link->Options();
    o.port = holder.LocalPort();
    o.bindAddress = test::Ip(127, 0, 0, 1);
    o.listenRetryMs = 100;
    ClientLink late(o);
    ASSERT_EQ(late.StartClientLink(*fx.engine), 0);
    EXPECT_TRUE(fx.LogHas("Client link - cannot listen on port"));
    EXPECT_TRUE(fx.engine->listenerActive);

    holder.Close();
    ASSERT_TRUE(Eventually([&] { return fx.LogHas("Client link - listening on port"); }));
    platform::TcpSocket s;
    EXPECT_EQ(s.Connect(platform::Endpoint{test::Ip(127, 0, 0, 1), o.port}, 2000), 0);

    // A stop ends it like any listener.
    fx.engine->running = false;
    EXPECT_TRUE(Eventually([&] { return !fx.engine->listenerActive; }));
}

}  // namespace
}  // namespace qvr
