// Thin owner classes over the BSD socket API (the shape of Winsock's calls),
// so the rest of the system never touches a raw descriptor. Every socket
// closes itself when its owner goes away.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace qvr::platform {

// An IPv4 endpoint. Address in network byte order (as the status reply and
// the player table keep it), port in host order.
struct Endpoint {
    uint32_t address = 0;  // network byte order
    uint16_t port = 0;     // host order
    bool operator==(const Endpoint&) const = default;
};

// An address or other 32-bit number between host and network byte order
// (the same swap both ways).
constexpr uint32_t ToNetworkOrder(uint32_t v) {
    if constexpr (std::endian::native == std::endian::little) return __builtin_bswap32(v);
    return v;
}
constexpr uint32_t FromNetworkOrder(uint32_t v) { return ToNetworkOrder(v); }

// "a.b.c.d" for an address in network byte order.
std::string AddressText(uint32_t addressNetworkOrder);
// Parses dotted IPv4 text; returns false for anything else.
bool ParseAddress(std::string_view text, uint32_t* addressNetworkOrder);
// Resolves a host name or dotted address to IPv4 (network order). False when
// it cannot be resolved.
bool ResolveHost(std::string_view host, uint32_t* addressNetworkOrder);

// Result of a readiness wait.
enum class WaitResult { Ready, TimedOut, Error };

class Socket {
public:
    Socket() = default;
    explicit Socket(int fd) : m_fd(fd) {}
    ~Socket() { Close(); }
    Socket(Socket&& o) noexcept : m_fd(o.m_fd) { o.m_fd = -1; }
    Socket& operator=(Socket&& o) noexcept;
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;

    bool IsOpen() const { return m_fd >= 0; }
    int Fd() const { return m_fd; }
    void Close();
    // Hands the socket over to the caller, who closes it; this owner is left closed.
    int Release() {
        const int fd = m_fd;
        m_fd = -1;
        return fd;
    }
    // Blocking or non-blocking mode. Returns 0 or -1.
    int SetNonBlocking(bool on);
    // Waits until the socket is readable (or writable) for at most timeoutMs.
    WaitResult WaitReadable(int timeoutMs) const;
    WaitResult WaitWritable(int timeoutMs) const;
    // The local port the socket is bound to; 0 when closed or not bound.
    uint16_t LocalPort() const;

protected:
    int m_fd = -1;
};

class UdpSocket : public Socket {
public:
    // Opens an unbound IPv4 UDP socket (the system picks the port on first send).
    int Open();
    // Binds to addr:port (port 0 = any). Returns 0 or -1.
    int Bind(uint32_t addressNetworkOrder, uint16_t port);
    // Returns bytes sent or a negative value.
    long SendTo(const void* data, size_t n, const Endpoint& to);
    // Returns bytes read (0 or more) or a negative value (nothing waiting in
    // non-blocking mode, or an error). from may be null.
    long ReceiveFrom(void* buf, size_t cap, Endpoint* from);
    // Throws away every datagram already queued on the socket; returns how many.
    int DiscardPending();
};

class TcpSocket : public Socket {
public:
    TcpSocket() = default;
    explicit TcpSocket(int fd) : Socket(fd) {}
    // Connects to addr:port with a time-out. Returns 0 or -1.
    int Connect(const Endpoint& to, int timeoutMs);
    int SetNoDelay(bool on);
    // Plain send / recv, returning the system's result (-1 on error; recv 0 at end).
    long Send(const void* data, size_t n);
    long Receive(void* buf, size_t cap);
    // One send or receive that never waits, in either mode: what the system
    // takes (or holds) at this moment; a closed peer raises no signal.
    // Bytes sent or read (recv 0 at end), or -1, with *transient true when
    // that is only for now (nothing could be taken or was there, or the call
    // was interrupted) and the caller may try again.
    long SendNow(const void* data, size_t n, bool* transient);
    long ReceiveNow(void* buf, size_t cap, bool* transient);
    Endpoint Peer() const;
};

// Ends both directions of the connection on socket fd, which its owner keeps:
// the owner's blocked read or send fails at once.
void ShutdownSocket(int fd);

class TcpListener : public Socket {
public:
    // Listens on addr:port (reuse-address set). Returns 0 or -1.
    int Listen(uint32_t addressNetworkOrder, uint16_t port, int backlog = 64);
    // Accepts one connection; an empty socket on failure, with the system's
    // error number in *error when error is given (EMFILE: out of descriptors).
    TcpSocket Accept(Endpoint* peer, int* error = nullptr);
};

}  // namespace qvr::platform
