// The Start and Stop sequences (ScannerControl) with a scripted host, and the
// headless runner qvrscannerd, against mohaa-sim.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/scanner_control.h"
#include "common/clock.h"
#include "control_rig.h"
#include "support/child_process.h"
#include "support/temp_dir.h"
#include "support/wait_until.h"

namespace qvr {
namespace {

using controltest::ControlRig;
using controltest::WAIT_MS;
using testsupport::WaitUntil;

// A host whose prompt answers from a script and records what it was preset with.
class ScriptedHost final : public ControlHost {
public:
    // Serves both directions: as a scripted reply it is what the prompt hands back, and as a
    // preset it is what the prompt was opened with.
    struct Answer {
        std::string password;
        bool remember;
    };
    std::vector<Answer> answers;  // given in order; none left: no prompt possible
    // Gets one entry for each prompt, including one that is then refused, so its size is also the
    // number of prompts made.
    std::vector<Answer> presets;
    std::vector<std::string> statusTexts;
    bool listEnabled = false;
    int refreshStarts = 0;

    // Both parameters go in and out: they arrive with the preset and leave with the scripted
    // answer. The preset is recorded before the script is checked, so with no answers the first
    // call stores one preset, finds 1 > 0 and returns -1 with the parameters unchanged.
    int PromptPassword(std::string& password, bool& remember) override {
        std::lock_guard<std::mutex> guard(m_lock);
        presets.push_back({password, remember});
        if (presets.size() > answers.size()) return -1;
        password = answers[presets.size() - 1].password;
        remember = answers[presets.size() - 1].remember;
        return 0;
    }
    void SetStatusText(std::string_view text) override {
        std::lock_guard<std::mutex> guard(m_lock);
        statusTexts.emplace_back(text);
    }
    void EnablePlayerList(bool enabled) override { listEnabled = enabled; }
    void StartRefreshWorkers() override { ++refreshStarts; }

private:
    // Needed because the host is called on whichever thread runs StartScanner, and one test below
    // runs it on a thread of its own.
    std::mutex m_lock;
};

TEST(ControlStart, PasswordSourcesAndWhatIsRemembered) {
    struct Case {
        const char* what;
        const char* remember;
        const char* stored;
        std::vector<ScriptedHost::Answer> answers;
        int result;
        // The presets expected, in order; an empty list means that the stored password must work
        // without a prompt.
        std::vector<ScriptedHost::Answer> presets;
        const char* rememberAfter;
        const char* storedAfter;
    };
    // The rows differ in where the password comes from. With nothing stored, the prompt opens
    // empty and unticked even if REMEMBERRCON is 1. After a wrong password the next prompt is
    // preset with that attempt, so "bad" comes back before "pw" is given. Settings change when a
    // password has worked: the last row keeps its stored "bad" because no prompt could replace it.
    const std::vector<Case> cases = {
        {"remembered", "1", "pw", {}, START_ONLINE, {}, "1", "pw"},
        {"remember on, no password", "1", "", {{"pw", false}}, START_ONLINE, {{"", false}}, "0", ""},
        {"wrong then right, remembered", "0", "", {{"bad", true}, {"pw", true}}, START_ONLINE,
         {{"", false}, {"bad", true}}, "1", "pw"},
        {"no prompt possible", "0", "", {}, START_NO_PASSWORD, {{"", false}}, "0", ""},
        {"wrong stored, no prompt possible", "1", "bad", {}, START_NO_PASSWORD, {{"bad", true}}, "1", "bad"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ControlRig rig(8.0);
        ASSERT_TRUE(rig.settings().WriteSetting("REMEMBERRCON", c.remember).ok());
        ASSERT_TRUE(rig.settings().WriteRconPassword(c.stored).ok());
        rig.Start();
        ScriptedHost host;
        host.answers = c.answers;
        ScannerControl control(rig.engine(), rig.settings(), host);
        EXPECT_EQ(control.StartScanner(), c.result);
        // Stops the case on a mismatch, because the loop below indexes both lists with the same
        // counter.
        ASSERT_EQ(host.presets.size(), c.presets.size());
        for (size_t i = 0; i < c.presets.size(); ++i) {
            EXPECT_EQ(host.presets[i].password, c.presets[i].password);
            EXPECT_EQ(host.presets[i].remember, c.presets[i].remember);
        }
        EXPECT_EQ(rig.settings().ReadSetting("REMEMBERRCON"), c.rememberAfter);
        EXPECT_EQ(rig.settings().ReadRconPassword(), c.storedAfter);
        EXPECT_EQ(control.online(), c.result == START_ONLINE);
        EXPECT_EQ(control.active(), c.result == START_ONLINE);
        EXPECT_EQ(host.listEnabled, c.result == START_ONLINE);
        EXPECT_EQ(host.refreshStarts, c.result == START_ONLINE ? 1 : 0);
        if (c.result == START_ONLINE) {
            ASSERT_FALSE(host.statusTexts.empty());
            // Looks at the last text alone, since other texts may be set on the way to going
            // online.
            EXPECT_EQ(host.statusTexts.back(), "Online");
        }
    }
}

TEST(ControlStart, StartStopAndStartAgain) {
    ControlRig rig(8.0);
    ASSERT_TRUE(rig.settings().WriteSetting("REMEMBERRCON", "1").ok());
    ASSERT_TRUE(rig.settings().WriteRconPassword("pw").ok());
    rig.Start();
    ScriptedHost host;
    ScannerControl control(rig.engine(), rig.settings(), host);
    EXPECT_EQ(control.StopScanner(), 1);  // nothing to stop
    ASSERT_EQ(control.StartScanner(), START_ONLINE);
    // Starting while already online is refused without disturbing the running scanner, which the
    // successful stop right after confirms.
    EXPECT_EQ(control.StartScanner(), START_IGNORED);

    EXPECT_EQ(control.StopScanner(), 0);
    // An ordinary stop must not set this mark, otherwise the second start further down would be
    // refused.
    EXPECT_FALSE(control.exitStopDone());
    EXPECT_FALSE(control.online());
    EXPECT_FALSE(rig.engine().running.load());
    EXPECT_FALSE(rig.engine().enforcementActive.load());
    EXPECT_FALSE(rig.engine().rotatorActive.load());
    EXPECT_FALSE(rig.engine().underControl.load());
    EXPECT_TRUE(rig.sim().WaitForOutput("rcon: say QVR Scanner 2.82 - Offline"));
    EXPECT_EQ(control.StopScanner(), 1);

    // A new start brings back running, the rotator and the enforcement worker.
    ASSERT_EQ(control.StartScanner(), START_ONLINE);
    EXPECT_TRUE(rig.engine().running.load());
    EXPECT_TRUE(rig.engine().rotatorActive.load());
    size_t polls = rig.SimCount("rcon: status");
    // Asks for at least two polls beyond the count just taken, so a single late request is not
    // enough to pass as a running poller.
    EXPECT_TRUE(WaitUntil([&] { return rig.SimCount("rcon: status") > polls + 1; }, WAIT_MS));
    // The argument makes this the exit stop. It does the same work as an ordinary stop but is
    // final for this ScannerControl.
    EXPECT_EQ(control.StopScanner(true), 0);
    EXPECT_TRUE(control.exitStopDone());
    // After the exit stop nothing starts again.
    EXPECT_EQ(control.StartScanner(), START_STOPPED);
    EXPECT_FALSE(rig.engine().running.load());
}

// qvrscannerd's start worker may not have begun its start when a signal asks
// for the exit stop (a SIGTERM during start-up): that stop finds nothing to
// stop, and the start that follows must not go online behind it, or the
// process would wait for it for ever.
TEST(ControlStart, ExitStopBeforeTheStartBeganRefusesTheStart) {
    ControlRig rig(8.0);
    ASSERT_TRUE(rig.settings().WriteSetting("REMEMBERRCON", "1").ok());
    ASSERT_TRUE(rig.settings().WriteRconPassword("pw").ok());
    rig.Start();
    ScriptedHost host;
    ScannerControl control(rig.engine(), rig.settings(), host);
    // Returns 1 because nothing was running, yet the request must still be remembered: the
    // StartScanner call on the next line depends on it.
    EXPECT_EQ(control.StopScanner(true), 1);
    EXPECT_EQ(control.StartScanner(), START_STOPPED);
    EXPECT_FALSE(control.active());
    EXPECT_FALSE(control.online());
    EXPECT_FALSE(rig.engine().underControl.load());
    EXPECT_EQ(host.refreshStarts, 0);
    // No status request reached the simulator, so the start was turned down before it contacted
    // the server, not undone afterwards.
    EXPECT_EQ(rig.SimCount("rcon: status"), 0u);
}

TEST(ControlStart, StopEndsAStartThatIsStillRetrying) {
    ControlRig rig(20.0);
    ASSERT_TRUE(rig.settings().WriteSetting("REMEMBERRCON", "1").ok());
    ASSERT_TRUE(rig.settings().WriteRconPassword("pw").ok());
    rig.Start({"--password", "pw", "--silent"});
    ScriptedHost host;
    ScannerControl control(rig.engine(), rig.settings(), host);
    // Keeps 99 until StartScanner has returned on the other thread.
    std::atomic<int> result{99};
    std::thread starter([&] { result = control.StartScanner(); });
    // This entry shows that one attempt has already failed. Stopping from here on tests the retry
    // phase and not a start that has yet to begin.
    ASSERT_GE(rig.WaitLog("Server Not Responding!!"), 0);
    EXPECT_EQ(control.StartScanner(), START_IGNORED);
    // Returns 0 and not 1, because a start still in progress counts as something to stop, even
    // though the scanner never went online.
    EXPECT_EQ(control.StopScanner(), 0);
    // The join comes before the checks, so the result and the host's counters are final and no
    // other thread is still writing them.
    starter.join();
    EXPECT_EQ(result.load(), START_STOPPED);
    EXPECT_FALSE(control.online());
    EXPECT_FALSE(control.active());
    EXPECT_EQ(host.refreshStarts, 0);
    // The server comes back: nothing goes online by itself.
    ASSERT_EQ(rig.sim().Send("silent off"), 0);
    // At speed 20 this is 6 s of engine time for a leftover retry to reach the server, which now
    // answers again.
    rig.sim().Drain(300);
    EXPECT_FALSE(control.online());
    EXPECT_FALSE(rig.engine().enforcementActive.load());
}

// ---- qvrscannerd ---------------------------------------------------------

class Daemon {
public:
    // Creates the folder in which the daemon looks for its settings once Start has pointed
    // XDG_CONFIG_HOME at cfg, so each Daemon has a configuration of its own.
    Daemon() : m_dir("qvr-control") { std::filesystem::create_directories(m_dir.File("cfg/QVRScanner")); }
    // Ends the process even when an assertion has left the test early, and does so before the
    // folder it uses is removed.
    ~Daemon() { m_process.Kill(); }
    // Replaces the whole file and adds the section header, so callers pass bare KEY=value lines.
    // The stream is closed at the end of the statement, and the daemon can read the file as soon
    // as it is started.
    void WriteSettings(const std::string& lines) {
        std::ofstream(m_dir.File("cfg/QVRScanner/QVRScanner.ini")) << "[QVRScanner]\n" << lines;
    }
    int Start(bool stdinClosed = false) {
        return m_process.Start(std::string(QVR_BIN_DIR) + "/qvrscannerd", {}, {{"XDG_CONFIG_HOME", m_dir.File("cfg")}},
                               m_dir.path(), stdinClosed);
    }
    // Exit status once it has ended by itself within timeoutMs; -1 otherwise.
    int WaitExit(int timeoutMs) {
        if (!WaitUntil([&] { return !m_process.Running(); }, timeoutMs)) return -1;
        // The process has already ended here, so this call collects its exit status and does not
        // stop it.
        return m_process.Terminate();
    }
    testsupport::ChildProcess& process() { return m_process; }
    bool OutputHas(const std::string& text) const { return !m_process.LinesContaining(text).empty(); }

private:
    testsupport::TempDir m_dir;
    testsupport::ChildProcess m_process;
};

TEST(ControlDaemon, ExitsWithTwoWhenNoPasswordCanBeHad) {
    testsupport::MohaaSim sim;
    ASSERT_EQ(sim.Start({"--password", "right-secret"}), 0);
    // The port is known once the simulator has started, so the settings can't be written out as
    // constants.
    const std::string port = "SERVERPORT=" + std::to_string(sim.Port()) + "\n";
    struct Case {
        const char* what;
        std::string settings;
        // Tells whether a password was sent and turned down. Without a stored one nothing is
        // tried, so the log must not speak of an incorrect password.
        bool refused;
    };
    const Case cases[] = {
        {"no stored password", port, false},
        {"wrong stored password", port + "REMEMBERRCON=1\nRCONPASSWORD=wrong-secret\n", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Daemon d;
        d.WriteSettings(c.settings);
        ASSERT_EQ(d.Start(), 0);
        EXPECT_EQ(d.WaitExit(20000), 2);
        // Reads what the daemon printed just before it ended; without it the output checks could
        // miss the last lines.
        d.process().Drain(200);
        EXPECT_EQ(d.OutputHas("RCON Password Incorrect"), c.refused);
        // Both the right and the wrong password contain this word, so one search shows that
        // neither was printed.
        EXPECT_FALSE(d.OutputHas("secret"));
    }
}

TEST(ControlDaemon, OnlineCommandsAndCleanStop) {
    testsupport::MohaaSim sim;
    ASSERT_EQ(sim.Start({"--password", "daemon-secret"}), 0);
    ASSERT_GE(sim.Join("Some One", "10.0.0.21", 27001, "40"), 0);
    int guy = sim.Join("Bad Guy", "10.0.0.22", 27002, "40");
    ASSERT_GE(guy, 0);
    Daemon d;
    d.WriteSettings("SERVERPORT=" + std::to_string(sim.Port()) + "\nREMEMBERRCON=1\nRCONPASSWORD=daemon-secret\n");
    ASSERT_EQ(d.Start(), 0);
    ASSERT_TRUE(d.process().WaitForLine("Game Server now under scanner control.", 15000));

    ASSERT_EQ(d.process().WriteLine("players"), 0);
    // "not scanned" is expected because the simulated player has no client linked to the scanner.
    EXPECT_TRUE(d.process().WaitForLine("Some One, 10.0.0.21, 40, not scanned", 5000));
    ASSERT_EQ(d.process().WriteLine("ban Bad Guy"), 0);
    EXPECT_TRUE(d.process().WaitForLine("banned Bad Guy (10.0.0.22) for 1440 minutes", 5000));
    // The ban was given while the player was connected, so enforcement must act on it without a
    // new join.
    EXPECT_TRUE(sim.WaitForOutput("rcon: clientkick " + std::to_string(guy), 5000));
    ASSERT_EQ(d.process().WriteLine("bans"), 0);
    EXPECT_TRUE(d.process().WaitForLine("Bad Guy, 10.0.0.22, ", 5000));
    ASSERT_EQ(d.process().WriteLine("dance"), 0);
    // An unknown command gets the usage text and leaves the daemon running.
    EXPECT_TRUE(d.process().WaitForLine("usage: say TEXT", 5000));
    d.process().CloseStdin();  // end of input is not a stop

    EXPECT_TRUE(d.process().Running());
    // Status 0 marks a stop on request, as opposed to the 2 of a daemon that could get no
    // password.
    EXPECT_EQ(d.process().Terminate(15000), 0);
    d.process().Drain(200);
    EXPECT_TRUE(d.OutputHas("Scanner Offline"));
    EXPECT_TRUE(sim.WaitForOutput("rcon: say QVR Scanner 2.82 - Offline", 5000));
    EXPECT_FALSE(d.OutputHas("daemon-secret"));
    // Stamped like the log file: "day-month-year hh:mm:ss text".
    for (const auto& l : d.process().Lines()) {
        if (l.find("Scanner Offline") != std::string::npos) {
            // The first colon must stand three places after the first space, with the two hour
            // digits between them. With the space at index 10, the hour takes 11 and 12 and the
            // colon is at 13.
            EXPECT_EQ(l.find(':'), l.find(' ') + 3) << l;
        }
    }
}

// Some supervisors start a service with descriptor 0 closed. The scanner's
// first socket must not take that number and be read as operator input.
TEST(ControlDaemon, StandardInputClosedAtStartChangesNothing) {
    testsupport::MohaaSim sim;
    ASSERT_EQ(sim.Start({"--password", "fd-secret"}), 0);
    ASSERT_GE(sim.Join("Some One", "10.0.0.21", 27001, "40"), 0);
    Daemon d;
    d.WriteSettings("SERVERPORT=" + std::to_string(sim.Port()) + "\nREMEMBERRCON=1\nRCONPASSWORD=fd-secret\n");
    ASSERT_EQ(d.Start(/*stdinClosed=*/true), 0);
    ASSERT_TRUE(d.process().WaitForLine("Game Server now under scanner control.", 15000));
    // A few enforcement cycles: the banner and the counts go out once each.
    ASSERT_TRUE(sim.WaitForOutput("rcon: say QVR II - Players 1", 10000));
    // Lets polling go on for a while before the two counts below, so a banner or count line
    // wrongly sent in each cycle would show up more than once.
    for (int poll = 0; poll < 3; ++poll) ASSERT_TRUE(sim.WaitForOutput("rcon: status", 5000));
    EXPECT_EQ(sim.OutputLines("QVR Server 2.82 - Starting Up").size(), 1u);
    EXPECT_EQ(sim.OutputLines("QVR II - Players 1").size(), 1u);

    const uint64_t before = MonotonicMs();
    EXPECT_EQ(d.process().Terminate(15000), 0);
    // Terminate would wait up to 15 s; the tighter limit catches a shutdown that does end but
    // hangs on the way.
    EXPECT_LT(MonotonicMs() - before, 8000u);
    EXPECT_TRUE(sim.WaitForOutput("rcon: say QVR Scanner 2.82 - Offline", 5000));
    // Keeps reading after the first offline line, so that a second copy would be seen by the
    // count.
    sim.Drain(300);
    EXPECT_EQ(sim.OutputLines("QVR Scanner 2.82 - Offline").size(), 1u);
}

}  // namespace
}  // namespace qvr
