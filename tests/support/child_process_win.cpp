// ChildProcess on Windows: CreateProcess with a pipe to the program's stdin
// and one from its stdout, read without blocking through PeekNamedPipe.
#include "support/child_process.h"

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <thread>

#include "common/clock.h"
#include "platform/wide_text.h"

namespace qvr::testsupport {

namespace {

constexpr DWORD TERMINATED = 128 + 15;  // as a POSIX system reports SIGTERM
constexpr DWORD KILLED = 128 + 9;

// One argument as the C runtime's command-line parser reads it back.
std::wstring Quoted(const std::wstring& arg) {
    if (!arg.empty() && arg.find_first_of(L" \t\"") == std::wstring::npos) return arg;
    std::wstring out = L"\"";
    size_t slashes = 0;
    for (wchar_t c : arg) {
        if (c == L'\\') {
            ++slashes;
            continue;
        }
        out.append(c == L'"' ? slashes * 2 + 1 : slashes, L'\\');
        slashes = 0;
        out += c;
    }
    out.append(slashes * 2, L'\\');
    return out + L"\"";
}

// This process's environment with env set over it, as a CreateProcess block.
std::wstring Environment(const std::vector<std::pair<std::string, std::string>>& env) {
    std::map<std::wstring, std::wstring> vars;  // by upper-case name
    std::map<std::wstring, std::wstring> names;
    wchar_t* block = ::GetEnvironmentStringsW();
    for (const wchar_t* p = block; *p; p += std::wcslen(p) + 1) {
        std::wstring entry(p);
        const size_t eq = entry.find(L'=', 1);
        if (eq == std::wstring::npos) continue;
        std::wstring key = entry.substr(0, eq);
        std::wstring upper = key;
        for (wchar_t& c : upper) c = static_cast<wchar_t>(std::towupper(c));
        names[upper] = key;
        vars[upper] = entry.substr(eq + 1);
    }
    ::FreeEnvironmentStringsW(block);
    for (const auto& [k, v] : env) {
        std::wstring key = platform::WideText(k), upper = key;
        for (wchar_t& c : upper) c = static_cast<wchar_t>(std::towupper(c));
        names[upper] = key;
        vars[upper] = platform::WideText(v);
    }
    std::wstring out;
    for (const auto& [upper, value] : vars) out += names[upper] + L"=" + value + L'\0';
    return out + L'\0';
}

HANDLE Process(void* p) { return static_cast<HANDLE>(p); }

}  // namespace

ChildProcess::~ChildProcess() {
    Terminate(0);
    if (m_stdin >= 0) ::_close(m_stdin);
    if (m_stdout >= 0) ::_close(m_stdout);
}

int ChildProcess::Start(const std::string& program, const std::vector<std::string>& args,
                        const std::vector<std::pair<std::string, std::string>>& env, const std::string& workingDir,
                        bool stdinClosed) {
    if (Running()) return -1;
    if (m_stdin >= 0) ::_close(m_stdin);
    if (m_stdout >= 0) ::_close(m_stdout);
    m_stdin = m_stdout = -1;
    m_buffer.clear();
    m_lines.clear();
    m_status = -1;
    std::string path = program;
    std::error_code ec;
    if (!std::filesystem::exists(path, ec) && std::filesystem::exists(path + ".exe", ec)) path += ".exe";

    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE inRead = nullptr, inWrite = nullptr, outRead = nullptr, outWrite = nullptr;
    if (!::CreatePipe(&inRead, &inWrite, &inherit, 0)) return -1;
    if (!::CreatePipe(&outRead, &outWrite, &inherit, 0)) {
        ::CloseHandle(inRead);
        ::CloseHandle(inWrite);
        return -1;
    }
    // Only the child's ends are inherited.
    ::SetHandleInformation(inWrite, HANDLE_FLAG_INHERIT, 0);
    ::SetHandleInformation(outRead, HANDLE_FLAG_INHERIT, 0);

    std::wstring command = Quoted(platform::WideText(path));
    for (const std::string& a : args) command += L" " + Quoted(platform::WideText(a));
    std::wstring environment = Environment(env);
    std::wstring folder = platform::WideText(workingDir);
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = stdinClosed ? INVALID_HANDLE_VALUE : inRead;
    si.hStdOutput = outWrite;
    si.hStdError = ::GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION pi{};
    const BOOL made = ::CreateProcessW(platform::WideText(path).c_str(), command.data(), nullptr, nullptr, TRUE,
                                       CREATE_UNICODE_ENVIRONMENT | CREATE_NO_WINDOW, environment.data(),
                                       folder.empty() ? nullptr : folder.c_str(), &si, &pi);
    ::CloseHandle(inRead);
    ::CloseHandle(outWrite);
    if (!made) {
        ::CloseHandle(inWrite);
        ::CloseHandle(outRead);
        m_status = 127;  // as an exec that failed
        return -1;
    }
    ::CloseHandle(pi.hThread);
    m_process = pi.hProcess;
    m_pid = static_cast<pid_t>(pi.dwProcessId);
    m_stdout = ::_open_osfhandle(reinterpret_cast<intptr_t>(outRead), _O_RDONLY | _O_BINARY);
    if (stdinClosed) ::CloseHandle(inWrite);
    else m_stdin = ::_open_osfhandle(reinterpret_cast<intptr_t>(inWrite), _O_WRONLY | _O_BINARY);
    return 0;
}

int ChildProcess::WriteLine(std::string_view line) {
    if (m_stdin < 0) return -1;
    std::string data(line);
    data += '\n';
    size_t done = 0;
    while (done < data.size()) {
        const int n = ::_write(m_stdin, data.data() + done, static_cast<unsigned>(data.size() - done));
        if (n <= 0) return -1;
        done += static_cast<size_t>(n);
    }
    return 0;
}

void ChildProcess::CloseStdin() {
    if (m_stdin >= 0) ::_close(m_stdin);
    m_stdin = -1;
}

bool ChildProcess::ReadLine(std::string* line, int timeoutMs) {
    const uint64_t deadline = MonotonicMs() + static_cast<uint64_t>(timeoutMs < 0 ? 0 : timeoutMs);
    for (;;) {
        const size_t lf = m_buffer.find('\n');
        if (lf != std::string::npos) {
            std::string l = m_buffer.substr(0, lf);
            m_buffer.erase(0, lf + 1);
            if (!l.empty() && l.back() == '\r') l.pop_back();
            m_lines.push_back(l);
            if (line) *line = std::move(l);
            return true;
        }
        if (m_stdout < 0) return false;
        const HANDLE pipe = reinterpret_cast<HANDLE>(::_get_osfhandle(m_stdout));
        DWORD waiting = 0;
        if (!::PeekNamedPipe(pipe, nullptr, 0, nullptr, &waiting, nullptr)) {
            ::_close(m_stdout);  // the program's end of the pipe is closed
            m_stdout = -1;
            continue;
        }
        if (waiting == 0) {
            if (MonotonicMs() >= deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            continue;
        }
        char chunk[4096];
        DWORD n = 0;
        if (!::ReadFile(pipe, chunk, waiting < sizeof chunk ? waiting : sizeof chunk, &n, nullptr) || n == 0) {
            ::_close(m_stdout);
            m_stdout = -1;
            continue;
        }
        m_buffer.append(chunk, n);
    }
}

bool ChildProcess::WaitForLine(std::string_view text, int timeoutMs, std::string* line) {
    const uint64_t deadline = MonotonicMs() + static_cast<uint64_t>(timeoutMs < 0 ? 0 : timeoutMs);
    std::string l;
    for (;;) {
        const uint64_t now = MonotonicMs();
        if (!ReadLine(&l, now >= deadline ? 0 : static_cast<int>(deadline - now))) return false;
        if (l.find(text) != std::string::npos) {
            if (line) *line = l;
            return true;
        }
    }
}

void ChildProcess::Drain(int quietMs) {
    std::string l;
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
    if (!m_process) return m_status;
    if (::WaitForSingleObject(Process(m_process), wait ? INFINITE : 0) != WAIT_OBJECT_0) return m_status;
    DWORD code = 0;
    m_status = ::GetExitCodeProcess(Process(m_process), &code) ? static_cast<int>(code) : -1;
    ::CloseHandle(Process(m_process));
    m_process = nullptr;
    m_pid = -1;
    return m_status;
}

bool ChildProcess::Running() {
    Reap(false);
    return m_process != nullptr;
}

int ChildProcess::Terminate(int graceMs) {
    if (!Running()) return m_status;
    ::TerminateProcess(Process(m_process), graceMs > 0 ? TERMINATED : KILLED);
    return Reap(true);
}

std::string ToolRun::Text() const {
    std::string t;
    for (const auto& l : lines) t += l + "\n";
    return t;
}

}  // namespace qvr::testsupport
