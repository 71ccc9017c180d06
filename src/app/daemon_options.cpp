#include "app/daemon_options.h"

#include "common/program_options.h"

namespace qvr {
namespace {

constexpr std::string_view USAGE =
    "usage: qvrscannerd [--help | --version]\n"
    "Runs the scanner without a window in the working directory (its DB/, Database/,\n"
    "Logs/, screenshots/ and snapshots/ are there), with the settings of\n"
    "$XDG_CONFIG_HOME/QVRScanner/QVRScanner.ini, and takes control of the game server\n"
    "at once. Commands come on standard input and on the control socket (qvrctl).\n"
    "  --help     this text\n"
    "  --version  the release and the commit it was built from\n"
    "See qvrscannerd(8).\n";

}  // namespace

std::optional<int> AnswerDaemonOptions(int argc, const char* const* argv) {
    return AnswerOnlyStandardOptions(argc, argv, ProgramUsage{"qvrscannerd", USAGE});
}

}  // namespace qvr
