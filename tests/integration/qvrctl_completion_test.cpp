// qvrctl's bash completion in a bash session: the completion file as
// installed, asked as bash asks it (COMP_WORDS, COMP_CWORD, the function
// that `complete -p qvrctl` names), against a running qvrscannerd for the
// players' names.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/child_process.h"
#include "support/mohaa_sim.h"
#include "support/temp_dir.h"

namespace qvr {
namespace {

using testsupport::RunTool;
using testsupport::TempDir;

const std::string BIN = QVR_BIN_DIR;
const std::string COMPLETION = std::string(QVR_SOURCE_DIR) + "/packaging/bash-completion/qvrctl";

// What bash offers for the command line `words`, the last word being the
// one completed: one offer a line, in order.
std::string Complete(const std::vector<std::string>& words, const std::string& runFolder) {
    std::string script = "set -u\nPATH='" + BIN + "':$PATH\nsource '" + COMPLETION + "'\n_qvrctl_run_folder='" +
                         runFolder + "'\nCOMP_WORDS=(";
    for (const std::string& w : words) script += "'" + w + "' ";
    script += ")\nCOMP_CWORD=" + std::to_string(words.size() - 1) +
              "\nCOMP_LINE=\"${COMP_WORDS[*]}\"\nCOMP_POINT=${#COMP_LINE}\n"
              "f=$(complete -p qvrctl | sed -n 's/.*-F \\([^ ]*\\) .*/\\1/p')\n"
              "\"$f\" qvrctl \"${COMP_WORDS[COMP_CWORD]}\" \"${COMP_WORDS[COMP_CWORD-1]}\"\n"
              "printf '%s\\n' \"${COMPREPLY[@]}\"\n";
    return RunTool("/bin/bash", {"-c", script}).Text();
}

TEST(QvrctlCompletion, CommandsOptionsInstancesAndPlayerNames) {
    TempDir dir("qvr-completion");
    testsupport::MohaaSim sim;
    ASSERT_EQ(sim.Start({"--password", "cmp-secret"}), 0);
    ASSERT_GE(sim.Join("Some One", "10.0.0.21", 27001, "40"), 0);
    ASSERT_GE(sim.Join("Bad Guy", "10.0.0.22", 27002, "55"), 0);
    ASSERT_GE(sim.Join("Bad, Worse", "10.0.0.23", 27003, "60"), 0);
    std::filesystem::create_directories(dir.File("cfg/QVRScanner"));
    std::ofstream(dir.File("cfg/QVRScanner/QVRScanner.ini"))
        << "[QVRScanner]\nSERVERPORT=" << sim.Port() << "\nREMEMBERRCON=1\nRCONPASSWORD=cmp-secret\n";
    testsupport::ChildProcess scanner;
    ASSERT_EQ(scanner.Start(BIN + "/qvrscannerd", {}, {{"XDG_CONFIG_HOME", dir.File("cfg")}}, dir.path()), 0);
    ASSERT_TRUE(scanner.WaitForLine("Game Server now under scanner control.", 15000));
    const std::string socket = dir.File("qvrscannerd.sock");
    // Two services' runtime folders.
    std::filesystem::create_directories(dir.File("run/league1"));
    std::filesystem::create_directories(dir.File("run/league2"));
    std::filesystem::create_directories(dir.File("run/west"));
    const std::string run = dir.File("run");

    struct Case {
        std::vector<std::string> words;
        std::string offers;
    };
    const std::vector<Case> cases{
        {{"qvrctl", "st"}, "status\n"},
        {{"qvrctl", "--json", "b"}, "ban\nbans\n"},
        {{"qvrctl", "--j"}, "--json\n"},
        {{"qvrctl", "--instance", "lea"}, "league1\nleague2\n"},
        {{"qvrctl", "--socket", socket, "kick", "Ba"}, "Bad\\ Guy\nBad\\,\\ Worse\n"},
        {{"qvrctl", "--socket", socket, "--json", "history", "Bad\\ G"}, "Bad\\ Guy\n"},
        {{"qvrctl", "--socket", socket, "ban", ""}, "Some\\ One\nBad\\ Guy\nBad\\,\\ Worse\n"},
        // Only the first argument is a name.
        {{"qvrctl", "--socket", socket, "ban", "Bad\\ Guy", "6"}, "\n"},
        {{"qvrctl", "--socket", socket, "say", "Ba"}, "\n"},
        // No scanner there: no names, and no wait.
        {{"qvrctl", "--socket", dir.File("none.sock"), "kick", "Ba"}, "\n"},
    };
    for (const Case& c : cases) {
        std::string line;
        for (const std::string& w : c.words) line += w + " ";
        SCOPED_TRACE(line);
        EXPECT_EQ(Complete(c.words, run), c.offers);
    }
    scanner.Terminate(15000);
}

}  // namespace
}  // namespace qvr
