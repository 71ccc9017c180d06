// qvrscannerd --set and --get as an operator runs them: the secret comes on
// standard input (a pipe here, where nothing is echoed anyway), the file
// holds it protected, --get shows it masked, and the running scanner's store
// reads it back.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "settings/settings_store.h"
#include "support/child_process.h"
#include "support/temp_dir.h"

namespace qvr {
namespace {

using testsupport::ChildProcess;
using testsupport::TempDir;

struct DaemonRun {
    int status = -1;
    std::vector<std::string> lines;
};

DaemonRun Daemon(const TempDir& dir, const std::vector<std::string>& args, const std::string& input = "") {
    ChildProcess p;
    DaemonRun r;
    if (p.Start(std::string(QVR_BIN_DIR) + "/qvrscannerd", args, {{"XDG_CONFIG_HOME", dir.File("cfg")}}) != 0)
        return r;
    if (!input.empty()) (void)p.WriteLine(input);
    p.CloseStdin();
    std::string line;
    while (p.ReadLine(&line, 20000)) {
    }
    r.lines = p.Lines();
    r.status = p.Terminate();
    return r;
}

TEST(DaemonSettings, SetAndGetOnTheCommandLine) {
    TempDir dir("qvr-daemon-settings");
    EXPECT_EQ(Daemon(dir, {"--set", "SERVERLABEL=East 1"}).status, 0);
    EXPECT_EQ(Daemon(dir, {"--set", "RCONPASSWORD"}, "hunter2-pass").status, 0);
    const DaemonRun label = Daemon(dir, {"--get", "SERVERLABEL"});
    EXPECT_EQ(label.status, 0);
    EXPECT_EQ(label.lines, std::vector<std::string>{"East 1"});
    const DaemonRun password = Daemon(dir, {"--get", "RCONPASSWORD"});
    EXPECT_EQ(password.status, 0);
    EXPECT_EQ(password.lines, std::vector<std::string>{"********"});
    const std::string ini = dir.File("cfg/QVRScanner/QVRScanner.ini");
    EXPECT_EQ(testsupport::ReadFile(ini).find("hunter2"), std::string::npos);
    EXPECT_EQ(SettingsStore(ini).ReadRconPassword(), "hunter2-pass");
    EXPECT_EQ(Daemon(dir, {"--set", "SERVERLABEL"}).status, 2);
    EXPECT_EQ(SettingsStore(ini).ReadSetting("SERVERLABEL"), "East 1");
}

}  // namespace
}  // namespace qvr
