// Loopback connections on Windows: Winsock has no socket pair, so the pair
// is a loopback TCP connection through a listener of its own.
#include "support/loopback.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <cstdint>
#include <cstdlib>

namespace qvr::testsupport {
namespace {

uint32_t Loopback() { return platform::ToNetworkOrder(INADDR_LOOPBACK); }

}  // namespace

void MakeSocketPair(platform::TcpSocket& a, platform::TcpSocket& b) {
    platform::TcpListener listener;
    if (listener.Listen(Loopback(), 0, 1) != 0) std::abort();
    if (b.Connect(platform::Endpoint{Loopback(), listener.LocalPort()}, 5000) != 0) std::abort();
    a = listener.Accept(nullptr);
    if (!a.IsOpen()) std::abort();
}

platform::TcpSocket ConnectFrom(uint32_t from, const platform::Endpoint& to) {
    // Winsock stays started for the program's life, as the platform layer keeps it.
    static const bool started = [] {
        WSADATA data{};
        return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    if (!started) return platform::TcpSocket();
    SOCKET raw = ::WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
    if (raw == INVALID_SOCKET) return platform::TcpSocket();
    platform::TcpSocket s(static_cast<int>(raw));
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = from;
    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    peer.sin_addr.s_addr = to.address;
    peer.sin_port = htons(to.port);
    if (::bind(raw, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0 ||
        ::connect(raw, reinterpret_cast<const sockaddr*>(&peer), sizeof peer) != 0) {
        s.Close();
    }
    return s;
}

void SetSendBuffer(platform::Socket& s, int bytes) {
    (void)::setsockopt(static_cast<SOCKET>(static_cast<intptr_t>(s.Fd())), SOL_SOCKET, SO_SNDBUF,
                       reinterpret_cast<const char*>(&bytes), sizeof bytes);
}

}  // namespace qvr::testsupport
