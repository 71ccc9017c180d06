// Winsock behind the owner classes of socket.h (the Windows build's
// counterpart of socket.cpp).
//
// DESIGN: a Winsock SOCKET is kept in the owner's int. Windows hands out
// socket handles as small kernel handle values (multiples of 4, far below
// 2^31), so the cast is lossless, and INVALID_SOCKET (~0) becomes -1, the
// owner's "closed". Winsock is started once per process on first use
// (WSAStartup is reference-counted and safe to call from any thread; it is
// never cleaned up, as the process owns sockets until it ends).
// Differences from BSD sockets that callers never see:
//   - UDP: an ICMP "port unreachable" for an earlier datagram makes the next
//     recvfrom fail with WSAECONNRESET; it is turned off (SIO_UDP_CONNRESET)
//     so a game server that is down for a moment does not make the socket
//     look broken.
//   - Listeners take SO_EXCLUSIVEADDRUSE: Windows' SO_REUSEADDR would let
//     another program bind the same port and take our connections.
//   - Sockets are not inherited by child processes (WSA_FLAG_NO_HANDLE_INHERIT,
//     the counterpart of SOCK_CLOEXEC).
#include "platform/socket.h"

#include <winsock2.h>
#include <ws2tcpip.h>
#include <mswsock.h>

#include <cerrno>
#include <climits>
#include <cstring>

namespace qvr::platform {

namespace {

bool WinsockReady() {
    static const bool started = [] {
        WSADATA data{};
        return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    return started;
}

SOCKET S(int fd) { return static_cast<SOCKET>(static_cast<intptr_t>(fd)); }

int NewSocket(int type, int protocol) {
    if (!WinsockReady()) return -1;
    SOCKET s = ::WSASocketW(AF_INET, type, protocol, nullptr, 0, WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
    if (s == INVALID_SOCKET) return -1;
    return static_cast<int>(s);
}

// The errno value callers test for a Winsock error of accept().
int ErrnoOf(int wsaError) {
    switch (wsaError) {
        case WSAEMFILE: return EMFILE;
        case WSAENOBUFS: return ENOBUFS;
        case WSAEWOULDBLOCK: return EWOULDBLOCK;
        case WSAEINTR: return EINTR;
        case WSAECONNRESET: return ECONNABORTED;
        case WSAENOTSOCK: return EBADF;
        case WSAEINVAL: return EINVAL;
        default: return EIO;
    }
}

int ClampLength(size_t n) { return n > static_cast<size_t>(INT_MAX) ? INT_MAX : static_cast<int>(n); }

sockaddr_in ToSockaddr(const Endpoint& e) {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = e.address;
    sa.sin_port = htons(e.port);
    return sa;
}
Endpoint FromSockaddr(const sockaddr_in& sa) { return Endpoint{sa.sin_addr.s_addr, ntohs(sa.sin_port)}; }

// select() rather than WSAPoll: older Windows releases do not report a failed
// connect through WSAPoll at all, and one socket is all we ever wait for.
WaitResult WaitFor(int fd, bool writable, int timeoutMs) {
    if (fd < 0) return WaitResult::Error;
    fd_set ready, failed;
    FD_ZERO(&ready);
    FD_ZERO(&failed);
    FD_SET(S(fd), &ready);
    FD_SET(S(fd), &failed);
    timeval tv{};
    timeval* limit = nullptr;
    if (timeoutMs >= 0) {
        tv.tv_sec = timeoutMs / 1000;
        tv.tv_usec = (timeoutMs % 1000) * 1000;
        limit = &tv;
    }
    int r = ::select(0, writable ? nullptr : &ready, writable ? &ready : nullptr, &failed, limit);
    if (r == 0) return WaitResult::TimedOut;
    if (r < 0) return WaitResult::Error;
    // A failed connect shows in the exception set; so does out-of-band data,
    // which nothing here sends. Either way the caller's next call tells.
    return WaitResult::Ready;
}

}  // namespace

std::string AddressText(uint32_t a) {
    char buf[INET_ADDRSTRLEN] = {};
    in_addr in{};
    in.s_addr = a;
    ::inet_ntop(AF_INET, &in, buf, sizeof buf);
    return buf;
}

bool ResolveHost(std::string_view host, uint32_t* out) {
    if (ParseAddress(host, out)) return true;
    if (!WinsockReady()) return false;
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
        Close();
        m_fd = o.m_fd;
        o.m_fd = -1;
    }
    return *this;
}

void Socket::Close() {
    if (m_fd >= 0) {
        ::closesocket(S(m_fd));
        m_fd = -1;
    }
}

int Socket::SetNonBlocking(bool on) {
    if (m_fd < 0) return -1;
    u_long mode = on ? 1 : 0;
    return ::ioctlsocket(S(m_fd), FIONBIO, &mode) == 0 ? 0 : -1;
}

WaitResult Socket::WaitReadable(int timeoutMs) const { return WaitFor(m_fd, false, timeoutMs); }
WaitResult Socket::WaitWritable(int timeoutMs) const { return WaitFor(m_fd, true, timeoutMs); }

uint16_t Socket::LocalPort() const {
    sockaddr_in sa{};
    int len = sizeof sa;
    if (m_fd < 0 || ::getsockname(S(m_fd), reinterpret_cast<sockaddr*>(&sa), &len) != 0) return 0;
    return ntohs(sa.sin_port);
}

int UdpSocket::Open() {
    Close();
    m_fd = NewSocket(SOCK_DGRAM, IPPROTO_UDP);
    if (m_fd < 0) return -1;
    BOOL report = FALSE;
    DWORD got = 0;
    ::WSAIoctl(S(m_fd), SIO_UDP_CONNRESET, &report, sizeof report, nullptr, 0, &got, nullptr, nullptr);
    return 0;
}

int UdpSocket::Bind(uint32_t a, uint16_t port) {
    if (m_fd < 0 && Open() != 0) return -1;
    sockaddr_in sa = ToSockaddr(Endpoint{a, port});
    return ::bind(S(m_fd), reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0 ? 0 : -1;
}

long UdpSocket::SendTo(const void* data, size_t n, const Endpoint& to) {
    if (m_fd < 0) return -1;
    sockaddr_in sa = ToSockaddr(to);
    return ::sendto(S(m_fd), static_cast<const char*>(data), ClampLength(n), 0, reinterpret_cast<sockaddr*>(&sa),
                    sizeof sa);
}

long UdpSocket::ReceiveFrom(void* buf, size_t cap, Endpoint* from) {
    if (m_fd < 0) return -1;
    sockaddr_in sa{};
    int len = sizeof sa;
    long r = ::recvfrom(S(m_fd), static_cast<char*>(buf), ClampLength(cap), 0, reinterpret_cast<sockaddr*>(&sa), &len);
    if (r >= 0 && from) *from = FromSockaddr(sa);
    return r;
}

int UdpSocket::DiscardPending() {
    if (m_fd < 0) return 0;
    int count = 0;
    char scratch[16];
    // Winsock has no MSG_DONTWAIT: only a datagram that select() says is
    // there is read. One longer than scratch is still taken off the queue
    // (the call fails with WSAEMSGSIZE), as MSG_TRUNC does elsewhere.
    while (WaitFor(m_fd, false, 0) == WaitResult::Ready) {
        int r = ::recv(S(m_fd), scratch, sizeof scratch, 0);
        if (r < 0 && ::WSAGetLastError() != WSAEMSGSIZE) break;
        ++count;
    }
    return count;
}

int TcpSocket::Connect(const Endpoint& to, int timeoutMs) {
    Close();
    m_fd = NewSocket(SOCK_STREAM, IPPROTO_TCP);
    if (m_fd < 0) return -1;
    SetNonBlocking(true);
    sockaddr_in sa = ToSockaddr(to);
    int r = ::connect(S(m_fd), reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    if (r != 0 && ::WSAGetLastError() != WSAEWOULDBLOCK) { Close(); return -1; }
    if (r != 0) {
        if (WaitWritable(timeoutMs) != WaitResult::Ready) { Close(); return -1; }
        int err = 0;
        int len = sizeof err;
        if (::getsockopt(S(m_fd), SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&err), &len) != 0 || err != 0) {
            Close();
            return -1;
        }
    }
    SetNonBlocking(false);
    return 0;
}

int TcpSocket::SetNoDelay(bool on) {
    BOOL v = on ? TRUE : FALSE;
    return ::setsockopt(S(m_fd), IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&v), sizeof v) == 0 ? 0 : -1;
}

long TcpSocket::Send(const void* data, size_t n) {
    if (m_fd < 0) return -1;
    return ::send(S(m_fd), static_cast<const char*>(data), ClampLength(n), 0);
}

long TcpSocket::Receive(void* buf, size_t cap) {
    if (m_fd < 0) return -1;
    return ::recv(S(m_fd), static_cast<char*>(buf), ClampLength(cap), 0);
}

namespace {

bool TransientError(int error) {
    return error == WSAEWOULDBLOCK || error == WSAEINTR || error == WSAEINPROGRESS || error == WSAETIMEDOUT;
}

// Runs call with the socket in non-blocking mode (Winsock has no per-call
// flag for it) and puts the mode back; only the socket's owner calls.
template <typename Call>
long WithoutWaiting(int fd, bool* transient, Call call) {
    *transient = false;
    if (fd < 0) return -1;
    u_long on = 1, off = 0;
    if (::ioctlsocket(S(fd), FIONBIO, &on) != 0) return -1;
    const long n = call(S(fd));
    const int error = n < 0 ? ::WSAGetLastError() : 0;
    (void)::ioctlsocket(S(fd), FIONBIO, &off);
    if (n < 0) *transient = TransientError(error);
    return n;
}

}  // namespace

long TcpSocket::SendNow(const void* data, size_t n, bool* transient) {
    return WithoutWaiting(m_fd, transient, [&](SOCKET s) {
        return static_cast<long>(::send(s, static_cast<const char*>(data), ClampLength(n), 0));
    });
}

long TcpSocket::ReceiveNow(void* buf, size_t cap, bool* transient) {
    return WithoutWaiting(m_fd, transient, [&](SOCKET s) {
        return static_cast<long>(::recv(s, static_cast<char*>(buf), ClampLength(cap), 0));
    });
}

void ShutdownSocket(int fd) {
    if (fd >= 0) ::shutdown(S(fd), SD_BOTH);
}

Endpoint TcpSocket::Peer() const {
    sockaddr_in sa{};
    int len = sizeof sa;
    if (m_fd < 0 || ::getpeername(S(m_fd), reinterpret_cast<sockaddr*>(&sa), &len) != 0) return {};
    return FromSockaddr(sa);
}

int TcpListener::Listen(uint32_t a, uint16_t port, int backlog) {
    Close();
    m_fd = NewSocket(SOCK_STREAM, IPPROTO_TCP);
    if (m_fd < 0) return -1;
    BOOL one = TRUE;
    ::setsockopt(S(m_fd), SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&one), sizeof one);
    sockaddr_in sa = ToSockaddr(Endpoint{a, port});
    if (::bind(S(m_fd), reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 || ::listen(S(m_fd), backlog) != 0) {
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
    int len = sizeof sa;
    SOCKET s = ::accept(S(m_fd), reinterpret_cast<sockaddr*>(&sa), &len);
    if (s == INVALID_SOCKET) {
        if (error) *error = ErrnoOf(::WSAGetLastError());
        return TcpSocket();
    }
    // Winsock gives an accepted socket the listener's non-blocking mode;
    // accept4 on Linux does not. Callers get the same blocking socket on both.
    u_long blocking = 0;
    ::ioctlsocket(s, FIONBIO, &blocking);
    if (peer) *peer = FromSockaddr(sa);
    return TcpSocket(static_cast<int>(s));
}

}  // namespace qvr::platform
