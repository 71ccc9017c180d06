// qvrctl on Windows: gives one command to a running qvrscannerd through its
// control pipe (app/operator_pipe.h) and prints the answer, with the exit
// statuses of the Linux program.
//
//   qvrctl [--pipe NAME | --instance NAME] [--json] COMMAND [ARGS...]
//
// Exit status: 0 the command was done; 1 it was refused (also by the pipe's
// security descriptor), failed, or the process serving the pipe is not one
// qvrctl trusts with a command; 2 usage (of qvrctl or of the command), or no
// scanner answers on the pipe. Control bytes of an answer are printed as \xNN.
#include <windows.h>
#include <sddl.h>

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "app/operator_pipe.h"
#include "app/operator_protocol.h"
#include "common/program_options.h"
#include "common/visible_text.h"

namespace {

constexpr int EXIT_DONE = 0;
constexpr int EXIT_FAILED = 1;
constexpr int EXIT_USAGE = 2;
constexpr DWORD ANSWER_TIMEOUT_MS = 60000;
constexpr DWORD BUSY_WAIT_MS = 5000;

constexpr const char* USAGE =
    "usage: qvrctl [--pipe NAME | --instance NAME] [--json] COMMAND [ARGS...]\n"
    "       qvrctl --help | --version\n"
    "  --pipe NAME      the scanner's control pipe (\\\\.\\pipe\\NAME; default\n"
    "                   \\\\.\\pipe\\qvrscannerd\\default, that of a scanner run by hand)\n"
    "  --instance NAME  the pipe of the service \"QVR Scanner (NAME)\"\n"
    "  --json           players, bans, status and history as JSON\n"
    "COMMAND is one of the scanner's commands (say, kick, ban, unban, bans, players, kill,\n"
    "screenshot, status, history NAME, ...); an unknown one is answered with the scanner's\n"
    "usage line.\n";

int Usage(const std::string& why) {
    if (!why.empty()) std::fprintf(stderr, "qvrctl: %s\n", why.c_str());
    std::fputs(USAGE, stderr);
    return EXIT_USAGE;
}

int NoScanner(const std::string& name, const std::string& why) {
    std::fprintf(stderr, "qvrctl: no scanner answers on %s: %s\n", name.c_str(), why.c_str());
    return EXIT_USAGE;
}

std::wstring Wide(const std::string& utf8) {
    if (utf8.empty()) return {};
    const int n = ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring w(static_cast<size_t>(n > 0 ? n : 0), L'\0');
    if (n > 0) ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), w.data(), n);
    return w;
}

std::string SystemText(DWORD error) {
    char text[512] = {0};
    const DWORD n = ::FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error, 0,
                                     text, sizeof text, nullptr);
    std::string s(text, n);
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ' || s.back() == '.')) s.pop_back();
    return s.empty() ? "error " + std::to_string(error) : s;
}

// The SID of the account process runs as, in text; empty when it cannot be told.
std::string ProcessSid(HANDLE process) {
    HANDLE token = nullptr;
    if (!::OpenProcessToken(process, TOKEN_QUERY, &token)) return {};
    DWORD size = 0;
    ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::vector<unsigned char> buffer(size);
    std::string sid;
    LPSTR text = nullptr;
    if (size && ::GetTokenInformation(token, TokenUser, buffer.data(), size, &size) &&
        ::ConvertSidToStringSidA(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &text)) {
        sid = text;
        ::LocalFree(text);
    }
    ::CloseHandle(token);
    return sid;
}

// Whether the process serving the pipe may be given the command: another
// user's program may have taken the name before the scanner did and would
// read every command. Trusted: this user's own processes, the system, and a
// service's virtual account (NT SERVICE\..., which only the service manager
// makes). Empty when trusted, else why not.
std::string WhyNotTrusted(HANDLE pipe, const std::string& name) {
    ULONG pid = 0;
    if (!::GetNamedPipeServerProcessId(pipe, &pid)) return name + ": the server's process cannot be told";
    HANDLE server = ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
    const std::string serverSid = server ? ProcessSid(server) : std::string();
    if (server) ::CloseHandle(server);
    if (serverSid.empty()) return name + ": the server's account cannot be told";
    const std::string own = ProcessSid(::GetCurrentProcess());
    if (serverSid == own || serverSid == "S-1-5-18" || serverSid.rfind("S-1-5-80-", 0) == 0) return "";
    return name + " is served by the account " + serverSid + ", which need not be the scanner";
}

void PrintAnswerLine(const std::string& line, bool json) {
    const std::string shown = (json ? qvr::TerminalJson(line) : qvr::TerminalText(line)) + "\n";
    std::fwrite(shown.data(), 1, shown.size(), stdout);
    std::fflush(stdout);
}

// One overlapped read or write of the pipe within ms; bytes moved, -1 on
// error or time-out (*timedOut then).
long Transfer(HANDLE pipe, bool write, void* buffer, DWORD n, DWORD ms, bool* timedOut) {
    *timedOut = false;
    OVERLAPPED call{};
    call.hEvent = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    const BOOL started = write ? ::WriteFile(pipe, buffer, n, nullptr, &call) : ::ReadFile(pipe, buffer, n, nullptr, &call);
    long moved = -1;
    if (started || ::GetLastError() == ERROR_IO_PENDING) {
        if (::WaitForSingleObject(call.hEvent, ms) != WAIT_OBJECT_0) {
            ::CancelIoEx(pipe, &call);
            *timedOut = true;
        }
        DWORD got = 0;
        if (::GetOverlappedResult(pipe, &call, &got, TRUE) && !*timedOut) moved = static_cast<long>(got);
    }
    ::CloseHandle(call.hEvent);
    return moved;
}

int ReadAnswer(HANDLE pipe, const std::string& name, bool json) {
    std::string pending;
    std::vector<std::string> lines;
    for (;;) {
        size_t lf;
        while ((lf = pending.find('\n')) != std::string::npos) {
            std::string line = pending.substr(0, lf);
            pending.erase(0, lf + 1);
            if (line == qvr::OPERATOR_END_DONE) return EXIT_DONE;
            if (line == qvr::OPERATOR_END_FAILED) return EXIT_FAILED;
            if (line == qvr::OPERATOR_END_USAGE) return EXIT_USAGE;
            if (!line.empty() && line.front() == '.') line.erase(0, 1);
            PrintAnswerLine(line, json);
            lines.push_back(line);
        }
        char buf[4096];
        bool timedOut = false;
        const long n = Transfer(pipe, false, buf, sizeof buf, ANSWER_TIMEOUT_MS, &timedOut);
        if (timedOut) return NoScanner(name, "no answer within " + std::to_string(ANSWER_TIMEOUT_MS / 1000) + " s");
        if (n <= 0) return NoScanner(name, "the connection ended before the answer did");
        pending.append(buf, static_cast<size_t>(n));
    }
}

}  // namespace

int main(int argc, char** argv) {
    std::string name = std::string(qvr::OPERATOR_PIPE_PREFIX) + qvr::OPERATOR_PIPE_DEFAULT;
    bool json = false, placed = false;
    int i = 1;
    for (; i < argc; ++i) {
        const std::string_view a = argv[i];
        if (const auto answered = qvr::AnswerStandardOption(a, qvr::ProgramUsage{"qvrctl", USAGE})) return *answered;
        if (a == "--json") {
            json = true;
        } else if (a == "--pipe" || a == "--instance") {
            if (placed) return Usage("give --pipe or --instance once");
            if (i + 1 >= argc) return Usage(std::string(a) + " needs a value");
            const std::string value = argv[++i];
            const bool plain = !value.empty() && value.find_first_of("/\\:") == std::string::npos && value != "." &&
                               value != "..";
            if (a == "--pipe") {
                if (value.rfind("\\\\.\\pipe\\", 0) == 0 && value.size() > 9) {
                    name = value;
                } else if (plain) {
                    name = "\\\\.\\pipe\\" + value;
                } else {
                    return Usage("not a pipe name: " + value);
                }
            } else {
                if (!plain) return Usage("not an instance name: " + value);
                name = std::string(qvr::OPERATOR_PIPE_PREFIX) + value;
            }
            placed = true;
        } else if (a.substr(0, 2) == "--") {
            return Usage("unknown option " + std::string(a));
        } else {
            break;
        }
    }
    if (i >= argc) return Usage("no command given");
    std::string line;
    for (int k = i; k < argc; ++k) {
        if (k > i) line += ' ';
        line += argv[k];
    }
    if (line.find_first_of("\r\n") != std::string::npos) return Usage("a command cannot hold a line break");
    if (line.size() > qvr::OPERATOR_MAX_LINE) return Usage("the command is longer than the scanner takes");
    if (json) line = qvr::OPERATOR_JSON_PREFIX + line;

    const std::wstring wide = Wide(name);
    HANDLE pipe = INVALID_HANDLE_VALUE;
    for (int attempt = 0; attempt < 3; ++attempt) {
        // No SECURITY_IMPERSONATION for the server: it learns who connects, and no more.
        pipe = ::CreateFileW(wide.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                             FILE_FLAG_OVERLAPPED | SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr);
        if (pipe != INVALID_HANDLE_VALUE || ::GetLastError() != ERROR_PIPE_BUSY) break;
        ::WaitNamedPipeW(wide.c_str(), BUSY_WAIT_MS);
    }
    if (pipe == INVALID_HANDLE_VALUE) {
        const DWORD e = ::GetLastError();
        if (e == ERROR_ACCESS_DENIED) {
            std::fprintf(stderr,
                         "qvrctl: %s: %s (the scanner takes commands from Administrators, its own account and "
                         "members of the group QVR Operators)\n",
                         name.c_str(), SystemText(e).c_str());
            return EXIT_FAILED;
        }
        return NoScanner(name, SystemText(e));
    }
    const std::string untrusted = WhyNotTrusted(pipe, name);
    if (!untrusted.empty()) {
        ::CloseHandle(pipe);
        std::fprintf(stderr, "qvrctl: %s; nothing was sent\n", qvr::TerminalText(untrusted).c_str());
        return EXIT_FAILED;
    }
    std::string request = line + "\n";
    bool timedOut = false;
    if (Transfer(pipe, true, request.data(), static_cast<DWORD>(request.size()), ANSWER_TIMEOUT_MS, &timedOut) !=
        static_cast<long>(request.size())) {
        ::CloseHandle(pipe);
        return NoScanner(name, "the command could not be sent");
    }
    const int status = ReadAnswer(pipe, name, json);
    ::CloseHandle(pipe);
    return status;
}
