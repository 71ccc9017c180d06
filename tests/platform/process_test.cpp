// Standard descriptors opened on /dev/null when a supervisor left them closed.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/process.h"

namespace qvr::platform {
namespace {

// In a child: closes the descriptors in `closed`, runs the call, and exits 0
// when each of 0, 1, 2 is open on /dev/null (the closed ones) or untouched
// (the others), with the right access mode.
int RunInChild(std::initializer_list<int> closed) {
    pid_t pid = ::fork();
    if (pid == 0) {
        for (int fd : closed) ::close(fd);
        if (OpenMissingStandardDescriptors() != 0) ::_exit(11);
        for (int fd = 0; fd <= 2; ++fd) {
            int flags = ::fcntl(fd, F_GETFL);
            if (flags < 0) ::_exit(20 + fd);
            bool wasClosed = false;
            for (int c : closed) wasClosed = wasClosed || c == fd;
            if (!wasClosed) continue;
            struct stat st {};
            if (::fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode) || st.st_rdev != makedev(1, 3)) ::_exit(30 + fd);
            if ((flags & O_ACCMODE) != (fd == 0 ? O_RDONLY : O_WRONLY)) ::_exit(40 + fd);
        }
        ::_exit(0);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 100;
}

TEST(StandardDescriptors, ClosedOnesAreOpenedOnDevNull) {
    const std::initializer_list<int> cases[] = {{}, {0}, {1}, {2}, {0, 2}, {0, 1, 2}};
    for (const auto& closed : cases) {
        std::string what;
        for (int fd : closed) what += std::to_string(fd) + " ";
        EXPECT_EQ(RunInChild(closed), 0) << "closed: " << what;
    }
}

}  // namespace
}  // namespace qvr::platform
