// The control pipe on Windows (see operator_pipe.h).
#include "app/operator_pipe.h"

#include <windows.h>
#include <sddl.h>

#include <algorithm>
#include <vector>

#include "app/command_interpreter.h"
#include "app/operator_answer.h"
#include "common/sanitise.h"
#include "platform/wide_text.h"

namespace qvr {
namespace {

// Serves operator commands over a named pipe. Open builds the access list, looks for another
// server on the name and makes the first instance; Start then runs AcceptLoop, which hands each
// connected instance to a thread running Serve and puts a fresh one in m_next. Serve cuts the
// bytes into lines, Request runs one and gathers its answer, and Send writes it. Reads and writes
// go through Finish, which bounds the wait. Stop sets the flag and the event the threads watch,
// joins them and closes what is left.
constexpr DWORD PIPE_BUFFER = 65536;
constexpr char OPERATORS_GROUP[] = "QVR Operators";

// The length -1 makes the count n include the terminating zero, so "abc" gives n = 4 and a string
// of 3. An empty text (n = 1) and a failed conversion (n = 0) both give an empty string.
std::string Utf8(const wchar_t* wide) {
    const int n = ::WideCharToMultiByte(CP_UTF8, 0, wide, -1, nullptr, 0, nullptr, nullptr);
    std::string s(static_cast<size_t>(n > 1 ? n - 1 : 0), '\0');
    if (n > 1) ::WideCharToMultiByte(CP_UTF8, 0, wide, -1, s.data(), n, nullptr, nullptr);
    return s;
}

std::string SidText(PSID sid) {
    LPWSTR text = nullptr;
    if (!::ConvertSidToStringSidW(sid, &text)) return {};
    std::string s = Utf8(text);
    ::LocalFree(text);
    return s;
}

// The SID of the account this process runs as.
std::string OwnSid() {
    HANDLE token = nullptr;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) return {};
    // The first call only asks for the size; TOKEN_USER is followed in the same buffer by the SID
    // it points to, so the text must be made while the buffer lives.
    DWORD size = 0;
    ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::vector<unsigned char> buffer(size);
    std::string sid;
    if (size && ::GetTokenInformation(token, TokenUser, buffer.data(), size, &size))
        sid = SidText(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid);
    ::CloseHandle(token);
    return sid;
}

// The SID of the local group of operators; empty when there is none.
std::string OperatorsSid() {
    unsigned char sid[SECURITY_MAX_SID_SIZE];
    DWORD sidSize = sizeof sid;
    wchar_t domain[256];
    DWORD domainSize = 256;
    SID_NAME_USE use{};
    const std::wstring name = platform::WideText(OPERATORS_GROUP);
    if (!::LookupAccountNameW(nullptr, name.c_str(), sid, &sidSize, domain, &domainSize, &use)) return {};
    // A user or computer account that happens to bear the name is turned down here, so it gets no
    // entry in the pipe's access list.
    if (use != SidTypeAlias && use != SidTypeGroup && use != SidTypeWellKnownGroup) return {};
    return SidText(sid);
}

// "DOMAIN\user" of the process at the other end of the pipe, or "unknown".
std::string ClientUser(HANDLE pipe) {
    ULONG pid = 0;
    if (!::GetNamedPipeClientProcessId(pipe, &pid)) return "unknown";
    HANDLE process = ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
    if (!process) return "process " + std::to_string(pid);
    HANDLE token = nullptr;
    std::string user = "process " + std::to_string(pid);
    if (::OpenProcessToken(process, TOKEN_QUERY, &token)) {
        DWORD size = 0;
        ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
        std::vector<unsigned char> buffer(size);
        if (size && ::GetTokenInformation(token, TokenUser, buffer.data(), size, &size)) {
            wchar_t name[256], domain[256];
            DWORD nameSize = 256, domainSize = 256;
            SID_NAME_USE use{};
            if (::LookupAccountSidW(nullptr, reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, name, &nameSize,
                                    domain, &domainSize, &use))
                user = Utf8(domain) + "\\" + Utf8(name);
        }
        ::CloseHandle(token);
    }
    ::CloseHandle(process);
    return user;
}

// Waits for an overlapped call on pipe to end, at most ms, or until stop is
// set; the bytes it moved, or -1 (the call is cancelled then).
long Finish(HANDLE pipe, OVERLAPPED& call, BOOL started, HANDLE stop, int ms) {
    if (!started && ::GetLastError() != ERROR_IO_PENDING) return -1;
    HANDLE events[2] = {call.hEvent, stop};
    // When both events are set the lower index wins, so a call that has already ended is still
    // collected during a stop.
    const DWORD woke = ::WaitForMultipleObjects(stop ? 2 : 1, events, FALSE, ms < 0 ? INFINITE : static_cast<DWORD>(ms));
    DWORD moved = 0;
    // After the cancel, the waiting GetOverlappedResult is needed: the system may use the
    // OVERLAPPED and the buffer until the call has really ended, and both live on the caller's
    // stack.
    if (woke != WAIT_OBJECT_0) {
        ::CancelIoEx(pipe, &call);
        (void)::GetOverlappedResult(pipe, &call, &moved, TRUE);
        return -1;
    }
    if (!::GetOverlappedResult(pipe, &call, &moved, FALSE)) return -1;
    return static_cast<long>(moved);
}

// Manual-reset and initially unset, so it stays set after a wait until the owner resets it for the
// next call.
struct Event {
    HANDLE h = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ~Event() {
        if (h) ::CloseHandle(h);
    }
};

}  // namespace

std::string OperatorPipeName(std::string_view instance) {
    return std::string(OPERATOR_PIPE_PREFIX) + std::string(instance.empty() ? OPERATOR_PIPE_DEFAULT : instance);
}

// With ownSid S-1-5-18 and no group the result is D:P(A;;GA;;;BA)(A;;GA;;;S-1-5-18). An empty SID
// must add no entry, as one without an account would make the whole text invalid.
std::string OperatorPipeSddl(const std::string& ownSid, const std::string& operatorsSid) {
    // A protected list (nothing inherited): Administrators, the scanner's
    // own account, the operators' group.
    std::string sddl = "D:P(A;;GA;;;BA)";
    if (!ownSid.empty()) sddl += "(A;;GA;;;" + ownSid + ")";
    if (!operatorsSid.empty()) sddl += "(A;;GA;;;" + operatorsSid + ")";
    return sddl;
}

OperatorPipe::OperatorPipe(CommandInterpreter& interpreter, std::function<void(const std::string&)> log,
                           OperatorPipeOptions options)
    : m_interpreter(interpreter), m_log(std::move(log)), m_options(std::move(options)) {}

// The event goes last, since the accept and connection threads wait on it until Stop has joined
// them.
OperatorPipe::~OperatorPipe() {
    Stop();
    if (m_stop) ::CloseHandle(m_stop);
}

// Every instance gets the same descriptor, built from m_sddl, so Open must have set that first. On
// failure the last error is kept for Open to read.
void* OperatorPipe::NewInstance(bool first) {
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    const std::wstring sddl = platform::WideText(m_sddl);
    if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &descriptor, nullptr))
        return nullptr;
    SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor, FALSE};
    const std::wstring name = platform::WideText(m_options.name);
    HANDLE pipe = ::CreateNamedPipeW(
        name.c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | (first ? FILE_FLAG_FIRST_PIPE_INSTANCE : 0),
        PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, PIPE_UNLIMITED_INSTANCES,
        PIPE_BUFFER, PIPE_BUFFER, 0, &attributes);
    // Saved before the descriptor is freed and then put back, because LocalFree may change the
    // last error.
    const DWORD error = ::GetLastError();
    ::LocalFree(descriptor);
    ::SetLastError(error);
    // Failure becomes null, which is what the tests of m_next elsewhere rely on.
    return pipe == INVALID_HANDLE_VALUE ? nullptr : pipe;
}

int OperatorPipe::Open() {
    const std::string prefix = OPERATOR_PIPE_PREFIX;
    // The bare prefix is refused as well: at least one character must follow it. 256 characters is
    // the system's limit for a pipe name.
    if (m_options.name.size() <= prefix.size() || m_options.name.compare(0, prefix.size(), prefix) != 0 ||
        m_options.name.size() > 256) {
        m_error = "not a pipe name under " + prefix;
        return OPERATOR_BAD_PATH;
    }
    const std::string own = OwnSid();
    // Without its own entry in the list the scanner might be refused when it adds further
    // instances, as the system checks that right against the pipe's descriptor.
    if (own.empty()) {
        m_error = "the scanner's own account cannot be told";
        return OPERATOR_OPEN_FAILED;
    }
    m_sddl = OperatorPipeSddl(own, OperatorsSid());
    // Kept when Open is called again after a Stop; Start resets it.
    if (!m_stop) m_stop = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (!m_stop) {
        m_error = "no event";
        return OPERATOR_OPEN_FAILED;
    }
    // A name another scanner serves is never shared: the first instance is
    // asked for as such, and a server already there is looked for first
    // (wine does not refuse a second first instance).
    const std::wstring wide = platform::WideText(m_options.name);
    // A time-out also proves that the name is served: the pipe exists but has no free instance.
    // When no such pipe exists the call fails at once with another error.
    if (::WaitNamedPipeW(wide.c_str(), 1) || ::GetLastError() == ERROR_SEM_TIMEOUT) {
        m_error = "another process holds the name";
        return OPERATOR_IN_USE;
    }
    m_next = NewInstance(true);
    if (!m_next) {
        const DWORD error = ::GetLastError();
        m_error = error == ERROR_ACCESS_DENIED || error == ERROR_PIPE_BUSY ? "another process holds the name"
                                                                            : "CreateNamedPipe failed (" +
                                                                                  std::to_string(error) + ")";
        // Access denied is what the system reports when FILE_FLAG_FIRST_PIPE_INSTANCE meets a name
        // that already exists.
        return error == ERROR_ACCESS_DENIED || error == ERROR_PIPE_BUSY ? OPERATOR_IN_USE : OPERATOR_OPEN_FAILED;
    }
    return OPERATOR_OK;
}

// Does nothing before a successful Open or while the accept thread runs. Flag and event are
// cleared before the thread begins, or after an earlier Stop it would end at once.
void OperatorPipe::Start() {
    if (!m_next || m_acceptThread.joinable()) return;
    m_stopping = false;
    ::ResetEvent(m_stop);
    m_acceptThread = std::thread([this] { AcceptLoop(); });
}

// The order matters: the flag is set before the event, so a woken thread sees it; the accept
// thread is joined before the connections, so none is added behind JoinFinished; m_next is closed
// last, as the accept thread uses it without a lock. A second call is harmless. It must not be
// called from a thread it joins, and it waits for commands under way.
void OperatorPipe::Stop() {
    m_stopping = true;
    if (m_stop) ::SetEvent(m_stop);
    if (m_acceptThread.joinable()) m_acceptThread.join();
    JoinFinished(true);
    // A client that came after the last accept sees the end too.
    if (m_next) ::CloseHandle(m_next);
    m_next = nullptr;
}

void OperatorPipe::AcceptLoop() {
    Event connected;
    while (!m_stopping.load() && m_next) {
        OVERLAPPED call{};
        call.hEvent = connected.h;
        ::ResetEvent(connected.h);
        const BOOL started = ::ConnectNamedPipe(m_next, &call);
        const DWORD error = started ? ERROR_SUCCESS : ::GetLastError();
        // The client connected between the making of the instance and this call; the event is not
        // set then, so there is nothing to wait for.
        bool ready = error == ERROR_PIPE_CONNECTED;
        if (!ready && (started || error == ERROR_IO_PENDING)) {
            // A second at most, so finished connections are joined soon.
            HANDLE events[2] = {connected.h, m_stop};
            const DWORD woke = ::WaitForMultipleObjects(2, events, FALSE, 1000);
            DWORD unused = 0;
            // If a client connects just as the wait runs out, ready stays false, but the next
            // round finds it through ERROR_PIPE_CONNECTED.
            if (woke == WAIT_OBJECT_0) {
                ready = ::GetOverlappedResult(m_next, &call, &unused, FALSE) != 0;
            } else {
                ::CancelIoEx(m_next, &call);
                (void)::GetOverlappedResult(m_next, &call, &unused, TRUE);
            }
        } else if (!ready) {
            // A client that came and went: the instance is made ready again.
            ::DisconnectNamedPipe(m_next);
        }
        JoinFinished(false);
        if (m_stopping.load()) break;
        if (!ready) continue;
        HANDLE pipe = m_next;
        // Made before this client is dealt with, so the next one finds an instance even while a
        // refusal is being sent below.
        m_next = NewInstance(false);
        auto connection = std::make_unique<Connection>();
        connection->pipe = pipe;
        connection->user = ClientUser(pipe);
        std::unique_lock<std::mutex> guard(m_lock);
        // Finished connections were taken out just above, so they do not count. With a limit of
        // 16, the 17th client at once is refused. The lock is released before the refusal is sent,
        // as that may wait on the client.
        if (m_connections.size() >= m_options.maxConnections) {
            guard.unlock();
            (void)Send(pipe, Refusal("too many connections (at most " + std::to_string(m_options.maxConnections) +
                                     "); try again later"));
            ::CloseHandle(pipe);
            continue;
        }
        // The reference stays good although the unique_ptr moves from list to list, because the
        // Connection itself stays where it is on the heap.
        Connection& c = *connection;
        m_connections.push_back(std::move(connection));
        c.thread = std::thread([this, &c] {
            // The handle is closed once the thread has been joined; the
            // client still reads what it was sent (a disconnect would throw
            // that away, a flush would wait on a client that does not read).
            Serve(c);
            c.done = true;
        });
        // A null m_next ends the loop; connections already accepted are served on until they end
        // or Stop joins them.
        if (!m_next) m_log("control: no new instance of the pipe " + m_options.name + "; no more clients are taken");
    }
}

// Entries are moved out under m_lock but joined without it, so a slow thread does not hold the
// lock. Each pipe handle is closed only after its thread has ended, so no thread can use a closed
// handle.
void OperatorPipe::JoinFinished(bool all) {
    std::list<std::unique_ptr<Connection>> finished;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        for (auto it = m_connections.begin(); it != m_connections.end();) {
            if (all || (*it)->done.load()) {
                finished.push_back(std::move(*it));
                it = m_connections.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (auto& c : finished) {
        if (c->thread.joinable()) c->thread.join();
        ::CloseHandle(c->pipe);
    }
}

void OperatorPipe::Serve(Connection& connection) {
    Event readDone;
    // Bytes received but not yet run. Reads of "sta" and then "tus\nq" run "status" and leave "q"
    // for later.
    std::string pending;
    char buf[4096];
    for (;;) {
        bool tooLong = false;
        size_t lf;
        while ((lf = pending.find('\n')) != std::string::npos) {
            // The line feed is not counted but a carriage return is: with a limit of 4096, a line
            // of 4096 bytes passes and one of 4097 ends the connection.
            if (lf > m_options.maxLine) {
                tooLong = true;
                break;
            }
            std::string line = pending.substr(0, lf);
            pending.erase(0, lf + 1);
            if (!line.empty() && line.back() == '\r') line.pop_back();
            if (!Request(connection, line)) return;
        }
        // Also catches a line whose end has not come yet, which keeps pending from growing without
        // limit.
        if (tooLong || pending.size() > m_options.maxLine) {
            (void)Send(connection.pipe,
                       Refusal("line too long (at most " + std::to_string(m_options.maxLine) + " bytes)"));
            return;
        }
        // Checked after the loop above, so complete lines already received are still run when a
        // stop begins.
        if (m_stopping.load()) return;
        OVERLAPPED call{};
        call.hEvent = readDone.h;
        ::ResetEvent(readDone.h);
        const BOOL started = ::ReadFile(connection.pipe, buf, sizeof buf, nullptr, &call);
        const long n = Finish(connection.pipe, call, started, m_stop, m_options.idleMs);
        // Finish leaves the last error of the failed call, which tells a closed client from a
        // time-out or a stop; in those two cases an unfinished line is dropped.
        if (n <= 0) {
            // The client has said all it will (it closed its end): a last
            // line without its line feed is still a command.
            if (n < 0 && ::GetLastError() == ERROR_BROKEN_PIPE && !pending.empty() && !m_stopping.load())
                (void)Request(connection, pending);
            return;
        }
        pending.append(buf, static_cast<size_t>(n));
    }
}

bool OperatorPipe::Request(Connection& connection, std::string_view line) {
    // An empty line gets neither an answer nor a log entry.
    if (line.empty()) return true;
    CommandContext context;
    context.source = CommandSource::Socket;
    context.actor = connection.user;
    const std::string_view prefix(OPERATOR_JSON_PREFIX);
    // The prefix includes its space: "--json status" runs "status" with a JSON answer, while
    // "--json" alone goes to the interpreter unchanged.
    if (line.substr(0, prefix.size()) == prefix) {
        context.json = true;
        line.remove_prefix(prefix.size());
    }
    // Logged before the command runs, so the entry is there even while a long command is under
    // way.
    m_log("control: " + EscapeForLog(line) + " (by " + connection.user + ")");
    std::string answer;
    const int result = m_interpreter.Run(
        line, context, [&answer, &context](std::string_view text) { AppendCommandLine(answer, text, context.json); });
    // The end line goes in after all output, so the client gets it last and can tell that the
    // answer is complete.
    AppendEndLine(answer, result);
    return Send(connection.pipe, answer);
}

bool OperatorPipe::Send(void* pipe, const std::string& text) const {
    // A client that takes nothing for sendMs loses its connection; once a
    // stop has begun it gets STOP_SEND_MS at most.
    constexpr int STOP_SEND_MS = 2000;
    Event written;
    size_t done = 0;
    while (done < text.size()) {
        OVERLAPPED call{};
        call.hEvent = written.h;
        ::ResetEvent(written.h);
        // An answer of 150000 bytes goes out in pieces of at most 65536, 65536 and 18928. The time
        // limit applies to each piece, so a slow client that keeps reading is not cut off.
        const DWORD chunk = static_cast<DWORD>(std::min<size_t>(text.size() - done, PIPE_BUFFER));
        const BOOL started = ::WriteFile(pipe, text.data() + done, chunk, nullptr, &call);
        // No stop event is passed, so a stop does not break off an answer being sent; it only
        // shortens the limit for the pieces begun after it.
        const long n = Finish(pipe, call, started, nullptr, m_stopping.load() ? STOP_SEND_MS : m_options.sendMs);
        // Zero counts as failure too, or the loop could go round without moving on.
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

}  // namespace qvr
