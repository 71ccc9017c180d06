// Loopback connections on Linux: a Unix socket pair, BSD calls.
#include "support/loopback.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>

namespace qvr::testsupport {

// Builds connected stream sockets from raw system calls and hands each descriptor to a TcpSocket.
// The pair comes from one socketpair call, whereas a connection from a chosen address binds before
// it connects.
void MakeSocketPair(platform::TcpSocket& a, platform::TcpSocket& b) {
    int fds[2] = {-1, -1};
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) std::abort();
    a = platform::TcpSocket(fds[0]);
    b = platform::TcpSocket(fds[1]);
}

platform::TcpSocket ConnectFrom(uint32_t from, const platform::Endpoint& to) {
    platform::TcpSocket s(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in local{};
    local.sin_family = AF_INET;
    // Both addresses are already in network byte order; only the peer's port is converted.
    local.sin_addr.s_addr = from;
    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    peer.sin_addr.s_addr = to.address;
    peer.sin_port = htons(to.port);
    // The local port is left 0, so bind fixes the address and the system picks the port.
    if (!s.IsOpen() || ::bind(s.Fd(), reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0 ||
        ::connect(s.Fd(), reinterpret_cast<const sockaddr*>(&peer), sizeof peer) != 0) {
        s.Close();
    }
    return s;
}

void SetSendBuffer(platform::Socket& s, int bytes) {
    (void)::setsockopt(s.Fd(), SOL_SOCKET, SO_SNDBUF, &bytes, sizeof bytes);
}

}  // namespace qvr::testsupport
