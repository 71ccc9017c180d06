/*
 * Decides whether the command line is answered at once with an exit status or the scanner is to
 * run: setting commands get the first look, and what they do not claim goes to the standard option
 * handling together with the usage text.
 */
#include "app/daemon_options.h"

#include <string>
#include <vector>

#include "app/setting_command.h"
#include "common/program_options.h"

namespace qvr {
namespace {

constexpr std::string_view USAGE =
    "usage: qvrscannerd [--help | --version]\n"
    "       qvrscannerd --set KEY[=VALUE] [--instance NAME]\n"
    "       qvrscannerd --get KEY [--instance NAME]\n"
    "Runs the scanner without a window in the working directory (its DB/, Database/,\n"
    "Logs/, screenshots/ and snapshots/ are there), with the settings of\n"
    "$XDG_CONFIG_HOME/QVRScanner/QVRScanner.ini, and takes control of the game server\n"
    "at once. Commands come on standard input and on the control socket (qvrctl).\n"
    "  --set      stores one setting (RCONPASSWORD, WEBHOOKURL or LEAGUEDB given\n"
    "             no value is read from the terminal without echo)\n"
    "  --get      shows one setting (those three masked)\n"
    "  --instance NAME  the settings of the service instance NAME\n"
    "  --help     this text\n"
    "  --version  the release and the commit it was built from\n"
    "See qvrscannerd(8).\n";

}  // namespace

std::optional<int> AnswerDaemonOptions(int argc, const char* const* argv) {
    if (argc > 1) {
        const std::vector<std::string> args(argv + 1, argv + argc);
        // The test asks whether there is a status, not whether it is nonzero, so a setting command
        // that ended with 0 also returns here.
        if (const auto done = RunSettingCommand(args)) return done;
    }
    return AnswerOnlyStandardOptions(argc, argv, ProgramUsage{"qvrscannerd", USAGE});
}

}  // namespace qvr
