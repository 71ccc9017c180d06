// Standard descriptors of the process and its descriptor limit (see process.h).
#include "platform/process.h"

#include <fcntl.h>
#include <grp.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace qvr::platform {

int OpenMissingStandardDescriptors() {
    int result = 0;
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        // The lower numbers are open by now, so open() gives this one.
        int opened = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
        if (opened == fd) continue;
        if (opened >= 0) {
            if (::dup2(opened, fd) < 0) result = -1;
            ::close(opened);
        } else {
            result = -1;
        }
    }
    return result;
}

size_t DescriptorLimit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return 0;
    return static_cast<size_t>(limit.rlim_cur);
}

int KeepMemoryPrivate() { return ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) == 0 ? 0 : -1; }

void UseBinaryStandardStreams() {}

unsigned long ProcessId() { return static_cast<unsigned long>(::getpid()); }

bool ActAsOwnerOf(const std::string& folder, std::string* why) {
    struct stat st {};
    if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        *why = "there is no folder " + folder;
        return false;
    }
    if (::geteuid() != 0 || st.st_uid == 0) return true;
    // The group first: once the owner is taken, the group can no longer be.
    if (::setgroups(0, nullptr) != 0 || ::setgid(st.st_gid) != 0 || ::setuid(st.st_uid) != 0) {
        *why = "cannot act as the owner of " + folder + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

}  // namespace qvr::platform
