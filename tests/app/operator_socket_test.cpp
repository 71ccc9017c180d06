// The operator socket in a temporary folder: end lines and stuffed dots, one
// command per line or per connection, the log line with the peer's name,
// control bytes of names escaped, the limits (overlong lines, silent
// clients, too many connections), the file's mode and what is at its path,
// and a client that does not read.
#include "app/operator_socket.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <mutex>
#include <thread>

#include "app_test_helpers.h"
#include "common/clock.h"
#include "stores/banned_player_store.h"
#include "support/descriptor_table.h"
#include "support/wait_until.h"

namespace qvr {
namespace {

using apptest::CommandRig;

// One client connection.
class Client {
public:
    explicit Client(const std::string& path) {
        m_fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        std::snprintf(a.sun_path, sizeof a.sun_path, "%s", path.c_str());
        connected = ::connect(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    }
    ~Client() { ::close(m_fd); }
    bool Send(const std::string& text) {
        return ::send(m_fd, text.data(), text.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(text.size());
    }
    void EndSending() { ::shutdown(m_fd, SHUT_WR); }
    // Lines up to and with the next end line (".done", ".failed", ".usage"),
    // or up to the end of the connection; empty when nothing came in time.
    std::vector<std::string> Answer(int timeoutMs = 5000) {
        std::vector<std::string> lines;
        const uint64_t deadline = MonotonicMs() + static_cast<uint64_t>(timeoutMs);
        for (;;) {
            size_t lf;
            while ((lf = m_pending.find('\n')) != std::string::npos) {
                lines.push_back(m_pending.substr(0, lf));
                m_pending.erase(0, lf + 1);
                const std::string& l = lines.back();
                if (l == ".done" || l == ".failed" || l == ".usage") return lines;
            }
            if (!Read(deadline)) return lines;
        }
    }
    // True when the server closed the connection within timeoutMs.
    bool Closed(int timeoutMs) {
        const uint64_t deadline = MonotonicMs() + static_cast<uint64_t>(timeoutMs);
        while (Read(deadline)) {
        }
        return m_ended;
    }
    bool connected = false;

private:
    bool Read(uint64_t deadline) {
        const uint64_t now = MonotonicMs();
        pollfd p{m_fd, POLLIN, 0};
        if (now >= deadline || ::poll(&p, 1, static_cast<int>(deadline - now)) <= 0) return false;
        char buf[4096];
        ssize_t n = ::recv(m_fd, buf, sizeof buf, 0);
        if (n <= 0) {
            m_ended = true;
            return false;
        }
        m_pending.append(buf, static_cast<size_t>(n));
        return true;
    }
    int m_fd = -1;
    std::string m_pending;
    bool m_ended = false;
};

class OperatorSocketTest : public ::testing::Test {
protected:
    void Open(OperatorSocketOptions options = {}) {
        options.path = rig.dir.File("control.sock");
        server = std::make_unique<OperatorSocket>(
            *rig.commands,
            [this](const std::string& l) {
                std::lock_guard<std::mutex> guard(logLock);
                logLines.push_back(l);
            },
            options);
        ASSERT_EQ(server->Open(), OPERATOR_OK) << server->ErrorText();
        server->Start();
    }
    std::vector<std::string> Log() {
        std::lock_guard<std::mutex> guard(logLock);
        return logLines;
    }

    CommandRig rig;
    std::unique_ptr<OperatorSocket> server;
    std::mutex logLock;
    std::vector<std::string> logLines;
};

using Lines = std::vector<std::string>;

TEST_F(OperatorSocketTest, AnswersEachLineWithItsEndLineAndStuffsLeadingDots) {
    Open();
    struct stat st {};
    ASSERT_EQ(::stat(server->path().c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0660u);

    Client c(server->path());
    ASSERT_TRUE(c.connected);
    ASSERT_TRUE(c.Send("players\r\ndance\nunban Nobody\n\nban .dot 5\nbans\n"));
    EXPECT_EQ(c.Answer(), (Lines{"no players", ".done"}));
    EXPECT_EQ(c.Answer(), (Lines{rig.commands->UsageLine(), ".usage"}));
    EXPECT_EQ(c.Answer(), (Lines{"Nobody is not banned", ".failed"}));
    EXPECT_EQ(c.Answer(), (Lines{"banned .dot (0.0.0.0) for 5 minutes", ".done"}));
    EXPECT_EQ(c.Answer(), (Lines{"..dot, 0.0.0.0, 5 Mins 0 Secs", ".done"}));
    // A last line may end with the connection instead of a line feed.
    ASSERT_TRUE(c.Send("--json unban .dot"));
    c.EndSending();
    EXPECT_EQ(c.Answer(), (Lines{R"({"result":"done","lines":["unbanned .dot"]})", ".done"}));
    EXPECT_TRUE(c.Closed(2000));
    EXPECT_EQ(rig.engine->bannedPlayers().Count(), 0u);

    // Each command taken is logged with the peer's user name; a control byte
    // of the client's does not reach the log as it is.
    Client d(server->path());
    ASSERT_TRUE(d.Send("kick A\x1b[2JB\n"));
    EXPECT_EQ(d.Answer().back(), ".failed");
    Lines log = Log();
    ASSERT_EQ(log.size(), 7u);
    const std::string by = log[0].substr(log[0].find(" (by "));
    EXPECT_EQ(log[0], "control: players" + by);
    EXPECT_EQ(log[3], "control: ban .dot 5" + by);
    EXPECT_EQ(log[6], "control: kick A?[2JB" + by);
    EXPECT_NE(by, " (by unknown)");
}

// Names come from players and the league: a control byte in one shows as an
// escape, so that no answer line can end early, pass for an end line or
// reach the reader's terminal raw. JSON answers hold the names as they are.
TEST_F(OperatorSocketTest, AnswerLinesCarryNoRawControlBytes) {
    Open();
    struct Case {
        std::string name;
        std::string shown;
    };
    const Case cases[] = {
        {"Nl\n.done\nX", "Nl\\x0a.done\\x0aX"},
        {".Cr\rX", "..Cr\\x0dX"},
        {"Soh\x01X", "Soh\\x01X"},
        {"Esc\x1b[2J\x07", "Esc\\x1b[2J\\x07"},
        {"Tab\tDel\x7f", "Tab\\x09Del\\x7f"},
        {"Plain \\x0a ^1Red \xc3\xa9", "Plain \\x0a ^1Red \xc3\xa9"},
    };
    BannedPlayerStore& bans = rig.engine->bannedPlayers();
    Lines expected;
    for (const Case& c : cases) {
        EXPECT_TRUE(bans.Ban(c.name, 0, 60).ok());
        expected.push_back(c.shown + ", 0.0.0.0, 1 Hour 0 Secs");
    }
    EXPECT_TRUE(bans.Ban("Last One", 0, 60).ok());
    expected.push_back("Last One, 0.0.0.0, 1 Hour 0 Secs");
    expected.push_back(".done");

    Client c(server->path());
    ASSERT_TRUE(c.Send("bans\n--json bans\n"));
    EXPECT_EQ(c.Answer(), expected);
    const Lines json = c.Answer();
    ASSERT_EQ(json.size(), 2u);
    const nlohmann::json list = nlohmann::json::parse(json[0]);
    ASSERT_EQ(list.size(), std::size(cases) + 1);
    for (size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(list[i]["name"], cases[i].name) << cases[i].shown;
}

TEST_F(OperatorSocketTest, OverlongLinesAreRefusedAndTheConnectionClosed) {
    Open();
    // 4096 bytes is still a line (an unknown command here).
    Client fits(server->path());
    ASSERT_TRUE(fits.Send(std::string(OPERATOR_MAX_LINE, 'x') + "\n"));
    EXPECT_EQ(fits.Answer().back(), ".usage");
    const Lines refused = {"line too long (at most 4096 bytes)", ".failed"};
    for (const std::string& text : {std::string(OPERATOR_MAX_LINE + 1, 'x') + "\n", std::string(100000, 'y')}) {
        Client c(server->path());
        ASSERT_TRUE(c.Send(text));
        EXPECT_EQ(c.Answer(), refused);
        EXPECT_TRUE(c.Closed(2000));
    }
    // The server goes on.
    Client after(server->path());
    ASSERT_TRUE(after.Send("players\n"));
    EXPECT_EQ(after.Answer(), (Lines{"no players", ".done"}));
}

TEST_F(OperatorSocketTest, SilentClientsAreClosedAndOnlySoManyServedAtOnce) {
    OperatorSocketOptions o;
    o.idleMs = 1500;
    Open(o);
    std::vector<std::unique_ptr<Client>> held;
    for (size_t i = 0; i < OPERATOR_MAX_CONNECTIONS; ++i) {
        held.push_back(std::make_unique<Client>(server->path()));
        ASSERT_TRUE(held.back()->connected);
    }
    // Each held connection is served (an answer proves its thread runs).
    for (auto& c : held) {
        ASSERT_TRUE(c->Send("players\n"));
        ASSERT_EQ(c->Answer().back(), ".done");
    }
    Client extra(server->path());
    EXPECT_EQ(extra.Answer(), (Lines{"too many connections (at most 16); try again later", ".failed"}));
    EXPECT_TRUE(extra.Closed(2000));
    // Silent for the idle time: every held connection is closed by the
    // server, and the places are free again.
    const uint64_t t0 = MonotonicMs();
    for (auto& c : held) EXPECT_TRUE(c->Closed(5000));
    EXPECT_GE(MonotonicMs() - t0, 1000u);
    ASSERT_TRUE(testsupport::WaitUntil(
        [&] {
            Client c(server->path());
            return c.Send("players\n") && c.Answer().back() == ".done";
        },
        3000));
}

// An accept that fails for want of descriptors is tried again after a
// pause, not at once, and said once; the waiting client is served when
// descriptors are free again.
TEST_F(OperatorSocketTest, AnAcceptOutOfDescriptorsWaitsAndIsLoggedOnce) {
    Open();
    testsupport::FullDescriptorTable table(16);
    table.Free(1);
    Client c(server->path());  // takes the last one: the accept fails
    ASSERT_TRUE(c.connected);
    ASSERT_TRUE(testsupport::WaitUntil([&] { return server->FailedAccepts() >= 1; }, 10000));
    const uint64_t before = server->FailedAccepts();
    std::this_thread::sleep_for(std::chrono::seconds(1));  // a window to count in
    EXPECT_LT(server->FailedAccepts() - before, 100u);
    const Lines log = Log();
    EXPECT_EQ(std::count(log.begin(), log.end(), "control: out of descriptors; new connections wait until some are free"),
              1);
    table.Free(8);
    ASSERT_TRUE(c.Send("players\n"));
    EXPECT_EQ(c.Answer(), (Lines{"no players", ".done"}));
}

TEST_F(OperatorSocketTest, AClientThatDoesNotReadHoldsNoEngineLock) {
    Open();
    for (int i = 0; i < 200; ++i) EXPECT_TRUE(rig.engine->bannedPlayers().Ban("Player " + std::to_string(i), 0, 60).ok());
    Client reader(server->path());
    // Far more answer than the socket buffers hold, never read.
    std::string many;
    for (int i = 0; i < 300; ++i) many += "bans\n";
    ASSERT_TRUE(reader.Send(many));
    ::usleep(300000);
    for (int i = 0; i < 20; ++i) {
        const uint64_t t0 = MonotonicMs();
        rig.engine->PlayerRows();  // takes the player table lock
        EXPECT_EQ(rig.engine->bannedPlayers().Count(), 200u);
        EXPECT_LT(MonotonicMs() - t0, 100u);
        ::usleep(10000);
    }
    // Another client is served meanwhile.
    Client other(server->path());
    ASSERT_TRUE(other.Send("players\n"));
    EXPECT_EQ(other.Answer(), (Lines{"no players", ".done"}));
}

TEST_F(OperatorSocketTest, WhatIsAtThePathDecidesWhetherItOpens) {
    const std::string path = rig.dir.File("control.sock");
    OperatorSocketOptions o;
    o.path = path;
    // A file that is no socket is left alone.
    std::ofstream(path) << "keep me";
    OperatorSocket blocked(*rig.commands, [](const std::string&) {}, o);
    EXPECT_EQ(blocked.Open(), OPERATOR_NOT_SOCKET);
    EXPECT_EQ(testsupport::ReadFile(path), "keep me");
    ::unlink(path.c_str());

    Open();  // the first server on the path
    OperatorSocket second(*rig.commands, [](const std::string&) {}, o);
    EXPECT_EQ(second.Open(), OPERATOR_IN_USE);
    // The first ends without removing its file (as after a crash): a new one
    // replaces the stale socket.
    server->Stop();
    OperatorSocket third(*rig.commands, [](const std::string&) {}, o);
    EXPECT_EQ(third.Open(), OPERATOR_OK) << third.ErrorText();
    third.Start();
    Client c(path);
    ASSERT_TRUE(c.Send("players\n"));
    EXPECT_EQ(c.Answer().back(), ".done");

    o.path = rig.dir.path() + "/" + std::string(120, 'n');
    OperatorSocket tooLong(*rig.commands, [](const std::string&) {}, o);
    EXPECT_EQ(tooLong.Open(), OPERATOR_BAD_PATH);
}

TEST(OperatorPeer, OwnUserIsServedAndNamed) {
    int fds[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    OperatorPeer peer = OperatorSocket::CheckPeer(fds[0], static_cast<gid_t>(-1));
    EXPECT_TRUE(peer.allowed);
    EXPECT_EQ(peer.uid, ::geteuid());
    EXPECT_FALSE(peer.user.empty());
    ::close(fds[0]);
    ::close(fds[1]);
}

}  // namespace
}  // namespace qvr
