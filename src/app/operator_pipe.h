// OperatorPipe: qvrscannerd's control channel on Windows, the named pipe
// \\.\pipe\qvrscannerd\NAME, with the protocol, commands and answers of the
// Unix control socket (operator_protocol.h), for qvrctl.
//
// DESIGN. Who may connect is decided by the pipe's security descriptor,
// which the system checks at every open: full access for the local
// Administrators, the scanner's own account (a service's virtual account)
// and the members of the local group "QVR Operators" when it exists; nobody
// else, and no client from another machine. The first instance is made with
// FILE_FLAG_FIRST_PIPE_INSTANCE, so a name another process holds is never
// shared. Threads: one accept thread (an overlapped ConnectNamedPipe and the
// stop event) and one thread per connection, at most maxConnections; each
// reads its lines with overlapped reads that also watch the stop event, runs
// each through the one CommandInterpreter and sends the whole answer once the
// command is done. m_lock guards the connection list.
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "app/operator_protocol.h"

namespace qvr {

class CommandInterpreter;

inline constexpr char OPERATOR_PIPE_PREFIX[] = "\\\\.\\pipe\\qvrscannerd\\";
// The pipe of a scanner run by hand (no instance).
inline constexpr char OPERATOR_PIPE_DEFAULT[] = "default";

// Open results, as the Unix socket's.
inline constexpr int OPERATOR_OK = 0;
inline constexpr int OPERATOR_BAD_PATH = -1;     // not a pipe name of the scanner's
inline constexpr int OPERATOR_IN_USE = -2;       // another process holds the name
inline constexpr int OPERATOR_OPEN_FAILED = -4;  // the pipe or its descriptor could not be made

struct OperatorPipeOptions {
    std::string name;  // the full pipe name, OPERATOR_PIPE_PREFIX and the instance
    size_t maxConnections = OPERATOR_MAX_CONNECTIONS;
    size_t maxLine = OPERATOR_MAX_LINE;
    int idleMs = OPERATOR_IDLE_MS;
    int sendMs = OPERATOR_IDLE_MS;
};

// The pipe name of instance (or of a scanner run by hand when empty).
std::string OperatorPipeName(std::string_view instance);

// The security descriptor of the pipe, in the system's SDDL form: for the
// account whose SID is ownSid and, when operatorsSid is not empty, the
// operators' group.
std::string OperatorPipeSddl(const std::string& ownSid, const std::string& operatorsSid);

class OperatorPipe {
public:
    OperatorPipe(CommandInterpreter& interpreter, std::function<void(const std::string&)> log,
                 OperatorPipeOptions options);
    ~OperatorPipe();
    OperatorPipe(const OperatorPipe&) = delete;
    OperatorPipe& operator=(const OperatorPipe&) = delete;

    [[nodiscard]] int Open();
    const std::string& ErrorText() const { return m_error; }
    void Start();
    void Stop();
    const std::string& name() const { return m_options.name; }

private:
    struct Connection {
        void* pipe = nullptr;  // HANDLE
        std::string user;
        std::thread thread;
        std::atomic<bool> done{false};
    };
    void AcceptLoop();
    void Serve(Connection& connection);
    bool Request(Connection& connection, std::string_view line);
    bool Send(void* pipe, const std::string& text) const;
    void JoinFinished(bool all);
    // A new instance of the pipe for the next client; null on failure.
    void* NewInstance(bool first);

    CommandInterpreter& m_interpreter;
    std::function<void(const std::string&)> m_log;
    OperatorPipeOptions m_options;
    std::string m_error;
    std::string m_sddl;
    void* m_next = nullptr;   // the instance waiting for a client
    void* m_stop = nullptr;   // manual-reset event, set by Stop
    std::atomic<bool> m_stopping{false};
    std::thread m_acceptThread;
    std::mutex m_lock;  // guards m_connections
    std::list<std::unique_ptr<Connection>> m_connections;
};

}  // namespace qvr
