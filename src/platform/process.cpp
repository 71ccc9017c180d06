// Standard descriptors of the process and its descriptor limit (see process.h).
#include "platform/process.h"

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>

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

unsigned long ProcessId() { return static_cast<unsigned long>(::getpid()); }

}  // namespace qvr::platform
