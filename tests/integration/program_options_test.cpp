// Every installed program's --help, --version and an option it does not know:
// the usage on standard output and 0, the release and commit and 0, the usage
// on standard error and 2.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <regex>
#include <string>
#include <vector>

#include "support/temp_dir.h"

extern char** environ;

namespace qvr {
namespace {

using testsupport::ReadFile;
using testsupport::TempDir;

struct RunResult {
    int status = -1;
    std::string out, err;
};

// Runs build/bin/PROGRAM with one argument, stdin from /dev/null and the
// desktop program on Qt's offscreen platform.
RunResult RunProgram(const TempDir& dir, const std::string& name, const std::string& arg) {
    const std::string program = std::string(QVR_BIN_DIR) + "/" + name;
    const std::string outPath = dir.File("stdout.txt"), errPath = dir.File("stderr.txt");
    std::vector<char*> argv{const_cast<char*>(program.c_str()), const_cast<char*>(arg.c_str()), nullptr};
    // Qt warns on stderr of a missing runtime folder; it gets one of its own.
    ::mkdir(dir.File("run").c_str(), 0700);
    std::vector<std::string> env{"QT_QPA_PLATFORM=offscreen", "XDG_CONFIG_HOME=" + dir.File("cfg"),
                                 "XDG_RUNTIME_DIR=" + dir.File("run")};
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        if (entry.rfind("QT_QPA_PLATFORM=", 0) != 0 && entry.rfind("XDG_CONFIG_HOME=", 0) != 0 &&
            entry.rfind("XDG_RUNTIME_DIR=", 0) != 0)
            env.push_back(entry);
    }
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    RunResult run;
    pid_t pid = -1;
    if (posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data()) == 0) {
        // A program that took the option for a run instead would not end:
        // it is stopped after a minute and counts as a failure.
        int status = 0;
        pid_t done = 0;
        for (int waited = 0; (done = waitpid(pid, &status, WNOHANG)) == 0 && waited < 60000; waited += 10) ::usleep(10000);
        if (done == 0) {
            ::kill(pid, SIGKILL);
            (void)waitpid(pid, &status, 0);
        } else if (done == pid && WIFEXITED(status)) {
            run.status = WEXITSTATUS(status);
        }
    }
    posix_spawn_file_actions_destroy(&actions);
    run.out = ReadFile(outPath);
    run.err = ReadFile(errPath);
    return run;
}

TEST(ProgramOptions, HelpVersionAndUnknownOptionOfEveryProgram) {
    std::vector<std::string> programs{"qvrscannerd", "qvrctl", "qvrdb", "qvrweb"};
#ifdef QVR_HAS_DESKTOP_PROGRAM
    programs.push_back("qvrscanner");
#endif
    struct Case {
        std::string arg;
        int status;
        bool onStdout;  // the answer is on stdout (else stderr), the other stream empty
        std::string pattern;  // the answer, PROGRAM standing for the program's name
    };
    const std::vector<Case> cases{
        {"--help", 0, true, "usage: PROGRAM [^]*\n"},
        {"-h", 0, true, "usage: PROGRAM [^]*\n"},
        {"--version", 0, true, "PROGRAM( from qvrscannerd)? 2\\.82 \\(commit ([0-9a-f]{12}|unknown)\\)\n"},
        {"--no-such-option", 2, false, "PROGRAM: unknown option --no-such-option\nusage: PROGRAM [^]*\n"},
    };
    TempDir dir("qvr-options");
    for (const std::string& program : programs) {
        for (const Case& c : cases) {
            SCOPED_TRACE(program + " " + c.arg);
            const RunResult r = RunProgram(dir, program, c.arg);
            EXPECT_EQ(r.status, c.status);
            const std::regex answer(std::regex_replace(c.pattern, std::regex("PROGRAM"), program));
            EXPECT_TRUE(std::regex_match(c.onStdout ? r.out : r.err, answer)) << r.out << r.err;
            EXPECT_EQ(c.onStdout ? r.err : r.out, "");
        }
        // The daemon's version line is the release's own name.
        if (program == "qvrscannerd") {
            EXPECT_EQ(RunProgram(dir, program, "--version").out.rfind("qvrscannerd 2.82 (commit ", 0), 0u);
        }
    }
}

}  // namespace
}  // namespace qvr
