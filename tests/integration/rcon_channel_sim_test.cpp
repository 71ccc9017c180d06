// RconChannel against mohaa-sim, and the simulator's answers against what real
// servers send.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "common/clock.h"
#include "common/text.h"
#include "engine/rcon_channel.h"
#include "support/mohaa_sim.h"

namespace qvr {
namespace {

using platform::UdpSocket;
using testsupport::MohaaSim;

// One request to the simulator without the channel's waits; the reply's
// datagrams as they came (empty when none within the time-out).
std::vector<std::string> RawQuery(const MohaaSim& sim, const std::string& line, int timeoutMs = 2000) {
    // A new socket for each query, so a late answer to an earlier one cannot be read here.
    UdpSocket s;
    EXPECT_EQ(s.Open(), 0);
    std::string d = std::string("\xFF\xFF\xFF\xFF\x02", 5) + line + std::string(1, '\0');
    s.SendTo(d.data(), d.size(), platform::Endpoint{MohaaSim::Address(), sim.Port()});
    std::vector<std::string> out;
    // Larger than any UDP payload (at most 65507 bytes over IPv4), so a datagram is never cut.
    std::vector<char> buf(70000);
    int wait = timeoutMs;
    while (s.WaitReadable(wait) == platform::WaitResult::Ready) {
        long n = s.ReceiveFrom(buf.data(), buf.size(), nullptr);
        if (n < 0) break;
        out.emplace_back(buf.data(), static_cast<size_t>(n));
        // The full time-out is for the first datagram only. After it, 100 ms of quiet ends the
        // reply, which makes an answered query last at least that long.
        wait = 100;
    }
    return out;
}

std::string Text(const std::vector<std::string>& datagrams) {
    // Takes the first datagram only. No reply gives an empty string, but a datagram shorter than
    // the header would make substr throw.
    return datagrams.empty() ? std::string() : datagrams[0].substr(RconChannel::LONG_FORM_TEXT_OFFSET);
}

std::vector<std::string> SplitLines(const std::string& s) {
    std::vector<std::string> out;
    size_t pos = 0;
    // Only text closed by a line feed counts as a line: "a\n\nb" gives "a" and "", and the "b" is
    // dropped.
    for (size_t lf; (lf = s.find('\n', pos)) != std::string::npos; pos = lf + 1) out.push_back(s.substr(pos, lf - pos));
    return out;
}

// A channel aimed at the simulator, on a clock `speed` times faster than real
// time, with a socket of its own.
struct FastChannel {
    FastChannel(const MohaaSim& sim, double speed, const char* password) : clock(speed), channel(&clock) {
        EXPECT_EQ(channel.SetTarget(MohaaSim::Address(), sim.Port(), password), 0);
        EXPECT_EQ(socket.Open(), 0);
    }
    // Must stay before channel: the channel is built with a pointer to this clock, and members are
    // built in this order and destroyed in reverse.
    ScaledClock clock;
    RconChannel channel;
    UdpSocket socket;
};

TEST(RconChannelSim, RepliesInLongAndShortFormAndWrongPassword) {
    struct Case {
        std::vector<std::string> options;
        const char* password;
        size_t textAt;
        const char* textStart;
    };
    const Case cases[] = {
        {{"--password", "pw"}, "pw", RconChannel::LONG_FORM_TEXT_OFFSET, "map: dm/mohdm1\n"},
        {{"--password", "pw", "--short-form"}, "pw", RconChannel::SHORT_FORM_TEXT_OFFSET, "map: dm/mohdm1\n"},
        {{"--password", "pw"}, "wrong", RconChannel::LONG_FORM_TEXT_OFFSET, "Bad rconpassword."},
    };
    for (const Case& c : cases) {
        // The reply form and the password are start options, so each case needs a simulator of its
        // own.
        MohaaSim sim;
        ASSERT_EQ(sim.Start(c.options), 0);
        RconChannel channel;
        ASSERT_EQ(channel.SetTarget(MohaaSim::Address(), sim.Port(), c.password), 0);
        UdpSocket s;
        ASSERT_EQ(s.Open(), 0);
        // The buffer carries the command in and the reply out, so it must be sized for the reply,
        // and must be filled again before another send.
        char buf[10000] = "status";
        int n = channel.SendCommand(s, buf, sizeof buf);
        ASSERT_GT(n, 0) << c.password;
        EXPECT_EQ(std::string(buf + c.textAt).rfind(c.textStart, 0), 0u) << buf + c.textAt;
        if (std::string(c.password) == "wrong") {
            // The text has 17 characters and its line feed makes 18, which leaves 11 for the
            // header.
            EXPECT_EQ(n, 29);  // the header, the text and its line feed
            EXPECT_TRUE(EqualsNoCase(buf + c.textAt, "bad rconpassword."));
        }
        EXPECT_TRUE(sim.WaitForOutput("status"));
        // The simulator's output is searched after the request has shown up in it, so the lines
        // checked include the one for this request. Neither the right nor the wrong password may
        // appear.
        for (const std::string& l : sim.process().Lines()) EXPECT_EQ(l.find(c.password), std::string::npos) << l;
    }
}

TEST(RconChannelSim, SilentServerGivesNoReply) {
    MohaaSim sim;
    ASSERT_EQ(sim.Start({"--password", "pw", "--silent"}), 0);
    // At 40 times real speed the channel's waits and resends pass quickly; -1 is the result once
    // it gives up.
    FastChannel c(sim, 40, "pw");
    char buf[100] = "status";
    EXPECT_EQ(c.channel.SendCommand(c.socket, buf, sizeof buf), -1);
}

TEST(RconChannelSim, TwoConcurrentSaysArriveWholeAndSpaced) {
    MohaaSim sim;
    ASSERT_EQ(sim.Start({"--password", "pw"}), 0);
    RconChannel channel;
    ASSERT_EQ(channel.SetTarget(MohaaSim::Address(), sim.Port(), "pw"), 0);
    const std::string a(300, 'a'), b(300, 'b');
    std::atomic<uint64_t> endA{0}, endB{0};
    std::atomic<int> ready{0};
    auto say = [&](const std::string& text, std::atomic<uint64_t>& end) {
        // Each thread spins until both have arrived, so that the two calls to Say really compete.
        // Without this the first could finish before the second starts.
        ++ready;
        while (ready.load() < 2) std::this_thread::yield();
        EXPECT_GT(channel.Say(text), 0);
        // Taken after Say returns, so it includes the wait for the reply.
        end = MonotonicMs();
    };
    std::thread t1(say, std::cref(a), std::ref(endA)), t2(say, std::cref(b), std::ref(endB));
    t1.join();
    t2.join();
    EXPECT_TRUE(sim.WaitForOutput("rcon: say " + a));
    sim.Drain();
    // Exactly one line with the 300 letters unbroken: the second text was neither mixed with the
    // first nor sent twice.
    EXPECT_EQ(sim.OutputLines("rcon: say " + b).size(), 1u);
    // The second exchange began at least 600 ms after the first ended and then
    // waited 200 ms for its reply.
    uint64_t gap = endA > endB ? endA - endB : endB - endA;
    // 600 + 200 gives 800 ms between the two ends; 790 leaves 10 ms for timer rounding. Either
    // thread may come first, and the times are unsigned, so the smaller is taken from the larger.
    EXPECT_GE(gap, 790u);
}

TEST(RconChannelSim, TooLongLineIsRefusedAndNothingReachesTheServer) {
    MohaaSim sim;
    ASSERT_EQ(sim.Start({"--password", "pw"}), 0);
    RconChannel channel;
    ASSERT_EQ(channel.SetTarget(MohaaSim::Address(), sim.Port(), "pw"), 0);
    EXPECT_EQ(channel.Say(std::string(1990, 'z')), -1);
    UdpSocket s;
    ASSERT_EQ(s.Open(), 0);
    char buf[200] = "status";
    // The status serves as a marker: if it is the first rcon line the simulator prints, the
    // refused text did not get there before it, and no fixed wait is needed to show that.
    EXPECT_GT(channel.SendCommand(s, buf, sizeof buf), 0);
    std::string first;
    ASSERT_TRUE(sim.WaitForOutput("rcon", MohaaSim::DEFAULT_TIMEOUT_MS, &first));
    EXPECT_EQ(first, "rcon: status");
}

TEST(RconChannelSim, LateReplyToEarlierCommandIsNotTakenForTheNext) {
    MohaaSim sim;
    ASSERT_EQ(sim.Start({"--password", "pw", "--delay", "400"}), 0);
    FastChannel c(sim, 40, "pw");
    char first[200] = "say one";
    EXPECT_EQ(c.channel.SendCommand(c.socket, first, sizeof first), -1);  // all ten sends time out before 400 ms
    // Read after SendCommand has returned, so it is no earlier than the last send. An answer
    // delayed by 400 ms is then due by lastSend + 400, and the loop below adds 150 ms to spare.
    uint64_t lastSend = MonotonicMs();
    ASSERT_EQ(sim.Send("delay 0"), 0);
    // Let the late answers to "say one" land in the socket.
    ASSERT_EQ(c.socket.WaitReadable(3000), platform::WaitResult::Ready);
    while (MonotonicMs() < lastSend + 400 + 150) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    char second[2000] = "status";
    // The same socket is used on purpose: the old answers are waiting in it, and the channel has
    // to get past them to the status text.
    ASSERT_GT(c.channel.SendCommand(c.socket, second, sizeof second), 0);
    EXPECT_EQ(std::string(second + RconChannel::LONG_FORM_TEXT_OFFSET).rfind("map: ", 0), 0u)
        << second + RconChannel::LONG_FORM_TEXT_OFFSET;
}

// A full server of 64 players with 32-character names answers status in one
// datagram (the server splits only above 8176 bytes), which is the reply.
TEST(RconChannelSim, StatusOfAFullServerIsOneDatagram) {
    MohaaSim sim;
    ASSERT_EQ(sim.Start({"--password", "pw", "--max-clients", "64"}), 0);
    for (int i = 0; i < 64; ++i) {
        // 30 letters and two digits make the 32 characters; the added "0" keeps the names below 10
        // at that length.
        std::string name = std::string(30, 'n') + (i < 10 ? "0" : "") + std::to_string(i);
        ASSERT_EQ(sim.process().WriteLine("join " + name + " 127.0.0.1 " + std::to_string(30000 + i) + " 50"), 0);
    }
    // The joins were only written to the process, with no answer awaited, so this marker goes in
    // behind them before the status is asked for.
    ASSERT_EQ(sim.Send("echo roster ready"), 0);
    ASSERT_EQ(RawQuery(sim, "RCON \"pw\" status").size(), 1u);

    RconChannel channel;
    ASSERT_EQ(channel.SetTarget(MohaaSim::Address(), sim.Port(), "pw"), 0);
    UdpSocket s;
    ASSERT_EQ(s.Open(), 0);
    std::vector<char> buf(10000);
    std::strcpy(buf.data(), "status");
    // A row is 72 characters with a name of up to 15, so 89 with one of 32, and 90 with its line
    // feed. 64 rows make 5760 bytes: above 5000, and below the limit for splitting.
    ASSERT_GT(channel.SendCommand(s, buf.data(), buf.size()), 5000);
    std::vector<std::string> lines = SplitLines(buf.data() + RconChannel::LONG_FORM_TEXT_OFFSET);
    // Three heading lines and 64 rows. The raw reply ends in an empty line as well, but the
    // channel takes off the last line feed, so SplitLines does not see that one.
    ASSERT_EQ(lines.size(), 3u + 64u);
    EXPECT_NE(lines[3 + 63].find(std::string(30, 'n') + "63"), std::string::npos);
}

// A server stalled while the channel resends answers every copy at once: the
// first is the reply, and the rest are not taken for the next command's.
TEST(RconChannelSim, StalledServerAnswersEveryResendAtOnce) {
    MohaaSim sim;
    ASSERT_EQ(sim.Start({"--password", "pw", "--stall", "500"}), 0);
    // At 4 times real speed the stall of 500 ms is 2 seconds to the channel, long enough for it to
    // resend.
    FastChannel c(sim, 4, "wrong");
    char buf[4000] = "Say  **QVR Server 2.82 - Starting Up..";
    EXPECT_EQ(c.channel.SendCommand(c.socket, buf, sizeof buf), 29);
    EXPECT_STREQ(buf + RconChannel::LONG_FORM_TEXT_OFFSET, "Bad rconpassword.");
    sim.Drain();
    EXPECT_GE(sim.OutputLines("rcon (bad password)").size(), 2u);  // resent while the server stalled

    // The right password makes the replies distinguishable: an answer left in the socket would
    // read "Bad rconpassword.", while the new one starts with "map: ".
    ASSERT_EQ(c.channel.SetTarget(MohaaSim::Address(), sim.Port(), "pw"), 0);
    char status[2000] = "status";
    ASSERT_GT(c.channel.SendCommand(c.socket, status, sizeof status), 0);
    EXPECT_EQ(std::string(status + RconChannel::LONG_FORM_TEXT_OFFSET).rfind("map: ", 0), 0u);
}

TEST(MohaaSimAnswers, StatusColumnsAsRealServers) {
    MohaaSim sim;
    // One second as a zombie frees the kicked player's slot soon enough for the test to take it
    // again.
    ASSERT_EQ(sim.Start({"--password", "pw", "--map", "dm/omtest", "--zombie-seconds", "1"}), 0);
    // Join gives back the slot number, which is the num column of the status.
    ASSERT_EQ(sim.Join("Tester", "127.0.0.1", 37916, "CNCT"), 0);
    ASSERT_EQ(sim.Join("^1Red^7Guy", "127.0.0.1", 33090, "45"), 1);
    ASSERT_EQ(sim.Join("A Name Longer Than Fifteen", "10.0.0.7", 27960, "999"), 2);

    std::string text = Text(RawQuery(sim, "RCON \"pw\" status"));
    std::vector<std::string> lines = SplitLines(text);
    // The map, two heading lines, three rows and the closing empty line.
    ASSERT_EQ(lines.size(), 7u) << text;
    EXPECT_EQ(lines[0], "map: dm/omtest");
    EXPECT_EQ(lines[1], "num score ping name            lastmsg address               qport rate  ");
    EXPECT_EQ(lines[2], "--- ----- ---- --------------- ------- --------------------- ----- ----- ");
    // num, score, ping, name padded to 15, lastmsg %7u, address padded to 21, qport, rate.
    EXPECT_EQ(lines[3].substr(0, 31), "  0     0 CNCT Tester          ");
    // The first 31 characters run through the name; the 7 of lastmsg and a space follow, so the
    // address starts at 39. The lastmsg value varies and is not compared.
    EXPECT_EQ(lines[3].substr(39, 22), "127.0.0.1:37916       ");
    EXPECT_EQ(lines[3].size(), 72u);
    // Colour codes count towards the width: ^1Red^7Guy is 10 characters and gets 5 of padding,
    // then the separator.
    EXPECT_EQ(lines[4].substr(0, 31), "  1     0   45 ^1Red^7Guy      ");
    // 15 characters come before the name, then its 26 and a space, 42 in all. A long name pushes
    // the later columns to the right, so they have no fixed place in such a row.
    EXPECT_EQ(lines[5].substr(0, 42), "  2     0  999 A Name Longer Than Fifteen ");  // not cut
    EXPECT_EQ(lines[6], "");
    EXPECT_EQ(text.substr(text.size() - 2), "\n\n");

    EXPECT_EQ(Text(RawQuery(sim, "RCON \"pw\" clientkick 1")),
              "broadcast: print \"\x02^1Red^7Guy was kicked\\n\"\nbroadcast: print \"^1Red^7Guy was kicked\\n\"\n"
              "Going to CS_ZOMBIE for ^1Red^7Guy\n");
    lines = SplitLines(Text(RawQuery(sim, "RCON \"pw\" status")));
    ASSERT_GE(lines.size(), 5u);
    // The slot is still listed after the kick, with its address but 15 spaces for the name and one
    // separator.
    EXPECT_EQ(lines[4].substr(0, 31), "  1     0 ZMBI " + std::string(16, ' '));  // no name
    EXPECT_EQ(lines[4].substr(39, 16), "127.0.0.1:33090 ");
    // The slot must be free before the next join, which would otherwise not get number 1.
    EXPECT_TRUE(sim.WaitForOutput("left 1"));
    EXPECT_EQ(sim.Join("Next", "127.0.0.1", 40000, "10"), 1);  // the lowest free slot
}

TEST(MohaaSimAnswers, ConsoleAndQueryTexts) {
    MohaaSim sim;
    ASSERT_EQ(sim.Start({"--password", "pw", "--fs-game", "main/mymod", "--edition", "sh"}), 0);
    ASSERT_EQ(sim.Join("Tester", "127.0.0.1", 37916, "45"), 0);
    struct Case {
        const char* line;
        std::string reply;
    };
    // In the say reply the literal is split after \x02 because the c of "console" is a hex digit
    // and would become part of the escape.
    const Case cases[] = {
        {"RCON \"bad\" status", "Bad rconpassword.\n"},
        {"RCON \"pw\" say  hello", "console: hello\nbroadcast: print \"\x02" "console: hello\\n\"\n"},
        {"RCON \"pw\" clientkick 5", "Client 5 is not active\n"},
        {"RCON \"pw\" kick nobody", "Player nobody is not on the server\n"},
        {"RCON \"pw\" dumpuser \"nobody\"", "Player nobody is not on the server\n"},
        {"RCON \"pw\" set sv_banner \"scanned by QVR\"", ""},
    };
    // Order matters: the last case sets sv_banner, which the getstatus check below looks for. Its
    // empty text would also match if no datagram came, as Text gives the same for both.
    for (const Case& c : cases) EXPECT_EQ(Text(RawQuery(sim, c.line)), c.reply) << c.line;
    std::string user = Text(RawQuery(sim, "RCON \"pw\" dumpuser \"Tester\""));
    EXPECT_EQ(user.rfind("userinfo\n--------\nname                 : Tester\n", 0), 0u) << user;

    std::vector<std::string> status = RawQuery(sim, "getstatus");
    ASSERT_EQ(status.size(), 1u);
    // The length 21 is 4 bytes of FF, the 01, the 14 letters of statusResponse, the line feed and
    // the first backslash.
    EXPECT_EQ(status[0].rfind(std::string("\xFF\xFF\xFF\xFF\x01statusResponse\n\\", 21), 0), 0u);
    for (const char* pair : {"\\g_gametype\\1", "\\fs_game\\main/mymod", "\\mapname\\dm/mohdm1",
                             "\\sv_maxclients\\32", "\\version\\Medal of Honor Spearhead", "\\sv_banner\\scanned by QVR"})
        EXPECT_NE(status[0].find(pair), std::string::npos) << pair;
    // A player's line here begins with the ping, the 45 given at the join, followed by the quoted
    // name, with no score in front.
    EXPECT_NE(status[0].find("\n45 \"Tester\"\n"), std::string::npos);
}

}  // namespace
}  // namespace qvr
