// qvrscannerd's life as an operator and the service manager see it: signals
// that are not a stop, a second copy with the same settings, core dumps, a
// client port held by another program, a game server that falls silent, a
// league that refuses the scanner's password, and the league password file
// where the unit's sandbox lets it be read.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include <nlohmann/json.hpp>

#include "common/clock.h"
#include "platform/socket.h"
#include "support/child_process.h"
#include "support/mohaa_sim.h"
#include "support/pg_cluster.h"
#include "support/temp_dir.h"
#include "support/wait_until.h"

namespace qvr {
namespace {

using testsupport::ReadFile;
using testsupport::RunTool;
using testsupport::ToolRun;
using testsupport::WaitUntil;
using Env = std::vector<std::pair<std::string, std::string>>;

const std::string BIN = QVR_BIN_DIR;

// A TCP port nobody listens on right now (the kernel's pick, released again).
uint16_t FreeTcpPort() {
    platform::TcpListener probe;
    return probe.Listen(0, 0) == 0 ? probe.LocalPort() : 0;
}

// qvrscannerd (standard error joined to its output) in a folder of its own,
// against a simulator with two players; a client port of its own unless the
// settings give one.
class Daemon {
public:
    Daemon() : m_dir("qvr-life") { std::filesystem::create_directories(m_dir.File("cfg/QVRScanner")); }

    void Start(const std::string& extraSettings = "", Env env = {}) {
        ASSERT_EQ(sim.Start({"--password", "life-secret"}), 0);
        ASSERT_GE(sim.Join("Some One", "10.0.0.21", 27001, "40"), 0);
        ASSERT_GE(sim.Join("Bad Guy", "10.0.0.22", 27002, "55"), 0);
        std::ofstream(m_dir.File("cfg/QVRScanner/QVRScanner.ini"))
            << "[QVRScanner]\nSERVERPORT=" << sim.Port() << "\nREMEMBERRCON=1\nRCONPASSWORD=life-secret\n"
            << (extraSettings.find("CLIENTPORT=") == std::string::npos
                    ? "CLIENTPORT=" + std::to_string(FreeTcpPort()) + "\n"
                    : std::string())
            << extraSettings;
        ASSERT_EQ(StartCopy(m_process, env), 0);
        ASSERT_TRUE(m_process.WaitForLine("Game Server now under scanner control.", 15000));
    }
    // One more qvrscannerd with the same settings and working folder.
    int StartCopy(testsupport::ChildProcess& process, Env env = {}) {
        env.emplace_back("XDG_CONFIG_HOME", m_dir.File("cfg"));
        return process.Start("/bin/sh", testsupport::WithStderrJoined(BIN + "/qvrscannerd"), env, m_dir.path());
    }
    ToolRun Ctl(std::vector<std::string> args) {
        args.insert(args.begin(), {"--socket", m_dir.File("qvrscannerd.sock")});
        return RunTool(BIN + "/qvrctl", args);
    }
    const testsupport::TempDir& dir() const { return m_dir; }
    testsupport::ChildProcess& process() { return m_process; }
    testsupport::MohaaSim sim;

private:
    testsupport::TempDir m_dir;
    testsupport::ChildProcess m_process;
};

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
    // Messages until one contains text (is text, with exact); false on time-out.
    bool WaitFor(const std::string& text, int timeoutMs, bool exact = false) {
        const uint64_t deadline = MonotonicMs() + static_cast<uint64_t>(timeoutMs);
        while (MonotonicMs() < deadline) {
            pollfd p{m_fd, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(deadline - MonotonicMs())) <= 0) return false;
            char buf[4096];
            const ssize_t n = ::recv(m_fd, buf, sizeof buf, 0);
            const std::string m = n > 0 ? std::string(buf, static_cast<size_t>(n)) : "";
            if (exact ? m == text : m.find(text) != std::string::npos) return true;
        }
        return false;
    }
    bool bound = false;

private:
    std::string m_path;
    int m_fd = -1;
};

// The day's log files in folder.
std::vector<std::string> LogFiles(const std::string& folder) {
    std::vector<std::string> files;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(folder, ec))
        if (e.path().filename().string().rfind("scan", 0) == 0) files.push_back(e.path().string());
    return files;
}

// ---- signals -------------------------------------------------------------

// SIGHUP (log rotation's signal) starts the day's log file afresh and
// changes nothing else; SIGPIPE is no stop either. The scanner keeps
// answering and a later SIGTERM still runs the whole stop.
TEST(ServiceSignals, HangupAndBrokenPipeAreNoStop) {
    for (int sig : {SIGHUP, SIGPIPE}) {
        SCOPED_TRACE(sig);
        Daemon d;
        d.Start("ENABLELOG=1\n");
        const std::vector<std::string> logs = LogFiles(d.dir().File("Logs"));
        ASSERT_EQ(logs.size(), 1u);
        const std::string moved = logs[0] + ".1";  // as logrotate moves it
        if (sig == SIGHUP) std::filesystem::rename(logs[0], moved);
        ASSERT_EQ(::kill(d.process().Pid(), sig), 0);
        ToolRun r = d.Ctl({"status"});
        EXPECT_EQ(r.status, 0) << r.Text();
        EXPECT_NE(r.Text().find("State: Online, 2 players"), std::string::npos) << r.Text();
        if (sig == SIGHUP) {
            EXPECT_TRUE(WaitUntil([&] { return ReadFile(logs[0]).find("----\r\n") != std::string::npos; }, 5000));
            EXPECT_TRUE(WaitUntil([&] { return ReadFile(logs[0]).find("control: status") != std::string::npos; }, 5000))
                << ReadFile(logs[0]);
            EXPECT_EQ(ReadFile(moved).find("control: status"), std::string::npos);
        }
        ASSERT_TRUE(d.process().Running());
        ASSERT_EQ(::kill(d.process().Pid(), SIGTERM), 0);
        EXPECT_TRUE(d.process().WaitForLine("Scanner Offline", 15000));
        EXPECT_EQ(d.process().Terminate(15000), 0);
        EXPECT_TRUE(std::filesystem::exists(d.dir().File("DB/PlayerDB.dat")));
    }
}

// ---- one scanner per settings folder ----------------------------------------

TEST(ServiceInstance, SecondCopyWithTheSameSettingsSaysWhoHoldsThemAndEnds) {
    Daemon d;
    d.Start();
    testsupport::ChildProcess second;
    ASSERT_EQ(d.StartCopy(second), 0);
    std::string line;
    EXPECT_TRUE(second.WaitForLine("already running", 10000, &line));
    EXPECT_NE(line.find("(process " + std::to_string(d.process().Pid()) + ")"), std::string::npos) << line;
    EXPECT_NE(line.find(d.dir().File("cfg/QVRScanner")), std::string::npos) << line;
    EXPECT_TRUE(WaitUntil([&] { return !second.Running(); }, 10000));
    EXPECT_EQ(second.Terminate(), 1);
    EXPECT_TRUE(second.LinesContaining("Game Server now under scanner control.").empty());
    // The first one goes on, alone.
    ToolRun r = d.Ctl({"status"});
    EXPECT_EQ(r.status, 0) << r.Text();
    EXPECT_EQ(d.process().Terminate(15000), 0);
    // Once it has ended the settings are free again.
    testsupport::ChildProcess third;
    ASSERT_EQ(d.StartCopy(third), 0);
    EXPECT_TRUE(third.WaitForLine("Game Server now under scanner control.", 15000));
    EXPECT_EQ(third.Terminate(15000), 0);
}

// ---- core dumps --------------------------------------------------------------

// Neither program leaves a core dump (its memory holds the RCON password),
// even where core dumps are allowed.
TEST(ServiceMemory, NeitherProgramDumpsItsMemory) {
    for (const std::string program : {"qvrscannerd", "qvrscanner"}) {
        SCOPED_TRACE(program);
        if (!std::filesystem::exists(BIN + "/" + program)) continue;  // built without the window
        testsupport::TempDir dir("qvr-core");
        std::filesystem::create_directories(dir.File("cfg/QVRScanner"));
        std::ofstream(dir.File("cfg/QVRScanner/QVRScanner.ini"))
            << "[QVRScanner]\nSERVERPORT=9\nREMEMBERRCON=1\nRCONPASSWORD=core-secret\n";
        // Everything the child needs is made before the fork.
        const std::string path = BIN + "/" + program;
        std::vector<std::string> envText = {"XDG_CONFIG_HOME=" + dir.File("cfg"), "QT_QPA_PLATFORM=offscreen"};
        for (char** e = environ; *e; ++e)
            if (std::strncmp(*e, "XDG_CONFIG_HOME=", 16) != 0 && std::strncmp(*e, "QT_QPA_PLATFORM=", 16) != 0)
                envText.emplace_back(*e);
        std::vector<char*> envp;
        for (std::string& e : envText) envp.push_back(e.data());
        envp.push_back(nullptr);
        char* const argv[] = {const_cast<char*>(path.c_str()), nullptr};
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            const rlimit unlimited{RLIM_INFINITY, RLIM_INFINITY};
            (void)::setrlimit(RLIMIT_CORE, &unlimited);
            const int null = ::open("/dev/null", O_RDWR);
            ::dup2(null, 0), ::dup2(null, 1), ::dup2(null, 2);
            if (::chdir(dir.path().c_str()) != 0) ::_exit(126);
            ::execve(path.c_str(), argv, envp.data());
            ::_exit(127);
        }
        // Well into its run: it holds its settings folder.
        const std::string lock = dir.File("cfg/QVRScanner/QVRScanner.lock");
        EXPECT_TRUE(WaitUntil([&] { return ReadFile(lock) == std::to_string(pid) + "\n"; }, 15000));
        ASSERT_EQ(::kill(pid, SIGQUIT), 0);
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFSIGNALED(status));
        EXPECT_FALSE(WCOREDUMP(status));
        for (const auto& e : std::filesystem::directory_iterator(dir.path()))
            EXPECT_NE(e.path().filename().string().rfind("core", 0), 0u) << e.path();
    }
}

// ---- the client link's port -------------------------------------------------

// Another program holds CLIENTPORT: an alert says so, and the status (qvrctl,
// JSON, the service manager's STATUS=) says the client link is not listening
// until the port is free and the link listens after all.
TEST(ServiceClientLink, PortHeldByAnotherProgramShowsInAlertAndStatus) {
    platform::TcpListener blocker;
    ASSERT_EQ(blocker.Listen(0, 0, 4), 0);
    const std::string port = std::to_string(blocker.LocalPort());
    testsupport::TempDir notifyDir("qvr-life-notify");
    NotifySocket manager(notifyDir.File("notify"));
    ASSERT_TRUE(manager.bound);
    Daemon d;
    d.Start("CLIENTPORT=" + port + "\n", {{"NOTIFY_SOCKET", notifyDir.File("notify")}});
    const std::string state = "Online, 2 players, client link not listening (port " + port + " in use)";
    d.process().Drain(200);
    std::vector<std::string> alerts = d.process().LinesContaining("alert: Client link");
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_NE(alerts[0].find("Cannot listen on port " + port), std::string::npos) << alerts[0];
    ToolRun r = d.Ctl({"status"});
    EXPECT_NE(r.Text().find("State: " + state + "\n"), std::string::npos) << r.Text();
    r = d.Ctl({"--json", "status"});
    const nlohmann::json blocked = nlohmann::json::parse(r.Text(), nullptr, false);
    EXPECT_EQ(blocked.value("clientLink", nlohmann::json()),
              nlohmann::json({{"listening", false}, {"port", blocker.LocalPort()}}))
        << r.Text();
    EXPECT_TRUE(manager.WaitFor("STATUS=" + state, 10000));

    blocker.Close();
    EXPECT_TRUE(d.process().WaitForLine("Client link - listening on port " + port, 15000));
    r = d.Ctl({"status"});
    EXPECT_NE(r.Text().find("State: Online, 2 players\n"), std::string::npos) << r.Text();
    r = d.Ctl({"--json", "status"});
    EXPECT_FALSE(nlohmann::json::parse(r.Text(), nullptr, false).contains("clientLink")) << r.Text();
    EXPECT_TRUE(manager.WaitFor("STATUS=Online, 2 players", 10000, /*exact=*/true));
}

// ---- a game server that falls silent -------------------------------------------

// Polls that go unanswered: the status (qvrctl, JSON, the service manager's
// STATUS=) says how long the game server has been silent instead of the
// player count of its last answer, and says Online again once it answers.
TEST(ServiceGameServer, SilentServerShowsInStatusUntilItAnswersAgain) {
    testsupport::TempDir notifyDir("qvr-life-notify");
    NotifySocket manager(notifyDir.File("notify"));
    ASSERT_TRUE(manager.bound);
    Daemon d;
    d.Start("", {{"NOTIFY_SOCKET", notifyDir.File("notify")}});
    ASSERT_TRUE(manager.WaitFor("STATUS=Online, 2 players", 10000, /*exact=*/true));

    ASSERT_EQ(d.sim.Send("silent on"), 0);
    const std::regex silent("\nState: Game server silent for ([0-9]+) s\n");
    std::string text;
    std::smatch seconds;
    ASSERT_TRUE(WaitUntil(
        [&] {
            text = d.Ctl({"status"}).Text();
            return std::regex_search(text, seconds, silent);
        },
        60000))
        << text;
    EXPECT_GE(std::stoi(seconds[1].str()), 1) << text;
    const nlohmann::json json = nlohmann::json::parse(d.Ctl({"--json", "status"}).Text(), nullptr, false);
    ASSERT_TRUE(json.contains("gameServer")) << json.dump();
    EXPECT_EQ(json["gameServer"]["answering"], false);
    EXPECT_GE(json["gameServer"]["silentSeconds"].get<int>(), std::stoi(seconds[1].str()));
    EXPECT_EQ(json["state"], "online");
    EXPECT_TRUE(manager.WaitFor("STATUS=Game server silent for ", 30000));

    ASSERT_EQ(d.sim.Send("silent off"), 0);
    EXPECT_TRUE(WaitUntil([&] { return d.Ctl({"status"}).Text().find("\nState: Online, 2 players\n") !=
                                       std::string::npos; },
                          60000));
    EXPECT_FALSE(nlohmann::json::parse(d.Ctl({"--json", "status"}).Text(), nullptr, false).contains("gameServer"));
    EXPECT_TRUE(manager.WaitFor("STATUS=Online, 2 players", 30000, /*exact=*/true));
}

// ---- a league that refuses the scanner ------------------------------------------

// The league database refuses the password: the status (qvrctl, JSON, the
// service manager's STATUS=) names libpq's reason beside "unreachable", not
// only that the league cannot be reached.
TEST(ServiceLeague, RefusedPasswordIsNamedInStatus) {
    testsupport::PgCluster cluster;
    ASSERT_EQ(cluster.Start(), 0) << cluster.Error();
    ASSERT_EQ(cluster.Psql("postgres", "CREATE ROLE qvr_refused LOGIN PASSWORD 'right-secret';"), 0);
    ASSERT_EQ(cluster.CreateDatabase("qvr_refused", "qvr_refused"), 0);
    testsupport::TempDir notifyDir("qvr-life-notify");
    NotifySocket manager(notifyDir.File("notify"));
    ASSERT_TRUE(manager.bound);
    Daemon d;
    d.Start("LEAGUEDB=" + cluster.TcpConnInfo("qvr_refused", "qvr_refused", "wrong-secret") + "\n",
            {{"NOTIFY_SOCKET", notifyDir.File("notify")}});
    const std::string reason = "password authentication failed for user \"qvr_refused\"";
    std::string text;
    ASSERT_TRUE(WaitUntil(
        [&] {
            text = d.Ctl({"status"}).Text();
            return text.find(reason) != std::string::npos;
        },
        20000))
        << text;
    const std::regex league("\nLeague: unreachable, [0-9]+ changes? queued \\(([^\n]*)\\)\n$");
    std::smatch why;
    ASSERT_TRUE(std::regex_search(text, why, league)) << text;
    EXPECT_NE(why[1].str().find(reason), std::string::npos) << text;
    EXPECT_EQ(text.find("wrong-secret"), std::string::npos) << text;
    const nlohmann::json json = nlohmann::json::parse(d.Ctl({"--json", "status"}).Text(), nullptr, false);
    EXPECT_EQ(json["league"]["connected"], false) << json.dump();
    EXPECT_EQ(json["league"]["error"], why[1].str()) << json.dump();
    EXPECT_TRUE(manager.WaitFor(reason, 20000));
}

// ---- the league password under the unit ----------------------------------------

// The unit's environment, its %-specifiers expanded for instance league1.
Env UnitEnvironment(const std::string& state) {
    std::ifstream in(std::string(QVR_SOURCE_DIR) + "/packaging/qvrscannerd@.service.in");
    std::stringstream text;
    text << in.rdbuf();
    Env env;
    std::string line;
    while (std::getline(text, line)) {
        if (line.rfind("Environment=", 0) != 0) continue;
        std::string v = line.substr(std::strlen("Environment="));
        v = std::regex_replace(v, std::regex("%S"), state);
        v = std::regex_replace(v, std::regex("%i"), "league1");
        env.emplace_back(v.substr(0, v.find('=')), v.substr(v.find('=') + 1));
    }
    return env;
}

// Under the unit the home is /nonexistent and hidden (ProtectHome), so a
// ~/.pgpass cannot serve; the unit names a password file in the instance's
// state folder, which libpq reads for a LEAGUEDB without a password.
TEST(ServiceUnit, LeaguePasswordFileInTheStateFolderServesTheUnit) {
    testsupport::PgCluster cluster;
    ASSERT_EQ(cluster.Start(), 0) << cluster.Error();
    ASSERT_EQ(cluster.Psql("postgres", "CREATE ROLE qvr_unit LOGIN PASSWORD 'pgpass-secret';"), 0);
    ASSERT_EQ(cluster.CreateDatabase("qvr_unit", "qvr_unit"), 0);

    testsupport::TempDir root("qvr-unit-pgpass");
    const std::string state = root.File("var/lib");
    const std::string folder = state + "/qvrscannerd/league1";
    Env env = UnitEnvironment(state);
    std::string passFile;
    for (const auto& [k, v] : env)
        if (k == "PGPASSFILE") passFile = v;
    ASSERT_FALSE(passFile.empty()) << "the unit names no PGPASSFILE";
    EXPECT_EQ(passFile.rfind(folder + "/", 0), 0u) << passFile;
    env.emplace_back("HOME", "/nonexistent");

    testsupport::MohaaSim sim;
    ASSERT_EQ(sim.Start({"--password", "unit-secret"}), 0);
    std::filesystem::create_directories(folder + "/QVRScanner");
    std::filesystem::create_directories(std::filesystem::path(passFile).parent_path());
    std::ofstream(folder + "/QVRScanner/QVRScanner.ini")
        << "[QVRScanner]\nSERVERPORT=" << sim.Port() << "\nREMEMBERRCON=1\nRCONPASSWORD=unit-secret\n"
        << "CLIENTPORT=" << FreeTcpPort() << "\nCONTROLSOCKET=\n"
        << "LEAGUEDB=host=127.0.0.1 port=" << cluster.Port() << " dbname=qvr_unit user=qvr_unit\n";
    // As the README says: install -m 0600 by the service's user.
    {
        std::ofstream(passFile) << "127.0.0.1:" << cluster.Port() << ":qvr_unit:qvr_unit:pgpass-secret\n";
    }
    ASSERT_EQ(::chmod(passFile.c_str(), 0600), 0);

    testsupport::ChildProcess unit;
    ASSERT_EQ(unit.Start(BIN + "/qvrscannerd", {}, env, folder), 0);
    std::string line;
    EXPECT_TRUE(unit.WaitForLine("League database connected", 20000, &line)) << line;
    EXPECT_EQ(unit.Terminate(15000), 0);
}

}  // namespace
}  // namespace qvr
