// A wake-up a socket wait can watch beside its sockets, and the wait itself.
//
// DESIGN: on POSIX the signal is a non-blocking pipe (its read end is polled);
// on Windows, where only sockets can be waited on together, it is a UDP
// socket bound to 127.0.0.1 that Wake sends a datagram to itself. Either
// way WaitFd is a descriptor WaitDescriptors takes, a Wake that finds the
// signal already raised changes nothing, and Drain lowers it.
#pragma once

#include <cstddef>

namespace qvr::platform {

class WakeSignal {
public:
    WakeSignal() = default;
    ~WakeSignal() { Close(); }
    WakeSignal(const WakeSignal&) = delete;
    WakeSignal& operator=(const WakeSignal&) = delete;

    // Makes the signal; false when the system gives none.
    bool Open();
    void Close();
    bool IsOpen() const { return m_read >= 0; }
    // Raises the signal (from any thread).
    void Wake();
    // Lowers it (by the waiting thread).
    void Drain();
    // The descriptor a wait watches for reading; -1 when not open.
    int WaitFd() const { return m_read; }

private:
    int m_read = -1;
    int m_write = -1;
};

// What a wait watches on one descriptor, and what it found.
inline constexpr short WAIT_READ = 1;
inline constexpr short WAIT_WRITE = 2;
inline constexpr short WAIT_ERROR = 4;  // found only: an error or hang-up
struct WaitEntry {
    int fd = -1;  // skipped when negative
    short events = 0;
    short found = 0;
};

// Waits until one of the sockets and wake descriptors is ready, at most
// timeoutMs (negative: no limit). The number ready, 0 on time-out, -1 on
// error; an interruption is waited through.
int WaitDescriptors(WaitEntry* entries, size_t count, int timeoutMs);

}  // namespace qvr::platform
