// The wake signal and the wait on POSIX systems: a pipe and poll().
#include "platform/wake_signal.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

namespace qvr::platform {

bool WakeSignal::Open() {
    Close();
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return false;
    m_read = fds[0];
    m_write = fds[1];
    return true;
}

void WakeSignal::Close() {
    for (int* fd : {&m_read, &m_write}) {
        if (*fd >= 0) ::close(*fd);
        *fd = -1;
    }
}

void WakeSignal::Wake() {
    const char byte = 1;
    // A full pipe already means "wake up".
    if (m_write >= 0) (void)!::write(m_write, &byte, 1);
}

void WakeSignal::Drain() {
    char buffer[256];
    if (m_read < 0) return;
    while (::read(m_read, buffer, sizeof buffer) > 0) {
    }
}

int WaitDescriptors(WaitEntry* entries, size_t count, int timeoutMs) {
    std::vector<pollfd> fds(count);
    for (size_t i = 0; i < count; ++i) {
        // poll() passes over entries with a negative descriptor.
        fds[i].fd = entries[i].fd;
        fds[i].events = static_cast<short>(((entries[i].events & WAIT_READ) ? POLLIN : 0) |
                                           ((entries[i].events & WAIT_WRITE) ? POLLOUT : 0));
        fds[i].revents = 0;
    }
    for (;;) {
        const int n = ::poll(fds.data(), fds.size(), timeoutMs);
        if (n < 0 && errno == EINTR) continue;
        for (size_t i = 0; i < count; ++i) {
            const short r = n > 0 ? fds[i].revents : 0;
            entries[i].found = static_cast<short>(((r & POLLIN) ? WAIT_READ : 0) | ((r & POLLOUT) ? WAIT_WRITE : 0) |
                                                  ((r & (POLLERR | POLLHUP | POLLNVAL)) ? WAIT_ERROR : 0));
        }
        return n;
    }
}

}  // namespace qvr::platform
