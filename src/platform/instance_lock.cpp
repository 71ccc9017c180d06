// The per-settings-folder lock file (see instance_lock.h).
#include "platform/instance_lock.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace qvr::platform {

namespace {

flock WholeFile(short type) {
    flock l{};
    l.l_type = type;
    l.l_whence = SEEK_SET;
    l.l_start = 0;
    l.l_len = 0;
    return l;
}

}  // namespace

InstanceLock::~InstanceLock() {
    if (m_fd >= 0) ::close(m_fd);
}

int InstanceLock::Acquire(const std::string& folder) {
    if (m_fd >= 0) return INSTANCE_LOCK_OK;
    const std::string dir = folder.empty() ? "." : folder;
    m_path = dir + "/" + INSTANCE_LOCK_NAME;
    std::error_code ec;
    const std::filesystem::path parent = std::filesystem::path(dir).parent_path();
    if (!parent.empty()) std::filesystem::create_directories(parent, ec);
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
        m_error = dir + ": " + std::strerror(errno);
        return INSTANCE_LOCK_FAILED;
    }
    const int fd = ::open(m_path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        m_error = m_path + ": " + std::strerror(errno);
        return INSTANCE_LOCK_FAILED;
    }
    flock l = WholeFile(F_WRLCK);
    if (::fcntl(fd, F_SETLK, &l) != 0) {
        const int why = errno;
        if (why == EACCES || why == EAGAIN) {
            flock probe = WholeFile(F_WRLCK);
            m_holder = ::fcntl(fd, F_GETLK, &probe) == 0 && probe.l_type != F_UNLCK ? probe.l_pid : 0;
            ::close(fd);
            return INSTANCE_LOCK_HELD;
        }
        m_error = m_path + ": " + std::strerror(why);
        ::close(fd);
        return INSTANCE_LOCK_FAILED;
    }
    m_fd = fd;
    const std::string pid = std::to_string(::getpid()) + "\n";
    // The number in the file is for a person who looks; the lock is the record lock.
    if (::ftruncate(fd, 0) == 0) (void)!::pwrite(fd, pid.data(), pid.size(), 0);
    return INSTANCE_LOCK_OK;
}

std::string SettingsFolderOf(const std::string& iniPath) {
    const size_t slash = iniPath.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : iniPath.substr(0, slash);
}

std::string InstanceLockText(const InstanceLock& lock, int result) {
    const std::string folder = SettingsFolderOf(lock.path());
    switch (result) {
        case INSTANCE_LOCK_OK: return {};
        case INSTANCE_LOCK_HELD:
            return "another QVR Scanner (" +
                   (lock.holder() > 0 ? "process " + std::to_string(lock.holder()) : std::string("process unknown")) +
                   ") is already running with the settings in " + folder;
        default: return "the lock file cannot be taken: " + lock.errorText();
    }
}

}  // namespace qvr::platform
