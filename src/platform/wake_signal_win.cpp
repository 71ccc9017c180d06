// The wake signal and the wait on Windows: a UDP socket on 127.0.0.1 that
// sends itself a datagram, and select() over sockets (see wake_signal.h).
#include "platform/wake_signal.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include "platform/socket.h"

namespace qvr::platform {
namespace {

SOCKET S(int fd) { return static_cast<SOCKET>(static_cast<intptr_t>(fd)); }

}  // namespace

bool WakeSignal::Open() {
    Close();
    UdpSocket s;
    // Opening a socket also starts Winsock for the process.
    if (s.Open() != 0 || s.Bind(htonl(INADDR_LOOPBACK), 0) != 0 || s.SetNonBlocking(true) != 0) return false;
    sockaddr_in self{};
    int len = sizeof self;
    if (::getsockname(S(s.Fd()), reinterpret_cast<sockaddr*>(&self), &len) != 0 ||
        ::connect(S(s.Fd()), reinterpret_cast<sockaddr*>(&self), sizeof self) != 0)
        return false;
    // One socket is both ends: it sends to its own address.
    m_read = m_write = s.Release();
    return true;
}

void WakeSignal::Close() {
    if (m_read >= 0) ::closesocket(S(m_read));
    m_read = m_write = -1;
}

void WakeSignal::Wake() {
    const char byte = 1;
    // A full receive queue already means "wake up".
    if (m_write >= 0) (void)::send(S(m_write), &byte, 1, 0);
}

void WakeSignal::Drain() {
    char buffer[256];
    if (m_read < 0) return;
    while (::recv(S(m_read), buffer, sizeof buffer, 0) > 0) {
    }
}

int WaitDescriptors(WaitEntry* entries, size_t count, int timeoutMs) {
    fd_set readable, writable, failed;
    FD_ZERO(&readable);
    FD_ZERO(&writable);
    FD_ZERO(&failed);
    size_t watched = 0;
    for (size_t i = 0; i < count; ++i) {
        entries[i].found = 0;
        if (entries[i].fd < 0 || watched >= FD_SETSIZE) continue;
        if (entries[i].events & WAIT_READ) FD_SET(S(entries[i].fd), &readable);
        if (entries[i].events & WAIT_WRITE) FD_SET(S(entries[i].fd), &writable);
        // A connect that failed shows here (not as writable).
        FD_SET(S(entries[i].fd), &failed);
        ++watched;
    }
    if (watched == 0) {
        ::Sleep(timeoutMs < 0 ? INFINITE : static_cast<DWORD>(timeoutMs));
        return 0;
    }
    timeval limit{timeoutMs / 1000, (timeoutMs % 1000) * 1000};
    const int n = ::select(0, &readable, &writable, &failed, timeoutMs < 0 ? nullptr : &limit);
    if (n <= 0) return n < 0 ? -1 : 0;
    int ready = 0;
    for (size_t i = 0; i < count; ++i) {
        if (entries[i].fd < 0) continue;
        const SOCKET s = S(entries[i].fd);
        entries[i].found = static_cast<short>((FD_ISSET(s, &readable) ? WAIT_READ : 0) |
                                              (FD_ISSET(s, &writable) ? WAIT_WRITE : 0) |
                                              (FD_ISSET(s, &failed) ? WAIT_ERROR : 0));
        if (entries[i].found) ++ready;
    }
    return ready;
}

}  // namespace qvr::platform
