// ChildProcess: runs a program for an integration test, with a pipe to its
// stdin and one from its stdout, and always ends and reaps it.
// One thread at a time uses an instance. On Windows (child_process_win.cpp)
// a program named without its .exe is found with it, a line's CR LF is read
// as its line feed, and Terminate ends the program at once (there is no
// SIGTERM to give it), reporting 128 + 15 as a POSIX system reports SIGTERM.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qvr::testsupport {

class ChildProcess {
public:
    ChildProcess() = default;
    // Terminates the program if it still runs.
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Starts program (a path, no shell) with args; env entries are set or
    // replaced in the inherited environment; workingDir empty = this one's.
    // stderr is inherited. With stdinClosed the program starts with
    // descriptor 0 closed (as some supervisors start services) and WriteLine
    // fails. 0, or -1 when it could not be started (already running, bad
    // path: the exec failure shows as exit status 127).
    int Start(const std::string& program, const std::vector<std::string>& args,
              const std::vector<std::pair<std::string, std::string>>& env = {}, const std::string& workingDir = "",
              bool stdinClosed = false);
    // Writes line and a line feed to the program's stdin. 0 or -1.
    int WriteLine(std::string_view line);
    void CloseStdin();
    // The next stdout line (without its line feed) within timeoutMs. False on
    // time-out or when stdout has ended.
    bool ReadLine(std::string* line, int timeoutMs);
    // Reads lines until one contains text; that line goes to *line. False on
    // time-out or end of output.
    bool WaitForLine(std::string_view text, int timeoutMs, std::string* line = nullptr);
    // Reads stdout until a moment of quiet (no line for quietMs) or its end.
    void Drain(int quietMs = 50);
    // Every stdout line read so far.
    const std::vector<std::string>& Lines() const { return m_lines; }
    // The lines read so far that contain text.
    std::vector<std::string> LinesContaining(std::string_view text) const;
    bool Running();
    // SIGTERM, then SIGKILL after graceMs; reaps. Returns the exit status
    // (128 + signal for a signal), or -1 when nothing was running.
    int Terminate(int graceMs = 2000);
    int Kill() { return Terminate(0); }
    pid_t Pid() const { return m_pid; }

private:
    int Reap(bool wait);
    pid_t m_pid = -1;
    int m_stdin = -1;
    int m_stdout = -1;
    int m_status = -1;
    std::string m_buffer;
    std::vector<std::string> m_lines;
    void* m_process = nullptr;  // Windows: the process handle
};

// What a program run to its end printed, and its exit status.
struct ToolRun {
    int status = -1;
    std::vector<std::string> lines;
    std::string Text() const;
};

// Runs a program to its end and collects its output, stderr with stdout
// (sh only redirects and execs it; the arguments pass as they are).
ToolRun RunTool(const std::string& program, const std::vector<std::string>& args, int timeoutMs = 20000);

// Argument lists that start `program` through sh with its stderr joined to
// its stdout, for ChildProcess::Start("/bin/sh", ...).
std::vector<std::string> WithStderrJoined(const std::string& program, const std::vector<std::string>& args = {});

}  // namespace qvr::testsupport
