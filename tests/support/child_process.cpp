// fork/exec of a test's helper program with pipes; no shell is involved.
#include "support/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "common/clock.h"

// Runs one child program at a time and talks to it in lines over two pipes. Start prepares
// arguments and environment, then forks; ReadLine gathers output in a buffer and adds each
// finished line to a history, which LinesContaining searches, while WaitForLine and Drain are
// loops around ReadLine. Reap alone collects the exit status and clears the pid, so Running and
// Terminate go through it.
extern char** environ;

namespace qvr::testsupport {

ChildProcess::~ChildProcess() {
    Terminate();
    CloseStdin();
    if (m_stdout >= 0) ::close(m_stdout);
}

int ChildProcess::Start(const std::string& program, const std::vector<std::string>& args,
                        const std::vector<std::pair<std::string, std::string>>& env, const std::string& workingDir,
                        bool stdinClosed) {
    // The pid stays set until Reap has collected the child, so a program that has ended but was
    // not reaped still blocks a new start.
    if (m_pid > 0) return -1;
    // Everything the child needs is built before the fork.
    std::vector<std::string> envText;
    for (char** e = environ; *e; ++e) {
        std::string entry(*e);
        bool replaced = false;
        // Comparing one character more than the key takes in the equals sign: an entry for PATH
        // replaces PATH=/bin but leaves PATHEXT=x alone.
        for (const auto& [k, v] : env) replaced = replaced || entry.compare(0, k.size() + 1, k + "=") == 0;
        if (!replaced) envText.push_back(entry);
    }
    for (const auto& [k, v] : env) envText.push_back(k + "=" + v);
    std::vector<char*> envp, argv;
    // The pointers go into the strings themselves, so envText must be complete by now; a later
    // push_back could move the text.
    for (std::string& e : envText) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string prog = program;
    std::vector<std::string> argText = args;
    argv.push_back(prog.data());
    for (std::string& a : argText) argv.push_back(a.data());
    argv.push_back(nullptr);

    int in[2], out[2];
    // Close-on-exec leaves the program only the copies dup2 makes on descriptors 0 and 1. Were it
    // to inherit the write end of its own stdin, it would not see end of input after CloseStdin.
    if (::pipe2(in, O_CLOEXEC) != 0) return -1;
    if (::pipe2(out, O_CLOEXEC) != 0) {
        ::close(in[0]);
        ::close(in[1]);
        return -1;
    }
    pid_t pid = ::fork();
    if (pid < 0) {
        for (int fd : {in[0], in[1], out[0], out[1]}) ::close(fd);
        return -1;
    }
    if (pid == 0) {
        if (stdinClosed)
            ::close(STDIN_FILENO);
        else
            ::dup2(in[0], STDIN_FILENO);
        ::dup2(out[1], STDOUT_FILENO);
        // Comes before execve, so a relative program path is looked up from workingDir. _exit
        // skips the exit handlers and stream buffers copied from the test.
        if (!workingDir.empty() && ::chdir(workingDir.c_str()) != 0) ::_exit(127);
        ::execve(prog.c_str(), argv.data(), envp.data());
        ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    m_pid = pid;
    m_stdin = in[1];
    if (stdinClosed) CloseStdin();
    m_stdout = out[0];
    m_status = -1;
    m_buffer.clear();
    m_lines.clear();
    return 0;
}

int ChildProcess::WriteLine(std::string_view line) {
    if (m_stdin < 0) return -1;
    std::string text(line);
    text += '\n';
    size_t done = 0;
    // A pipe may take only part of the text, so the loop goes on from what was written.
    while (done < text.size()) {
        ssize_t n = ::write(m_stdin, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return -1;
        done += static_cast<size_t>(n);
    }
    return 0;
}

void ChildProcess::CloseStdin() {
    if (m_stdin >= 0) ::close(m_stdin);
    m_stdin = -1;
}

bool ChildProcess::ReadLine(std::string* line, int timeoutMs) {
    // A negative time-out counts as zero. The buffer is searched before the time is checked, so a
    // line already received is returned even after the deadline.
    uint64_t deadline = MonotonicMs() + static_cast<uint64_t>(timeoutMs < 0 ? 0 : timeoutMs);
    for (;;) {
        size_t lf = m_buffer.find('\n');
        if (lf != std::string::npos) {
            std::string l = m_buffer.substr(0, lf);
            m_buffer.erase(0, lf + 1);
            m_lines.push_back(l);
            if (line) *line = std::move(l);
            return true;
        }
        if (m_stdout < 0) return false;
        uint64_t now = MonotonicMs();
        if (now >= deadline) return false;
        pollfd p{m_stdout, POLLIN, 0};
        int r = ::poll(&p, 1, static_cast<int>(deadline - now));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        char chunk[4096];
        ssize_t n = ::read(m_stdout, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        // End of output or a read error closes the pipe. The next pass finds no line and returns
        // false at the descriptor check, as later calls do once the buffered lines are used up.
        if (n <= 0) {
            ::close(m_stdout);
            m_stdout = -1;
            continue;
        }
        m_buffer.append(chunk, static_cast<size_t>(n));
    }
}

bool ChildProcess::WaitForLine(std::string_view text, int timeoutMs, std::string* line) {
    // One deadline covers all lines read here; each ReadLine gets only the time that is left, so
    // steady output without the text cannot prolong the wait.
    uint64_t deadline = MonotonicMs() + static_cast<uint64_t>(timeoutMs < 0 ? 0 : timeoutMs);
    std::string l;
    for (;;) {
        uint64_t now = MonotonicMs();
        if (!ReadLine(&l, now >= deadline ? 0 : static_cast<int>(deadline - now))) return false;
        if (l.find(text) != std::string::npos) {
            if (line) *line = l;
            return true;
        }
    }
}

void ChildProcess::Drain(int quietMs) {
    std::string l;
    // Each line starts the quiet time afresh, so a program that keeps printing keeps this loop
    // going.
    while (ReadLine(&l, quietMs)) {
    }
}

std::vector<std::string> ChildProcess::LinesContaining(std::string_view text) const {
    std::vector<std::string> out;
    for (const std::string& l : m_lines)
        if (l.find(text) != std::string::npos) out.push_back(l);
    return out;
}

int ChildProcess::Reap(bool wait) {
    if (m_pid <= 0) return m_status;
    int status = 0;
    pid_t r;
    do {
        // Without wait, WNOHANG makes waitpid return 0 while the child runs, and both the pid and
        // the status stay as they are.
        r = ::waitpid(m_pid, &status, wait ? 0 : WNOHANG);
    } while (r < 0 && errno == EINTR);
    if (r == m_pid) {
        // A program that exits with 3 gives 3; one ended by SIGKILL, signal 9, gives 137.
        m_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        m_pid = -1;
    } else if (r < 0) {
        // There is no such child to wait for, so the pid is dropped and Running turns false; the
        // status keeps its earlier value.
        m_pid = -1;
    }
    return m_status;
}

bool ChildProcess::Running() {
    Reap(false);
    return m_pid > 0;
}

int ChildProcess::Terminate(int graceMs) {
    // Running reaps first, so a program that ended by itself gives its own exit status here and no
    // signal is sent.
    if (!Running()) return m_status;
    ::kill(m_pid, graceMs > 0 ? SIGTERM : SIGKILL);
    // With graceMs 0 the deadline is reached at once, and the blocking Reap below collects the
    // killed child.
    uint64_t deadline = MonotonicMs() + static_cast<uint64_t>(graceMs);
    while (Running() && MonotonicMs() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    if (Running()) {
        ::kill(m_pid, SIGKILL);
        return Reap(true);
    }
    return m_status;
}

}  // namespace qvr::testsupport
