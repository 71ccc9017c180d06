// qvrscannerd's command line: it takes its settings from the settings file
// and its data from the working directory, so besides --help and --version
// its only options set or show one setting (app/setting_command.h).
#pragma once

#include <optional>

namespace qvr {

// The exit status when the command line asks for the usage or the version,
// sets or shows a setting, or is not one qvrscannerd takes; nothing when the
// scanner is to run.
std::optional<int> AnswerDaemonOptions(int argc, const char* const* argv);

}  // namespace qvr
