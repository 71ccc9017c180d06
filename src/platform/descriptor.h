// Owners of POSIX descriptors: a file descriptor closed when its owner goes,
// a wake pipe that ends a poll() from another thread, and a listening Unix
// stream socket with its socket file. The Windows build has the descriptor
// owner only (descriptor_win.cpp).
//
// One result convention: what can fail returns a PlatformResult, whose text
// names the call that failed and the system's reason ("bind failed: Address
// already in use").
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>

#include "common/result.h"

namespace qvr::platform {

enum class PlatformCode {
    Ok = 0,
    BadPath,    // empty, or too long for a socket address
    InUse,      // another process answers on the socket path
    NotSocket,  // something that is no socket is at the path; left alone
    Failed,     // a system call failed (its reason is in the text)
};
using PlatformResult = Result<PlatformCode>;

// "what failed: the system's reason" for the errno of the latest call.
PlatformResult SystemFailure(const char* what);

class FileDescriptor {
public:
    FileDescriptor() = default;
    explicit FileDescriptor(int fd) : m_fd(fd) {}
    ~FileDescriptor() { Reset(); }
    FileDescriptor(FileDescriptor&& o) noexcept : m_fd(o.Release()) {}
    FileDescriptor& operator=(FileDescriptor&& o) noexcept;
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;

    bool IsOpen() const { return m_fd >= 0; }
    int Get() const { return m_fd; }
    // Gives the descriptor up without closing it.
    int Release();
    // Closes the one held (its close's result does not matter: nothing was
    // written through it that the caller still has to know about) and takes fd.
    void Reset(int fd = -1);
    // Closes it and tells whether the close went through (a file whose last
    // write the system reports only at its close).
    [[nodiscard]] PlatformResult Close();

private:
    int m_fd = -1;
};

// A pipe whose write end wakes a poll() on its read end. Both ends are
// close-on-exec and non-blocking: Wake never blocks (a full pipe already
// means "wake up"), Drain never waits.
class WakePipe {
public:
    [[nodiscard]] PlatformResult Open();
    bool IsOpen() const { return m_read.IsOpen(); }
    // The end to poll for POLLIN; -1 while not open.
    int ReadFd() const { return m_read.Get(); }
    void Wake();
    // Takes every byte written so far, so the next poll waits again.
    void Drain();
    void Close();

private:
    FileDescriptor m_read;
    FileDescriptor m_write;
};

// A Unix stream socket listening at a path, non-blocking and close-on-exec.
class UnixListener {
public:
    // Removes the socket file when it is still the one made here.
    ~UnixListener() { Close(); }
    UnixListener() = default;
    UnixListener(const UnixListener&) = delete;
    UnixListener& operator=(const UnixListener&) = delete;

    // Makes the socket file at path with the mode (a stale socket that
    // nobody answers on is replaced; one a process answers on is InUse,
    // something else at the path NotSocket) and listens. Nobody can connect
    // before the mode is set.
    [[nodiscard]] PlatformResult Listen(const std::string& path, mode_t mode, int backlog);
    bool IsOpen() const { return m_socket.IsOpen(); }
    int Fd() const { return m_socket.Get(); }
    // The group of the socket file made (whose members the mode lets in).
    uint32_t Group() const { return m_group; }
    // Stops listening; the socket file stays until Close.
    void StopListening() { m_socket.Reset(); }
    // Stops listening and removes the socket file when it is still the one
    // made here (another process may have replaced it since).
    void Close();

private:
    FileDescriptor m_socket;
    std::string m_path;
    uint32_t m_group = 0;  // a gid_t
    ino_t m_inode = 0;
};

}  // namespace qvr::platform
