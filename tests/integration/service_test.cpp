// qvrscannerd as a service, against mohaa-sim: every command through qvrctl
// (text and JSON), the webhook's notices of the socket's bans, peers of
// another user, a flood of connections while polls
// go on, readiness, status and watchdog against a test NOTIFY_SOCKET, and the
// unit's command line run as the unit runs it.
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <pwd.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "app/service_notifier.h"
#include "common/clock.h"
#include "control_rig.h"
#include "notices/discord_message.h"
#include "platform/socket.h"
#include "support/child_process.h"
#include "support/http_stub.h"
#include "support/mohaa_sim.h"
#include "support/temp_dir.h"
#include "support/wait_until.h"

namespace qvr {
namespace {

using Json = nlohmann::json;
using testsupport::RunTool;
using testsupport::ToolRun;
using testsupport::WaitUntil;

const std::string BIN = QVR_BIN_DIR;

// A datagram socket standing in for the service manager's NOTIFY_SOCKET.
class NotifySocket {
public:
    explicit NotifySocket(const std::string& path) : m_path(path) {
        m_fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        std::snprintf(a.sun_path, sizeof a.sun_path, "%s", path.c_str());
        bound = ::bind(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    }
    ~NotifySocket() {
        ::close(m_fd);
        ::unlink(m_path.c_str());
    }
    // The next message within timeoutMs, or empty.
    std::string Next(int timeoutMs) {
        pollfd p{m_fd, POLLIN, 0};
        if (::poll(&p, 1, timeoutMs) <= 0) return "";
        char buf[4096];
        ssize_t n = ::recv(m_fd, buf, sizeof buf, 0);
        return n > 0 ? std::string(buf, static_cast<size_t>(n)) : "";
    }
    // Messages until one contains text (that one included); false on time-out.
    bool WaitFor(const std::string& text, int timeoutMs, std::vector<std::string>* seen = nullptr) {
        const uint64_t deadline = MonotonicMs() + static_cast<uint64_t>(timeoutMs);
        while (MonotonicMs() < deadline) {
            std::string m = Next(static_cast<int>(deadline - MonotonicMs()));
            if (seen && !m.empty()) seen->push_back(m);
            if (m.find(text) != std::string::npos) return true;
        }
        return false;
    }
    // Counts the messages holding text that arrive within ms.
    int Count(const std::string& text, int ms) {
        int n = 0;
        const uint64_t deadline = MonotonicMs() + static_cast<uint64_t>(ms);
        while (MonotonicMs() < deadline) n += Next(static_cast<int>(deadline - MonotonicMs())).find(text) != std::string::npos;
        return n;
    }
    bool bound = false;

private:
    std::string m_path;
    int m_fd = -1;
};

// A TCP port nobody listens on right now: each scanner gets a client port of
// its own, as tests run side by side. It is taken below the kernel's range of
// ports for outgoing connections and picks by port 0, where only such choices
// land, starting at a place of this process's own, so two test programs
// running at once do not hand out the same one.
uint16_t FreeTcpPort() {
    static unsigned next = 0;
    const unsigned base = 20000u + (static_cast<unsigned>(::getpid()) % 250u) * 40u;
    for (unsigned tries = 0; tries < 2800u; ++tries) {
        const auto port = static_cast<uint16_t>(base + (next++ % 2800u));
        platform::TcpListener probe;
        if (probe.Listen(0, port) == 0) return port;
    }
    return 0;
}

// qvrscannerd in a folder of its own against a simulator with two players.
class Service {
public:
    Service() : m_dir("qvr-service") { std::filesystem::create_directories(m_dir.File("cfg/QVRScanner")); }
    ~Service() { m_process.Kill(); }

    void Start(const std::string& extraSettings = "", std::vector<std::pair<std::string, std::string>> env = {}) {
        ASSERT_EQ(sim.Start({"--password", "svc-secret", "--map", "obj/obj_team2", "--gametype", "4"}), 0);
        ASSERT_GE(sim.Join("Some One", "10.0.0.21", 27001, "40"), 0);
        ASSERT_GE(sim.Join("Bad Guy", "10.0.0.22", 27002, "55"), 0);
        std::ofstream(m_dir.File("cfg/QVRScanner/QVRScanner.ini"))
            << "[QVRScanner]\nSERVERPORT=" << sim.Port() << "\nREMEMBERRCON=1\nRCONPASSWORD=svc-secret\n"
            << "CLIENTPORT=" << FreeTcpPort() << "\n"
            << extraSettings;
        env.emplace_back("XDG_CONFIG_HOME", m_dir.File("cfg"));
        const std::string program = stderrJoined ? "/bin/sh" : BIN + "/qvrscannerd";
        const std::vector<std::string> args =
            stderrJoined ? testsupport::WithStderrJoined(BIN + "/qvrscannerd") : std::vector<std::string>{};
        ASSERT_EQ(m_process.Start(program, args, env, m_dir.path()), 0);
        ASSERT_TRUE(m_process.WaitForLine("Game Server now under scanner control.", 15000));
    }
    std::string Socket() const { return m_dir.File("qvrscannerd.sock"); }
    ToolRun Ctl(std::vector<std::string> args) {
        args.insert(args.begin(), {"--socket", Socket()});
        return RunTool(BIN + "/qvrctl", args);
    }
    bool LogHas(const std::string& text) {
        m_process.Drain(20);
        return !m_process.LinesContaining(text).empty();
    }
    const testsupport::TempDir& dir() const { return m_dir; }
    testsupport::ChildProcess& process() { return m_process; }
    testsupport::MohaaSim sim;
    // Its standard error (alerts) among the lines read, set before Start.
    bool stderrJoined = false;

private:
    testsupport::TempDir m_dir;
    testsupport::ChildProcess m_process;
};

TEST(ControlService, EveryCommandThroughQvrctlInTextAndJson) {
    Service s;
    s.Start();
    ToolRun r = s.Ctl({"players"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.Text(), "0, Some One, 10.0.0.21, 40, not scanned\n1, Bad Guy, 10.0.0.22, 55, not scanned\n");
    r = s.Ctl({"--json", "players"});
    ASSERT_EQ(r.status, 0);
    Json players = Json::parse(r.Text());
    ASSERT_EQ(players.size(), 2u);
    EXPECT_EQ(players[1]["name"], "Bad Guy");

    r = s.Ctl({"status"});
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.Text().find("Map: obj/obj_team2\nGame type: Objective\n"), std::string::npos) << r.Text();
    EXPECT_NE(r.Text().find("State: Online, 2 players\n"), std::string::npos) << r.Text();
    r = s.Ctl({"--json", "status"});
    Json status = Json::parse(r.Text());
    EXPECT_EQ(status["state"], "online");
    EXPECT_EQ(status["players"], 2);
    EXPECT_EQ(status["server"]["port"], s.sim.Port());
    EXPECT_GE(status["uptimeSeconds"].get<int>(), 0);

    r = s.Ctl({"say", "hello; quit", "\"all\""});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.Text(), "said\n");
    // What the socket says stays a say: no quote or semicolon reaches the console.
    EXPECT_TRUE(s.sim.WaitForOutput("rcon: say hello quit all", 5000));

    r = s.Ctl({"ban", "Bad Guy", "60"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.Text(), "banned Bad Guy (10.0.0.22) for 60 minutes\n");
    EXPECT_TRUE(s.sim.WaitForOutput("rcon: clientkick 1", 5000));
    r = s.Ctl({"--json", "bans"});
    Json bans = Json::parse(r.Text());
    ASSERT_EQ(bans.size(), 1u);
    EXPECT_EQ(bans[0]["address"], "10.0.0.22");
    r = s.Ctl({"bans"});
    EXPECT_EQ(r.Text().rfind("Bad Guy, 10.0.0.22, ", 0), 0u) << r.Text();
    EXPECT_EQ(s.Ctl({"unban", "Bad Guy"}).status, 0);
    EXPECT_EQ(s.Ctl({"unban", "Bad Guy"}).status, 1);

    for (const char* command : {"kill", "screenshot", "kick"}) {
        r = s.Ctl({command, "Some One"});
        EXPECT_EQ(r.status, 0) << command;
        EXPECT_EQ(r.Text(), std::string(command) + " requested for Some One\n");
    }
    EXPECT_TRUE(s.sim.WaitForOutput("rcon: clientkick 0", 5000));
    r = s.Ctl({"kick", "Nobody"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.Text(), "no player named Nobody on the server\n");

    // Usage: the scanner's for an unknown command, qvrctl's own for bad options.
    r = s.Ctl({"dance"});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.Text().find("usage: say TEXT"), std::string::npos);
    EXPECT_EQ(RunTool(BIN + "/qvrctl", {"--bogus"}).status, 2);
    EXPECT_EQ(RunTool(BIN + "/qvrctl", {"--socket", s.Socket()}).status, 2);
    // quit is refused on the socket by default, and the scanner goes on.
    r = s.Ctl({"quit"});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(s.process().Running());
    // Each command is logged with who gave it.
    EXPECT_TRUE(s.LogHas("control: ban Bad Guy 60 (by "));

    // No scanner on a path: exit 2 and a message naming it.
    r = RunTool(BIN + "/qvrctl", {"--socket", s.dir().File("none.sock"), "status"});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.Text().find("no scanner answers on " + s.dir().File("none.sock")), std::string::npos) << r.Text();
    r = RunTool(BIN + "/qvrctl", {"--instance", "no-such-server", "status"});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.Text().find("/run/qvrscannerd/no-such-server/qvrscannerd.sock"), std::string::npos) << r.Text();

    // Standard input still takes its commands beside the socket.
    ASSERT_EQ(s.process().WriteLine("players"), 0);
    EXPECT_TRUE(s.process().WaitForLine("0, Some One, 10.0.0.21, 40, not scanned", 5000));
    EXPECT_EQ(s.process().Terminate(15000), 0);
    // The socket file goes with the scanner.
    EXPECT_FALSE(std::filesystem::exists(s.Socket()));
}

// The kick that follows a ban takes the banned player's client number: a
// name that loses its quote on the console must not hit the player whose
// name it then reads as.
TEST(ControlService, ABanKicksItsOwnPlayerNotOneOfTheNameMadeSafe) {
    Service s;
    s.Start();
    const int innocent = s.sim.Join("Victim", "10.0.0.31", 27003, "40");
    const int banned = s.sim.Join("Victim\"", "10.0.0.32", 27004, "40");
    ASSERT_GE(innocent, 0);
    ASSERT_GE(banned, 0);
    ASSERT_TRUE(WaitUntil([&] { return s.Ctl({"players"}).Text().find("Victim\", 10.0.0.32") != std::string::npos; },
                          10000));
    ToolRun r = s.Ctl({"ban", "Victim\"", "10"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.Text(), "banned Victim\" (10.0.0.32) for 10 minutes\n");
    EXPECT_TRUE(s.sim.WaitForOutput("kicked " + std::to_string(banned) + " Victim\"", 10000));
    s.sim.Drain(200);
    EXPECT_TRUE(s.sim.OutputLines("kicked " + std::to_string(innocent) + " ").empty());
    EXPECT_TRUE(s.sim.OutputLines("rcon: kick ").empty());
    EXPECT_NE(s.Ctl({"players"}).Text().find(std::to_string(innocent) + ", Victim, 10.0.0.31"), std::string::npos);
}

// A ban whose file cannot be written is in force all the same, and whoever
// asked is told: qvrctl exits 1 and standard input answers the same words.
TEST(ControlService, ABanThatCannotBeSavedIsAnsweredNotSaved) {
    Service s;
    s.Start();
    // The DB folder becomes a file: no store can write there any more.
    std::filesystem::remove_all(s.dir().File("DB"));
    std::ofstream(s.dir().File("DB")) << "in the way\n";

    ToolRun r = s.Ctl({"ban", "Bad Guy", "60"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.Text(), "banned Bad Guy (10.0.0.22) for 60 minutes, but not saved: the ban file cannot be written\n");
    EXPECT_TRUE(s.sim.WaitForOutput("rcon: clientkick 1", 5000));  // in force: kicked all the same
    r = s.Ctl({"--json", "ban", "Gone Player"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(Json::parse(r.Text())["result"], "failed");
    r = s.Ctl({"unban", "Gone Player"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.Text(), "unbanned Gone Player, but not saved: the ban file cannot be written\n");

    ASSERT_EQ(s.process().WriteLine("ban Some One 5"), 0);
    EXPECT_TRUE(s.process().WaitForLine(
        "banned Some One (10.0.0.21) for 5 minutes, but not saved: the ban file cannot be written", 5000));
}

// A ban and its lifting through the socket reach the webhook with the peer's
// user name as the one who made them.
TEST(ControlService, WebhookNoticesNameTheSocketsUser) {
    testsupport::HttpStub hook;
    ASSERT_TRUE(hook.Listening());
    Service s;
    s.Start("WEBHOOKURL=" + hook.Address() + "\n");
    passwd* me = ::getpwuid(::geteuid());
    ASSERT_NE(me, nullptr);
    const std::string by = InertText(std::string("control socket: ") + me->pw_name);  // as the message shows it
    ASSERT_EQ(s.Ctl({"ban", "Bad Guy", "60"}).status, 0);
    ASSERT_EQ(s.Ctl({"unban", "Bad Guy"}).status, 0);
    ASSERT_TRUE(hook.WaitForRequests(3, 15000));  // online, ban, lifted
    std::map<std::string, Json> byTitle;
    for (const auto& r : hook.Requests()) {
        Json body = Json::parse(r.body);
        byTitle[body["embeds"][0]["title"]] = body["embeds"][0];
    }
    ASSERT_TRUE(byTitle.count("Player banned") && byTitle.count("Ban lifted"));
    for (const char* title : {"Player banned", "Ban lifted"}) {
        const Json& fields = byTitle[title]["fields"];
        EXPECT_EQ(fields[1]["value"], "Bad Guy") << title;
        EXPECT_EQ(fields[2]["value"], "10.0.0.22") << title;
        EXPECT_EQ(fields.back()["value"], by) << title;
    }
    EXPECT_EQ(byTitle["Player banned"]["fields"][3]["value"], "1 Hour 0 Secs");
}

TEST(ControlService, QuitOnTheSocketStopsOnlyWhenAllowed) {
    Service s;
    s.Start("CONTROLQUIT=1\n");
    ToolRun r = s.Ctl({"quit"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.Text(), "stopping\n");
    EXPECT_TRUE(WaitUntil([&] { return !s.process().Running(); }, 15000));
    EXPECT_EQ(s.process().Terminate(), 0);
    EXPECT_TRUE(s.sim.WaitForOutput("rcon: say QVR Scanner 2.82 - Offline", 5000));
}

// A peer of another user is refused with nothing done; a member of the
// socket's group is served. Needs root to run qvrctl as another user.
TEST(ControlService, PeersOfAnotherUserAreRefusedAndGroupMembersServed) {
    if (::geteuid() != 0) {
        if (std::getenv("CI")) FAIL() << "CI runs as root; this test needs it";
        GTEST_SKIP() << "needs root to run qvrctl as another user";
    }
    Service s;
    s.Start();
    struct stat st {};
    ASSERT_EQ(::stat(s.Socket().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0660u);
    // Let others reach the folder; the socket file's own mode still keeps
    // them out.
    ASSERT_EQ(::chmod(s.dir().path().c_str(), 0711), 0);
    const std::string nobody = "--reuid=65534", nogroup = "--regid=65534";
    auto asNobody = [&](std::vector<std::string> groups, std::vector<std::string> args) {
        std::vector<std::string> a = {nobody, nogroup};
        a.insert(a.end(), groups.begin(), groups.end());
        a.push_back(BIN + "/qvrctl");
        a.push_back("--socket");
        a.push_back(s.Socket());
        a.insert(a.end(), args.begin(), args.end());
        return RunTool("/usr/bin/setpriv", a);
    };
    ToolRun r = asNobody({"--clear-groups"}, {"ban", "Some One"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.Text().find(s.Socket() + ": Permission denied"), std::string::npos) << r.Text();
    // With the file opened to everyone, the credentials check refuses.
    ASSERT_EQ(::chmod(s.Socket().c_str(), 0666), 0);
    r = asNobody({"--clear-groups"}, {"ban", "Some One"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.lines.at(0), "not allowed");
    EXPECT_TRUE(s.LogHas("control: refused a connection (by nobody)"));
    EXPECT_FALSE(s.LogHas("control: ban Some One"));
    EXPECT_EQ(s.Ctl({"bans"}).Text(), "");
    // A member of the socket file's group is served (and named in the log).
    ASSERT_EQ(::chmod(s.Socket().c_str(), 0660), 0);
    r = asNobody({"--groups=" + std::to_string(st.st_gid)}, {"players"});
    EXPECT_EQ(r.status, 0) << r.Text();
    EXPECT_TRUE(s.LogHas("control: players (by nobody)"));
}

// A operator socket path the scanner cannot take (another process answers
// on it) is an alert; the scanner runs on without its socket.
TEST(ControlService, APathItCannotTakeIsAnAlert) {
    Service s;
    int squatter = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::snprintf(a.sun_path, sizeof a.sun_path, "%s", s.Socket().c_str());
    ASSERT_EQ(::bind(squatter, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(::listen(squatter, 4), 0);
    s.stderrJoined = true;
    s.Start();
    EXPECT_TRUE(
        s.LogHas("alert: The control socket qvrscannerd.sock could not be opened: another scanner answers on it"));
    EXPECT_TRUE(s.process().Running());
    ::close(squatter);
}

// The scanner refuses a peer at once and closes without reading its command,
// so qvrctl's send may meet a closed socket: the refusal is still what it
// reports, every time.
TEST(ControlService, RefusalThatClosesBeforeTheCommandIsReadIsReported) {
    testsupport::TempDir dir("qvr-refusal");
    const std::string path = dir.path() + "/refusing.sock";
    int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::snprintf(a.sun_path, sizeof a.sun_path, "%s", path.c_str());
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(::listen(listener, 16), 0);
    std::thread refuser([listener] {
        for (;;) {
            int c = ::accept(listener, nullptr, nullptr);
            if (c < 0) return;
            (void)::send(c, "not allowed\n", 12, MSG_NOSIGNAL);
            ::close(c);
        }
    });
    for (int i = 0; i < 40; ++i) {
        ToolRun r = RunTool(BIN + "/qvrctl", {"--socket", path, "players"});
        ASSERT_EQ(r.status, 1) << "run " << i << ": " << r.Text();
        ASSERT_EQ(r.lines.at(0), "not allowed") << "run " << i;
    }
    ::shutdown(listener, SHUT_RDWR);
    ::close(listener);
    refuser.join();
}

TEST(ControlService, FloodsSilentClientsAndOverlongLinesLeaveThePollsGoing) {
    Service s;
    s.Start();
    auto connect = [&] {
        int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        std::snprintf(a.sun_path, sizeof a.sun_path, "%s", s.Socket().c_str());
        EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        return fd;
    };
    s.sim.Drain(20);
    const size_t pollsBefore = s.sim.OutputLines("rcon: status").size();
    // Overlong lines are answered and their connections closed.
    for (int i = 0; i < 5; ++i) {
        int fd = connect();
        std::string junk(20000, 'z');
        (void)::send(fd, junk.data(), junk.size(), MSG_NOSIGNAL);
        char buf[256] = {};
        pollfd p{fd, POLLIN, 0};
        ASSERT_EQ(::poll(&p, 1, 5000), 1);
        EXPECT_EQ(std::string(buf, static_cast<size_t>(std::max<ssize_t>(0, ::recv(fd, buf, sizeof buf - 1, 0)))),
                  "line too long (at most 4096 bytes)\n.failed\n");
        ::close(fd);
    }
    std::vector<int> held;
    for (int i = 0; i < 60; ++i) held.push_back(connect());
    // Every place is taken by a silent client: qvrctl is told so.
    ToolRun r = s.Ctl({"status"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.Text().find("too many connections"), std::string::npos) << r.Text();
    // The engine polls on meanwhile.
    EXPECT_TRUE(WaitUntil(
        [&] {
            s.sim.Drain(5);
            return s.sim.OutputLines("rcon: status").size() >= pollsBefore + 3;
        },
        10000));
    for (int fd : held) ::close(fd);
    EXPECT_TRUE(WaitUntil([&] { return s.Ctl({"players"}).status == 0; }, 5000));
    EXPECT_TRUE(s.process().Running());
}

// ---- readiness and watchdog ------------------------------------------------

TEST(ServiceNotify, ReadyStatusWatchdogAndStopping) {
    testsupport::TempDir dir("qvr-notify");
    NotifySocket manager(dir.File("notify"));
    ASSERT_TRUE(manager.bound);
    Service s;
    s.Start("", {{"NOTIFY_SOCKET", dir.File("notify")}, {"WATCHDOG_USEC", "2000000"}});
    std::vector<std::string> seen;
    ASSERT_TRUE(manager.WaitFor("READY=1", 5000, &seen));
    EXPECT_NE(seen.back().find("STATUS="), std::string::npos) << seen.back();
    ASSERT_TRUE(manager.WaitFor("STATUS=Online, 2 players", 10000, &seen));
    ASSERT_EQ(s.sim.Send("leave Bad Guy"), 0);
    EXPECT_TRUE(manager.WaitFor("STATUS=Online, 1 player", 10000));
    // Pings at about half the interval while the engine works.
    const int pings = manager.Count("WATCHDOG=1", 3000);
    EXPECT_GE(pings, 2);
    EXPECT_LE(pings, 4);
    ASSERT_EQ(::kill(s.process().Pid(), SIGTERM), 0);
    EXPECT_TRUE(manager.WaitFor("STOPPING=1", 5000));
    EXPECT_EQ(s.process().Terminate(15000), 0);
}

// A hung enforcement cycle stops the pings even though the rotator still
// turns; they come back once it moves again.
TEST(ServiceNotify, WatchdogPingsStopWhileTheEnforcementHangs) {
    controltest::ControlRig rig(1.0);
    testsupport::TempDir dir("qvr-watchdog");
    NotifySocket manager(dir.File("notify"));
    ASSERT_TRUE(manager.bound);
    ::setenv("NOTIFY_SOCKET", dir.File("notify").c_str(), 1);
    // Pings every 1.5 s; a loop is live when it moved within 1.5 s (an
    // enforcement cycle of this rig, poll and console spacing included, is
    // well inside that).
    ::setenv("WATCHDOG_USEC", "3000000", 1);
    rig.Start();
    // sd_notify reads the variables at each message; they stay for the test.
    struct Unset {
        ~Unset() {
            ::unsetenv("NOTIFY_SOCKET");
            ::unsetenv("WATCHDOG_USEC");
        }
    } unset;
    ServiceNotifier notifier(rig.engine(), [] { return std::string("Online"); });
    ASSERT_TRUE(notifier.enabled());
    EXPECT_EQ(notifier.watchdogMs(), 3000u);
    rig.engine().SetWorkProgress(&notifier);
    ASSERT_EQ(rig.Take(), 0);
    notifier.Ready();
    ASSERT_TRUE(manager.WaitFor("READY=1", 2000));
    EXPECT_GE(manager.Count("WATCHDOG=1", 3500), 2);
    int whileHung = 0;
    {
        // The enforcement worker waits on the table lock, as in a deadlock.
        PlayerTableLease hang = rig.engine().LeaseTable();
        (void)manager.Count("WATCHDOG=1", 1600);  // a ping already due may still come
        whileHung = manager.Count("WATCHDOG=1", 3500);
        EXPECT_TRUE(rig.engine().rotatorActive.load());
    }
    EXPECT_EQ(whileHung, 0);
    EXPECT_GE(manager.Count("WATCHDOG=1", 3500), 2);
    rig.engine().StopWorkers();
    rig.engine().SetWorkProgress(nullptr);
}

// ---- the unit ------------------------------------------------------------

// The unit's ExecStart, run as systemd would run qvrscannerd@league1: its
// working folder, its environment, the folders it makes, stdin from nothing,
// a NOTIFY_SOCKET, then commanded through its runtime folder's socket.
TEST(ServiceUnit, ExecStartAsTheUnitRunsItReachesOnline) {
    std::ifstream in(std::string(QVR_SOURCE_DIR) + "/packaging/qvrscannerd@.service.in");
    std::stringstream text;
    text << in.rdbuf();
    testsupport::TempDir root("qvr-unit");
    const std::string state = root.File("var/lib"), runtime = root.File("run");
    auto expand = [&](std::string v) {
        v = std::regex_replace(v, std::regex("%S"), state);
        v = std::regex_replace(v, std::regex("%t"), runtime);
        v = std::regex_replace(v, std::regex("%i"), "league1");
        return std::regex_replace(v, std::regex("@QVR_BIN_PATH@"), BIN);
    };
    std::string execStart, workingDirectory, stateDirectory, runtimeDirectory, type, standardInput;
    std::vector<std::pair<std::string, std::string>> env;
    std::string line;
    while (std::getline(text, line)) {
        const size_t eq = line.find('=');
        if (line.empty() || line[0] == '#' || eq == std::string::npos) continue;
        const std::string key = line.substr(0, eq), value = expand(line.substr(eq + 1));
        if (key == "ExecStart") execStart = value;
        if (key == "WorkingDirectory") workingDirectory = value;
        if (key == "StateDirectory") stateDirectory = state + "/" + value;
        if (key == "RuntimeDirectory") runtimeDirectory = runtime + "/" + value;
        if (key == "Type") type = value;
        if (key == "StandardInput") standardInput = value;
        if (key == "Environment") env.emplace_back(value.substr(0, value.find('=')), value.substr(value.find('=') + 1));
    }
    ASSERT_EQ(execStart, BIN + "/qvrscannerd");
    EXPECT_EQ(type, "notify");
    EXPECT_EQ(standardInput, "null");
    EXPECT_EQ(workingDirectory, stateDirectory);
    // What systemd does before ExecStart: the two folders, and the variables
    // it gives a service with them.
    std::filesystem::create_directories(stateDirectory);
    std::filesystem::create_directories(runtimeDirectory);
    env.emplace_back("STATE_DIRECTORY", stateDirectory);
    env.emplace_back("RUNTIME_DIRECTORY", runtimeDirectory);
    NotifySocket manager(root.File("notify"));
    env.emplace_back("NOTIFY_SOCKET", root.File("notify"));

    // Adding a server as the README says: its settings with the password.
    testsupport::MohaaSim sim;
    ASSERT_EQ(sim.Start({"--password", "unit-secret"}), 0);
    ASSERT_GE(sim.Join("Some One", "10.0.0.21", 27001, "40"), 0);
    std::string xdg;
    for (const auto& [k, v] : env)
        if (k == "XDG_CONFIG_HOME") xdg = v;
    ASSERT_EQ(xdg, stateDirectory);
    std::filesystem::create_directories(xdg + "/QVRScanner");
    std::ofstream(xdg + "/QVRScanner/QVRScanner.ini")
        << "[QVRScanner]\nSERVERPORT=" << sim.Port() << "\nREMEMBERRCON=1\nRCONPASSWORD=unit-secret\n"
        << "CLIENTPORT=" << FreeTcpPort() << "\n";

    testsupport::ChildProcess unit;
    ASSERT_EQ(unit.Start(execStart, {}, env, workingDirectory, /*stdinClosed=*/false), 0);
    unit.CloseStdin();  // as /dev/null: nothing to read
    ASSERT_TRUE(manager.WaitFor("READY=1", 10000));
    ASSERT_TRUE(manager.WaitFor("STATUS=Online, 1 player", 15000));
    const std::string socket = runtimeDirectory + "/qvrscannerd.sock";
    ToolRun r = RunTool(BIN + "/qvrctl", {"--socket", socket, "status"});
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.Text().find("State: Online, 1 player\n"), std::string::npos) << r.Text();
    EXPECT_EQ(unit.Terminate(15000), 0);
    // Its data stays in its own working folder, and the password is no
    // longer in clear in its settings.
    EXPECT_TRUE(std::filesystem::exists(stateDirectory + "/DB/BannedPlayers.dat"));
    EXPECT_EQ(testsupport::ReadFile(xdg + "/QVRScanner/QVRScanner.ini").find("unit-secret"), std::string::npos);
}

}  // namespace
}  // namespace qvr
