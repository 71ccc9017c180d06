// POSIX descriptor owners (see descriptor.h).
#include "platform/descriptor.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace qvr::platform {

PlatformResult SystemFailure(const char* what) {
    return PlatformResult::Failure(PlatformCode::Failed, std::string(what) + " failed: " + std::strerror(errno));
}

FileDescriptor& FileDescriptor::operator=(FileDescriptor&& o) noexcept {
    if (this != &o) Reset(o.Release());
    return *this;
}

int FileDescriptor::Release() {
    const int fd = m_fd;
    m_fd = -1;
    return fd;
}

void FileDescriptor::Reset(int fd) {
    if (m_fd >= 0 && m_fd != fd) ::close(m_fd);
    m_fd = fd;
}

PlatformResult FileDescriptor::Close() {
    if (m_fd < 0) return PlatformResult::Success();
    // The descriptor is gone whatever close says (Linux frees it even on
    // EINTR), so it is never closed twice.
    const int fd = Release();
    if (::close(fd) != 0) return SystemFailure("close");
    return PlatformResult::Success();
}

PlatformResult WakePipe::Open() {
    if (IsOpen()) return PlatformResult::Success();
    int fds[2] = {-1, -1};
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return SystemFailure("pipe");
    m_read.Reset(fds[0]);
    m_write.Reset(fds[1]);
    return PlatformResult::Success();
}

void WakePipe::Wake() {
    if (!m_write.IsOpen()) return;
    const char byte = 1;
    // A full pipe (EAGAIN) already wakes the reader; nothing else can fail
    // on a pipe whose read end this owner still holds.
    (void)!::write(m_write.Get(), &byte, 1);
}

void WakePipe::Drain() {
    if (!m_read.IsOpen()) return;
    char buffer[256];
    while (::read(m_read.Get(), buffer, sizeof buffer) > 0) {
    }
}

void WakePipe::Close() {
    m_read.Reset();
    m_write.Reset();
}

namespace {

bool MakeAddress(const std::string& path, sockaddr_un* address) {
    std::memset(address, 0, sizeof *address);
    address->sun_family = AF_UNIX;
    if (path.empty() || path.size() >= sizeof address->sun_path) return false;
    std::memcpy(address->sun_path, path.data(), path.size());
    return true;
}

}  // namespace

PlatformResult UnixListener::Listen(const std::string& path, mode_t mode, int backlog) {
    Close();
    sockaddr_un address{};
    if (!MakeAddress(path, &address))
        return PlatformResult::Failure(PlatformCode::BadPath, "the path is empty or longer than " +
                                                                  std::to_string(sizeof address.sun_path - 1) +
                                                                  " bytes");
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0) {
        if (!S_ISSOCK(st.st_mode))
            return PlatformResult::Failure(PlatformCode::NotSocket, "something that is not a socket is in the way");
        // A socket left by a process that ended without removing it is
        // replaced; one that a running process answers on is not.
        FileDescriptor probe(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        if (probe.IsOpen() && ::connect(probe.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0)
            return PlatformResult::Failure(PlatformCode::InUse, "another scanner answers on it");
        ::unlink(path.c_str());
    }
    FileDescriptor s(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!s.IsOpen()) return SystemFailure("socket");
    if (::bind(s.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) return SystemFailure("bind");
    // Nobody can connect before listen(), so the file's mode is final by the
    // time the first peer can come.
    if (::chmod(path.c_str(), mode) != 0 || ::lstat(path.c_str(), &st) != 0) {
        PlatformResult failed = SystemFailure("chmod");
        ::unlink(path.c_str());
        return failed;
    }
    if (::listen(s.Get(), backlog) != 0) {
        PlatformResult failed = SystemFailure("listen");
        ::unlink(path.c_str());
        return failed;
    }
    m_socket = std::move(s);
    m_path = path;
    m_group = st.st_gid;
    m_inode = st.st_ino;
    return PlatformResult::Success();
}

void UnixListener::Close() {
    StopListening();
    struct stat st {};
    if (m_inode != 0 && ::lstat(m_path.c_str(), &st) == 0 && st.st_ino == m_inode) ::unlink(m_path.c_str());
    m_inode = 0;
}

}  // namespace qvr::platform
