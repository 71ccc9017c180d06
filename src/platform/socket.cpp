// BSD sockets behind the owner classes of socket.h.
#include "platform/socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace qvr::platform {

namespace {
// Endpoint already keeps the address in network order, so it is copied as is; only the port needs
// converting.
sockaddr_in ToSockaddr(const Endpoint& e) {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = e.address;
    sa.sin_port = htons(e.port);
    return sa;
}
Endpoint FromSockaddr(const sockaddr_in& sa) { return Endpoint{sa.sin_addr.s_addr, ntohs(sa.sin_port)}; }

WaitResult WaitFor(int fd, short events, int timeoutMs) {
    if (fd < 0) return WaitResult::Error;
    pollfd p{fd, events, 0};
    for (;;) {
        int r = ::poll(&p, 1, timeoutMs);
        // Hang-up and error count as Ready, so the caller's next socket call or SO_ERROR query
        // reports what really happened.
        if (r > 0) return (p.revents & (events | POLLHUP | POLLERR)) ? WaitResult::Ready : WaitResult::Error;
        if (r == 0) return WaitResult::TimedOut;
        // A poll interrupted by a signal is not a failure, so the loop goes round again.
        if (errno != EINTR) return WaitResult::Error;
    }
}
}  // namespace

std::string AddressText(uint32_t a) {
    char buf[INET_ADDRSTRLEN] = {};
    in_addr in{};
    in.s_addr = a;
    ::inet_ntop(AF_INET, &in, buf, sizeof buf);
    return buf;
}

// Dotted text is answered without a name lookup. For names the first result is taken, and the
// AF_INET hint is what makes the cast to sockaddr_in valid.
bool ResolveHost(std::string_view host, uint32_t* out) {
    if (ParseAddress(host, out)) return true;
    std::string h(host);
    addrinfo hints{};
    hints.ai_family = AF_INET;
    addrinfo* res = nullptr;
    if (::getaddrinfo(h.c_str(), nullptr, &hints, &res) != 0 || !res) return false;
    *out = reinterpret_cast<sockaddr_in*>(res->ai_addr)->sin_addr.s_addr;
    ::freeaddrinfo(res);
    return true;
}

Socket& Socket::operator=(Socket&& o) noexcept {
    if (this != &o) {
        // The descriptor held so far must be closed before it is overwritten or it would leak; o
        // then gives up its own, so that its destructor does not close the one now held here.
        Close();
        m_fd = o.m_fd;
        o.m_fd = -1;
    }
    return *this;
}

void Socket::Close() {
    if (m_fd >= 0) {
        ::close(m_fd);
        // Resetting to -1 makes a second Close, or the destructor, do nothing; otherwise it could
        // close a descriptor number the system has since given to something else.
        m_fd = -1;
    }
}

int Socket::SetNonBlocking(bool on) {
    if (m_fd < 0) return -1;
    int flags = ::fcntl(m_fd, F_GETFL, 0);
    if (flags < 0) return -1;
    // Only O_NONBLOCK changes; the other status flags are written back as they were read.
    flags = on ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
    return ::fcntl(m_fd, F_SETFL, flags) < 0 ? -1 : 0;
}

WaitResult Socket::WaitReadable(int timeoutMs) const { return WaitFor(m_fd, POLLIN, timeoutMs); }
WaitResult Socket::WaitWritable(int timeoutMs) const { return WaitFor(m_fd, POLLOUT, timeoutMs); }

uint16_t Socket::LocalPort() const {
    sockaddr_in sa{};
    socklen_t len = sizeof sa;
    if (m_fd < 0 || ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&sa), &len) != 0) return 0;
    return ntohs(sa.sin_port);
}

int UdpSocket::Open() {
    Close();
    // Close-on-exec keeps the descriptor out of programs this process starts, as SpawnOpener in
    // desktop.cpp does.
    m_fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    return m_fd >= 0 ? 0 : -1;
}

// Opens the socket on demand, so Open need not be called first. When bind itself fails the socket
// stays open, unbound.
int UdpSocket::Bind(uint32_t a, uint16_t port) {
    if (m_fd < 0 && Open() != 0) return -1;
    sockaddr_in sa = ToSockaddr(Endpoint{a, port});
    return ::bind(m_fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0 ? 0 : -1;
}

long UdpSocket::SendTo(const void* data, size_t n, const Endpoint& to) {
    if (m_fd < 0) return -1;
    sockaddr_in sa = ToSockaddr(to);
    return ::sendto(m_fd, data, n, MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
}

long UdpSocket::ReceiveFrom(void* buf, size_t cap, Endpoint* from) {
    if (m_fd < 0) return -1;
    sockaddr_in sa{};
    socklen_t len = sizeof sa;
    long r = ::recvfrom(m_fd, buf, cap, 0, reinterpret_cast<sockaddr*>(&sa), &len);
    // The sender is filled in only on success, so *from keeps its old value after a failure. A
    // result of 0 is an empty datagram, not an end of stream.
    if (r >= 0 && from) *from = FromSockaddr(sa);
    return r;
}

// MSG_DONTWAIT ends the loop once the queue is empty, even on a blocking socket. Sixteen bytes are
// enough because each recv removes a whole datagram whatever its length; empty datagrams return 0
// and are counted too.
int UdpSocket::DiscardPending() {
    if (m_fd < 0) return 0;
    int count = 0;
    char scratch[16];
    while (::recv(m_fd, scratch, sizeof scratch, MSG_DONTWAIT | MSG_TRUNC) >= 0) ++count;
    return count;
}

// The socket is non-blocking only during the attempt, so that poll and not the system's own limit
// decides how long to wait. It is handed back in blocking mode, and every failure return leaves it
// closed.
int TcpSocket::Connect(const Endpoint& to, int timeoutMs) {
    Close();
    m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m_fd < 0) return -1;
    SetNonBlocking(true);
    sockaddr_in sa = ToSockaddr(to);
    int r = ::connect(m_fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    if (r != 0 && errno != EINPROGRESS) { Close(); return -1; }
    if (r != 0) {
        if (WaitWritable(timeoutMs) != WaitResult::Ready) { Close(); return -1; }
        int err = 0;
        socklen_t len = sizeof err;
        // Writable means only that the attempt has finished; a refused connection gets here as
        // well, and SO_ERROR tells the two apart.
        if (::getsockopt(m_fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0 || err != 0) { Close(); return -1; }
    }
    SetNonBlocking(false);
    return 0;
}

int TcpSocket::SetNoDelay(bool on) {
    int v = on ? 1 : 0;
    return ::setsockopt(m_fd, IPPROTO_TCP, TCP_NODELAY, &v, sizeof v) == 0 ? 0 : -1;
}

long TcpSocket::Send(const void* data, size_t n) {
    if (m_fd < 0) return -1;
    // MSG_NOSIGNAL turns a write to a closed connection into an error result instead of a SIGPIPE,
    // whose default action ends the process. The result may be less than n, so the caller has to
    // send the rest.
    return ::send(m_fd, data, n, MSG_NOSIGNAL);
}

long TcpSocket::Receive(void* buf, size_t cap) {
    if (m_fd < 0) return -1;
    return ::recv(m_fd, buf, cap, 0);
}

long TcpSocket::SendNow(const void* data, size_t n, bool* transient) {
    *transient = false;
    if (m_fd < 0) return -1;
    const long sent = ::send(m_fd, data, n, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (sent < 0) *transient = errno == EWOULDBLOCK || errno == EAGAIN || errno == EINTR;
    return sent;
}

long TcpSocket::ReceiveNow(void* buf, size_t cap, bool* transient) {
    *transient = false;
    if (m_fd < 0) return -1;
    const long got = ::recv(m_fd, buf, cap, MSG_DONTWAIT);
    if (got < 0)
        *transient = errno == 0 || errno == EINPROGRESS || errno == EWOULDBLOCK || errno == EAGAIN ||
                     errno == ETIMEDOUT || errno == EINTR;
    return got;
}

void ShutdownSocket(int fd) { ::shutdown(fd, SHUT_RDWR); }

Endpoint TcpSocket::Peer() const {
    sockaddr_in sa{};
    socklen_t len = sizeof sa;
    if (m_fd < 0 || ::getpeername(m_fd, reinterpret_cast<sockaddr*>(&sa), &len) != 0) return {};
    return FromSockaddr(sa);
}

int TcpListener::Listen(uint32_t a, uint16_t port, int backlog) {
    Close();
    m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m_fd < 0) return -1;
    // The option has to be set before bind to have effect; it lets a restarted program take the
    // port again while old connections are still in TIME_WAIT.
    int one = 1;
    ::setsockopt(m_fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in sa = ToSockaddr(Endpoint{a, port});
    if (::bind(m_fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 || ::listen(m_fd, backlog) != 0) {
        Close();
        return -1;
    }
    return 0;
}

TcpSocket TcpListener::Accept(Endpoint* peer, int* error) {
    if (error) *error = 0;
    if (m_fd < 0) {
        if (error) *error = EBADF;
        return TcpSocket();
    }
    sockaddr_in sa{};
    socklen_t len = sizeof sa;
    int fd = ::accept4(m_fd, reinterpret_cast<sockaddr*>(&sa), &len, SOCK_CLOEXEC);
    if (fd < 0) {
        if (error) *error = errno;
        return TcpSocket();
    }
    if (peer) *peer = FromSockaddr(sa);
    return TcpSocket(fd);
}

}  // namespace qvr::platform
