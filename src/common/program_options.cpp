/*
 * Answers the command-line options shared by the programs: text that was asked for goes to
 * standard output, complaints go to standard error. A returned number is the exit status for the
 * caller to use, as nothing here ends the process; nullopt tells it to carry on.
 */
#include "common/program_options.h"

#include <cstdio>

#ifndef QVR_BUILD_COMMIT
#define QVR_BUILD_COMMIT "unknown"
#endif

namespace qvr {

std::string_view BuildCommit() { return QVR_BUILD_COMMIT; }

std::string VersionText(std::string_view program) {
    std::string text(program);
    if (program != RELEASE_NAME) {
        text += " from ";
        text += RELEASE_NAME;
    }
    text += ' ';
    text += RELEASE_VERSION;
    text += " (commit ";
    text += BuildCommit();
    text += ')';
    return text;
}

std::optional<int> AnswerStandardOption(std::string_view arg, const ProgramUsage& usage) {
    if (arg == "--help" || arg == "-h") {
        std::fwrite(usage.usage.data(), 1, usage.usage.size(), stdout);
        std::fflush(stdout);
        return 0;
    }
    if (arg == "--version") {
        std::printf("%s\n", VersionText(usage.program).c_str());
        std::fflush(stdout);
        return 0;
    }
    return std::nullopt;
}

std::optional<int> AnswerOnlyStandardOptions(int argc, const char* const* argv, const ProgramUsage& usage) {
    if (argc < 2) return std::nullopt;
    // The whole line is searched before anything is refused, so "x --help" still prints the usage
    // and returns 0. Failing that, only the first argument is named in the error.
    for (int i = 1; i < argc; ++i) {
        if (auto answered = AnswerStandardOption(argv[i], usage)) return answered;
    }
    const std::string_view first = argv[1];
    if (!first.empty() && first.front() == '-') return UsageError(usage, "unknown option " + std::string(first));
    return UsageError(usage, "unexpected argument " + std::string(first));
}

int UsageError(const ProgramUsage& usage, std::string_view why) {
    // A string_view need not end in a zero byte, so each is printed by its length, which %.*s
    // takes as an int.
    std::fprintf(stderr, "%.*s: %.*s\n", static_cast<int>(usage.program.size()), usage.program.data(),
                 static_cast<int>(why.size()), why.data());
    std::fwrite(usage.usage.data(), 1, usage.usage.size(), stderr);
    std::fflush(stderr);
    return EXIT_USAGE_ERROR;
}

}  // namespace qvr
