// OperatorSocket: qvrscannerd's Unix stream socket on which qvrctl (or any
// client of the protocol in operator_protocol.h) gives the operator's
// commands while the scanner runs as a service.
//
// DESIGN. Threads: one accept thread (polls the listening socket and a wake
// pipe) and one thread per served connection, at most maxConnections at
// once; a connection beyond that is answered and closed by the accept thread.
// Each connection thread reads its lines, runs each through the one
// CommandInterpreter and sends the whole answer once the command is done, so
// no engine lock is ever held while a client reads (and a client that does
// not read only holds its own thread, until the send time-out). Who may
// connect: the socket file is made mode 0660; each peer's credentials
// (SO_PEERCRED, and the groups it holds, SO_PEERGROUPS) are checked against
// the scanner's own user, root and the socket file's group. m_lock guards the
// connection list; a connection's descriptor is closed only by its owner
// here after its thread has been joined, so Stop can shut it down safely.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstddef>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "app/operator_protocol.h"
#include "platform/descriptor.h"
#include "platform/socket.h"

namespace qvr {

class CommandInterpreter;

// Open results.
inline constexpr int OPERATOR_OK = 0;
inline constexpr int OPERATOR_BAD_PATH = -1;     // empty, or too long for a socket address
inline constexpr int OPERATOR_IN_USE = -2;       // another process answers on the path
inline constexpr int OPERATOR_NOT_SOCKET = -3;   // something that is no socket is at the path; left alone
inline constexpr int OPERATOR_OPEN_FAILED = -4;  // socket, bind, chmod or listen failed (errno kept in the text)

struct OperatorSocketOptions {
    std::string path;  // the socket file
    size_t maxConnections = OPERATOR_MAX_CONNECTIONS;
    size_t maxLine = OPERATOR_MAX_LINE;
    int idleMs = OPERATOR_IDLE_MS;  // a client silent this long is closed
    int sendMs = OPERATOR_IDLE_MS;  // an answer not taken within this long ends the connection
};

// Who is at the other end of a connection.
struct OperatorPeer {
    uid_t uid = 0;
    std::string user;  // the user name, or the number when it has none
    bool allowed = false;
};

class OperatorSocket {
public:
    // interpreter must outlive the socket; log receives one finished line per
    // command taken ("control: ban Foo 60 (by alice)") and per refusal.
    OperatorSocket(CommandInterpreter& interpreter, std::function<void(const std::string&)> log,
                  OperatorSocketOptions options);
    // Stops, and removes the socket file when it is still the one made here.
    ~OperatorSocket();
    OperatorSocket(const OperatorSocket&) = delete;
    OperatorSocket& operator=(const OperatorSocket&) = delete;

    // Makes the socket file (a stale socket that nobody answers on is
    // replaced) and listens. A CONTROL_ code; ErrorText() says why.
    [[nodiscard]] int Open();
    const std::string& ErrorText() const { return m_error; }
    // Starts the accept thread after a successful Open.
    void Start();
    // Ends the accept thread and every connection (a command under way is
    // finished first) and waits for them.
    void Stop();

    const std::string& path() const { return m_options.path; }
    // Accepts that failed for want of descriptors or memory (EMFILE and kin).
    uint64_t FailedAccepts() const { return m_failedAccepts.load(); }
    // The peer of a connected Unix socket and whether it may use the
    // operator socket whose file has group socketGroup.
    static OperatorPeer CheckPeer(int fd, gid_t socketGroup);

private:
    struct Connection {
        platform::Socket socket;
        OperatorPeer peer;
        std::thread thread;
        std::atomic<bool> done{false};
    };
    void AcceptLoop();
    void Serve(Connection& connection);
    // Runs one request line; false when the connection is to end.
    bool Request(Connection& connection, std::string_view line);
    bool Send(const platform::Socket& socket, const std::string& text) const;
    void JoinFinished(bool all);

    CommandInterpreter& m_interpreter;
    std::function<void(const std::string&)> m_log;
    OperatorSocketOptions m_options;
    std::string m_error;
    platform::UnixListener m_listener;
    platform::WakePipe m_wake;
    std::atomic<bool> m_stopping{false};
    std::atomic<uint64_t> m_failedAccepts{0};
    std::thread m_acceptThread;

    std::mutex m_lock;                                  // guards m_connections
    std::list<std::unique_ptr<Connection>> m_connections;
};

}  // namespace qvr
