// The operator socket's server side (see operator_socket.h).
#include "app/operator_socket.h"

#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "app/command_interpreter.h"
#include "app/operator_answer.h"
#include "common/sanitise.h"
#include "common/visible_text.h"

namespace qvr {

namespace {

constexpr int LISTEN_BACKLOG = 32;

std::string UserName(uid_t uid) {
    passwd entry{};
    passwd* found = nullptr;
    std::vector<char> buf(16384);
    if (::getpwuid_r(uid, &entry, buf.data(), buf.size(), &found) == 0 && found && found->pw_name)
        return found->pw_name;
    return std::to_string(uid);
}

}  // namespace

OperatorSocket::OperatorSocket(CommandInterpreter& interpreter, std::function<void(const std::string&)> log,
                             OperatorSocketOptions options)
    : m_interpreter(interpreter), m_log(std::move(log)), m_options(std::move(options)) {}

OperatorSocket::~OperatorSocket() {
    Stop();
    m_listener.Close();
}

int OperatorSocket::Open() {
    const platform::PlatformResult listening = m_listener.Listen(m_options.path, 0660, LISTEN_BACKLOG);
    m_error = listening.text();
    switch (listening.code()) {
        case platform::PlatformCode::Ok: break;
        case platform::PlatformCode::BadPath: return OPERATOR_BAD_PATH;
        case platform::PlatformCode::InUse: return OPERATOR_IN_USE;
        case platform::PlatformCode::NotSocket: return OPERATOR_NOT_SOCKET;
        case platform::PlatformCode::Failed: return OPERATOR_OPEN_FAILED;
    }
    const platform::PlatformResult wake = m_wake.Open();
    if (!wake.ok()) {
        m_error = wake.text();
        m_listener.Close();
        return OPERATOR_OPEN_FAILED;
    }
    return OPERATOR_OK;
}

void OperatorSocket::Start() {
    if (!m_listener.IsOpen() || m_acceptThread.joinable()) return;
    m_stopping = false;
    m_acceptThread = std::thread([this] { AcceptLoop(); });
}

void OperatorSocket::Stop() {
    m_stopping = true;
    m_wake.Wake();
    if (m_acceptThread.joinable()) m_acceptThread.join();
    {
        std::lock_guard<std::mutex> guard(m_lock);
        // Wakes every connection waiting for a line; an answer being sent
        // still goes out (see Send).
        for (auto& c : m_connections) ::shutdown(c->socket.Fd(), SHUT_RD);
    }
    JoinFinished(true);
    m_listener.StopListening();
}

OperatorPeer OperatorSocket::CheckPeer(int fd, gid_t socketGroup) {
    OperatorPeer peer;
    ucred cred{};
    socklen_t length = sizeof cred;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &length) != 0 || length != sizeof cred) {
        peer.user = "unknown";
        return peer;
    }
    peer.uid = cred.uid;
    peer.user = UserName(cred.uid);
    peer.allowed = cred.uid == 0 || cred.uid == ::geteuid() || cred.gid == socketGroup;
    if (!peer.allowed) {
        // The groups the peer process holds, as the kernel checked them for
        // the socket file's permissions.
        std::vector<gid_t> groups(64);
        length = static_cast<socklen_t>(groups.size() * sizeof(gid_t));
        int r = ::getsockopt(fd, SOL_SOCKET, SO_PEERGROUPS, groups.data(), &length);
        if (r != 0 && errno == ERANGE) {
            groups.resize(length / sizeof(gid_t) + 1);
            length = static_cast<socklen_t>(groups.size() * sizeof(gid_t));
            r = ::getsockopt(fd, SOL_SOCKET, SO_PEERGROUPS, groups.data(), &length);
        }
        if (r == 0) {
            groups.resize(length / sizeof(gid_t));
            for (gid_t g : groups) peer.allowed = peer.allowed || g == socketGroup;
        }
    }
    return peer;
}

void OperatorSocket::AcceptLoop() {
    // A client waits in the backlog while there is no descriptor for it, so
    // the listener stays readable: after such a failure only the wake pipe
    // is watched for a while (100 ms, doubling to 1 s), or the loop would
    // try again at once for as long as the shortage lasts.
    constexpr int PAUSE_FIRST_MS = 100;
    constexpr int PAUSE_MAX_MS = 1000;
    int pauseMs = 0;
    bool shortageLogged = false;
    while (!m_stopping.load()) {
        if (pauseMs > 0) {
            pollfd wake{m_wake.ReadFd(), POLLIN, 0};
            if (::poll(&wake, 1, pauseMs) < 0 && errno != EINTR) break;
            if (m_stopping.load()) break;
        }
        pollfd p[2] = {{m_listener.Fd(), POLLIN, 0}, {m_wake.ReadFd(), POLLIN, 0}};
        // A second at most, so finished connections are joined soon.
        if (::poll(p, 2, 1000) < 0 && errno != EINTR) break;
        JoinFinished(false);
        if (m_stopping.load()) break;
        if (!(p[0].revents & POLLIN)) continue;
        int fd = ::accept4(m_listener.Fd(), nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno != EMFILE && errno != ENFILE && errno != ENOBUFS && errno != ENOMEM) continue;
            ++m_failedAccepts;
            if (!shortageLogged) m_log("control: out of descriptors; new connections wait until some are free");
            shortageLogged = true;
            pauseMs = pauseMs == 0 ? PAUSE_FIRST_MS : std::min(pauseMs * 2, PAUSE_MAX_MS);
            continue;
        }
        pauseMs = 0;
        shortageLogged = false;
        auto connection = std::make_unique<Connection>();
        connection->socket = platform::Socket(fd);
        connection->peer = CheckPeer(fd, m_listener.Group());
        if (!connection->peer.allowed) {
            m_log("control: refused a connection (by " + connection->peer.user + ")");
            // The refusal is logged above; a peer that cannot read it is closed all the same.
            (void)Send(connection->socket, std::string(OPERATOR_NOT_ALLOWED) + "\n");
            continue;
        }
        std::unique_lock<std::mutex> guard(m_lock);
        if (m_connections.size() >= m_options.maxConnections) {
            guard.unlock();
            // A peer that cannot read the refusal is closed all the same.
            (void)Send(connection->socket, Refusal("too many connections (at most " +
                                                   std::to_string(m_options.maxConnections) + "); try again later"));
            continue;
        }
        Connection& c = *connection;
        m_connections.push_back(std::move(connection));
        c.thread = std::thread([this, &c] {
            Serve(c);
            // The client sees the end now; the descriptor itself is closed
            // once the thread has been joined.
            ::shutdown(c.socket.Fd(), SHUT_RDWR);
            c.done = true;
        });
    }
}

void OperatorSocket::JoinFinished(bool all) {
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
    for (auto& c : finished)
        if (c->thread.joinable()) c->thread.join();
}

void OperatorSocket::Serve(Connection& connection) {
    std::string pending;
    char buf[4096];
    for (;;) {
        bool tooLong = false;
        size_t lf;
        while ((lf = pending.find('\n')) != std::string::npos) {
            if (lf > m_options.maxLine) {
                tooLong = true;
                break;
            }
            std::string line = pending.substr(0, lf);
            pending.erase(0, lf + 1);
            if (!line.empty() && line.back() == '\r') line.pop_back();
            if (!Request(connection, line)) return;
        }
        if (tooLong || pending.size() > m_options.maxLine) {
            // The rest of the stream cannot be told apart into lines any more.
            // The connection ends either way; the refusal is only a courtesy.
            (void)Send(connection.socket,
                       Refusal("line too long (at most " + std::to_string(m_options.maxLine) + " bytes)"));
            return;
        }
        if (m_stopping.load()) return;
        if (connection.socket.WaitReadable(m_options.idleMs) != platform::WaitResult::Ready) return;
        const ssize_t n = ::recv(connection.socket.Fd(), buf, sizeof buf, MSG_DONTWAIT);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n <= 0) {
            // The client has said all it will: a last line without its line
            // feed is still a command.
            // The connection ends here whatever the last request's answer was.
            if (n == 0 && !pending.empty() && !m_stopping.load()) (void)Request(connection, pending);
            return;
        }
        pending.append(buf, static_cast<size_t>(n));
    }
}

bool OperatorSocket::Request(Connection& connection, std::string_view line) {
    if (line.empty()) return true;
    CommandContext context;
    context.source = CommandSource::Socket;
    context.actor = connection.peer.user;
    const std::string_view prefix(OPERATOR_JSON_PREFIX);
    if (line.substr(0, prefix.size()) == prefix) {
        context.json = true;
        line.remove_prefix(prefix.size());
    }
    m_log("control: " + EscapeForLog(line) + " (by " + connection.peer.user + ")");
    std::string answer;
    const int result = m_interpreter.Run(
        line, context, [&answer, &context](std::string_view text) { AppendCommandLine(answer, text, context.json); });
    AppendEndLine(answer, result);
    return Send(connection.socket, answer);
}

bool OperatorSocket::Send(const platform::Socket& socket, const std::string& text) const {
    // A client that takes nothing for sendMs loses its connection; once a
    // stop has begun it gets STOP_SEND_MS at most.
    constexpr int SLICE_MS = 100;
    constexpr int STOP_SEND_MS = 2000;
    size_t done = 0;
    int waited = 0;
    while (done < text.size()) {
        const ssize_t n = ::send(socket.Fd(), text.data() + done, text.size() - done, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            done += static_cast<size_t>(n);
            waited = 0;
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EAGAIN && waited < (m_stopping.load() ? STOP_SEND_MS : m_options.sendMs)) {
            if (socket.WaitWritable(SLICE_MS) == platform::WaitResult::Error) return false;
            waited += SLICE_MS;
            continue;
        }
        return false;
    }
    return true;
}

}  // namespace qvr
