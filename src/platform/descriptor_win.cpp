// The descriptor owner on Windows (see descriptor.h): a C runtime file
// descriptor, closed when its owner goes. The wake pipe and the Unix
// listener have no Windows build (the league waits on platform/wake_signal.h,
// the control channel is the named pipe).
#include "platform/descriptor.h"

#include <io.h>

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
    if (m_fd >= 0 && m_fd != fd) ::_close(m_fd);
    m_fd = fd;
}

PlatformResult FileDescriptor::Close() {
    if (m_fd < 0) return PlatformResult::Success();
    const int fd = Release();
    if (::_close(fd) != 0) return SystemFailure("close");
    return PlatformResult::Success();
}

}  // namespace qvr::platform
