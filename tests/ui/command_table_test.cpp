// The one command table of both programs: the desktop program's window and a
// host built as qvrscannerd builds its own, each online on a game-server
// simulator with the same players, give the same answers and results to the
// same commands, a ban that cannot be saved included.
#include <QTest>

#include <algorithm>
#include <atomic>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/command_interpreter.h"
#include "app/scanner_host.h"
#include "app/startup.h"
#include "engine/scanner_engine.h"
#include "support/mohaa_sim.h"
#include "support/temp_dir.h"
#include "ui_test_helpers.h"

using namespace qvr;
using namespace qvr::ui;
using namespace qvr::ui::test;
using qvr::testsupport::MohaaSim;

namespace {

// Wall time held still, shared by both hosts: remaining ban times and visit
// dates read the same in both however the test is timed.
class HeldWallClock final : public WallClock {
public:
    std::time_t Now() override { return m_now; }

private:
    const std::time_t m_now = std::time(nullptr);
};

class NoPrompt final : public ControlHost {
public:
    int PromptPassword(std::string&, bool&) override { return -1; }
    void SetStatusText(std::string_view) override {}
    void EnablePlayerList(bool) override {}
    void StartRefreshWorkers() override {}
};

struct Answer {
    int result = -1;
    std::vector<std::string> lines;
};

// Runs a line through a command table on a thread of its own, as the operator
// socket and the standard-input reader do, while the window's events go on.
Answer Run(CommandInterpreter& commands, const std::string& line) {
    Answer answer;
    std::atomic<bool> done{false};
    std::thread runner([&] {
        const CommandContext context;
        answer.result = commands.Run(line, context, [&](std::string_view l) { answer.lines.emplace_back(l); });
        done = true;
    });
    const bool ended = QTest::qWaitFor([&] { return done.load(); }, 30000);
    runner.join();
    if (!ended) answer.result = -2;
    return answer;
}

}  // namespace

namespace QTest {
template <>
char* toString(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& l : lines) text += "\n  " + l;
    return qstrdup(text.c_str());
}
}  // namespace QTest

namespace {

// The game server's port and the time online are each host's own.
Answer Comparable(Answer a) {
    std::erase_if(a.lines, [](const std::string& l) { return l.starts_with("Server: ") || l.starts_with("Uptime: "); });
    return a;
}

void WriteConnection(SettingsStore& settings, uint16_t port) {
    for (const auto& [key, value] : std::vector<std::pair<std::string, std::string>>{
             {"SERVERHOST", "127.0.0.1"}, {"SERVERPORT", std::to_string(port)}, {"SERVERLABEL", "Table"},
             {"REMEMBERRCON", "1"}}) {
        QVERIFY(settings.WriteSetting(key, value).ok());
    }
    QVERIFY(settings.WriteRconPassword("pw").ok());
}

void JoinPlayers(MohaaSim& sim) {
    QVERIFY(sim.Join("Some One", "10.1.2.3", 27001, "40") >= 0);
    QVERIFY(sim.Join("Bad Guy", "10.1.2.4", 27002, "60") >= 0);
}

}  // namespace

class CommandTableTest : public QObject {
    Q_OBJECT

private slots:
    void BothProgramsAnswerTheSameCommandsAlike() {
        HeldWallClock wall;
        MohaaSim deskSim, daemonSim;
        QCOMPARE(deskSim.Start({"--password", "pw"}), 0);
        QCOMPARE(daemonSim.Start({"--password", "pw"}), 0);

        // The desktop program: its window, started by AUTOSTART.
        WindowFixture f;
        f.wallClock = &wall;
        PointAtSimulator(f, deskSim.Port());
        WriteConnection(*f.settings, deskSim.Port());
        MainWindow& w = f.Open();
        CommandInterpreter& desktop = w.commands();

        // qvrscannerd's host, set up and started as its main does.
        testsupport::TempDir dir{"qvr-table"};
        SettingsStore settings(dir.File("QVRScanner.ini"));
        WriteConnection(settings, daemonSim.Port());
        EventLog log;
        RecordingAlerts alerts;
        platform::NullDesktop nullDesktop;
        ClientLinkOptions linkOptions;
        linkOptions.port = 0;
        ClientLink clientLink(linkOptions);
        EngineServices services;
        services.log = &log;
        services.settings = &settings;
        services.wallClock = &wall;
        services.alerts = &alerts;
        services.desktop = &nullDesktop;
        services.clientLink = &clientLink;
        services.dataRoot = dir.path();
        NoPrompt headless;
        ScannerHost host(std::make_unique<ScannerEngine>(services), settings, log, headless);
        QCOMPARE(ApplyConnectionSettings(host.engine(), settings), 0);
        host.engine().LoadNoClientKick();
        host.engine().StartWorkers();
        host.ApplyLeagueSettings();
        host.ApplyNoticeSettings();
        std::atomic<int> started{-100};
        std::thread starter([&] { started = host.control().StartScanner(); });
        // On every way out, a failed check's too: the stop qvrscannerd runs.
        struct Stop {
            ScannerHost& host;
            std::thread& starter;
            ~Stop() {
                (void)host.control().StopScanner(true);
                starter.join();
            }
        } stop{host, starter};
        CommandInterpreter& daemon = host.commands();

        QTRY_COMPARE_WITH_TIMEOUT(started.load(), START_ONLINE, 20000);
        QTRY_VERIFY_WITH_TIMEOUT(w.control().online(), 20000);
        JoinPlayers(deskSim);
        JoinPlayers(daemonSim);
        const std::vector<std::string> listed{"0, Some One, 10.1.2.3, 40, not scanned",
                                              "1, Bad Guy, 10.1.2.4, 60, not scanned"};
        QTRY_VERIFY_WITH_TIMEOUT(Run(desktop, "players").lines == listed, 10000);
        QTRY_VERIFY_WITH_TIMEOUT(Run(daemon, "players").lines == listed, 10000);
        // The counters are the enforcement cycle's, a second apart.
        auto counted = [](const Answer& a) { return std::ranges::count(a.lines, "Unscanned: 2") == 1; };
        QTRY_VERIFY_WITH_TIMEOUT(counted(Run(desktop, "status")), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(counted(Run(daemon, "status")), 10000);

        struct Case {
            const char* line;
            int result;
        };
        const Case cases[] = {
            {"dance", COMMAND_USAGE},
            {"players", COMMAND_DONE},
            {"status", COMMAND_DONE},
            {"say hello all", COMMAND_DONE},
            {"kick Nobody", COMMAND_FAILED},
            {"ban Bad Guy 60", COMMAND_DONE},
            {"bans", COMMAND_DONE},
            {"unban Bad Guy", COMMAND_DONE},
            {"unban Bad Guy", COMMAND_FAILED},
            {"history Bad Guy", COMMAND_DONE},
            {"kick Some One", COMMAND_DONE},
        };
        for (const Case& c : cases) {
            const Answer a = Comparable(Run(desktop, c.line));
            const Answer b = Comparable(Run(daemon, c.line));
            QVERIFY2(a.result == c.result, c.line);
            QVERIFY2(b.result == c.result, c.line);
            QVERIFY2(!a.lines.empty(), c.line);
            QCOMPARE(a.lines, b.lines);
        }
        QCOMPARE(Run(desktop, "dance").lines.front(), daemon.UsageLine());

        // Neither ban file can be written any more: both say so alike.
        for (const std::string& root : {f.dir.path().toStdString(), dir.path()}) {
            std::filesystem::remove_all(root + "/DB");
            std::ofstream(root + "/DB") << "in the way\n";
        }
        const Answer a = Run(desktop, "ban Gone 5");
        const Answer b = Run(daemon, "ban Gone 5");
        const std::vector<std::string> notSaved{
            "banned Gone (0.0.0.0) for 5 minutes, but not saved: the ban file cannot be written"};
        QCOMPARE(a.result, COMMAND_FAILED);
        QCOMPARE(b.result, COMMAND_FAILED);
        QVERIFY(a.lines == notSaved);
        QVERIFY(b.lines == notSaved);

    }
};

QTEST_MAIN(CommandTableTest)
#include "command_table_test.moc"
