// The options every program of the system answers the same way: --help
// prints the program's usage on standard output and exits 0, --version names
// the release and the commit it was built from, and an option the program
// does not know prints the usage on standard error and exits 2.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "common/version.h"

namespace qvr {

inline constexpr int EXIT_USAGE_ERROR = 2;

// The release every program belongs to.
inline constexpr std::string_view RELEASE_NAME = "qvrscannerd";
inline constexpr std::string_view RELEASE_VERSION = QVR_VERSION;

// The commit the build was made from ("unknown" outside a git checkout).
std::string_view BuildCommit();

// One line naming program, release and commit, e.g.
// "qvrscannerd 2.82 (commit 2d99e22c1a0b)" or
// "qvrctl from qvrscannerd 2.82 (commit 2d99e22c1a0b)".
std::string VersionText(std::string_view program);

// A program's usage text and name, for the answers below.
struct ProgramUsage {
    std::string_view program;
    std::string_view usage;  // ends with a line break
};

// --help and -h: the usage on standard output, 0. --version: the version
// line on standard output, 0. Anything else: nothing (the caller goes on).
std::optional<int> AnswerStandardOption(std::string_view arg, const ProgramUsage& usage);

// For a program that takes no arguments but --help and --version: the exit
// status when argv asks for one of them or holds anything else (an unknown
// option or an argument: "PROGRAM: unknown option X" and the usage on
// standard error, 2); nothing when argv is empty.
std::optional<int> AnswerOnlyStandardOptions(int argc, const char* const* argv, const ProgramUsage& usage);

// The usage on standard error after "PROGRAM: why", and the usage exit status.
int UsageError(const ProgramUsage& usage, std::string_view why);

}  // namespace qvr
