// Standard descriptors opened on /dev/null when a supervisor left them closed.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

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

// A program run as root to change a service's files goes on as the owner of
// the service's folder, so that what it makes is the service's; run as
// anyone else, or for a folder of root's, it stays as it is.
TEST(ActAsOwner, RootTakesTheFoldersOwnerAndGroup) {
    std::string tmpl = (std::filesystem::temp_directory_path() / "qvr-owner-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    const std::string folder = tmpl + "/state";
    ASSERT_EQ(::mkdir(folder.c_str(), 0750), 0);
    const bool root = ::geteuid() == 0;
    if (root) {
        ASSERT_EQ(::chown(folder.c_str(), 65534, 65534), 0);
    }
    const uid_t uid = ::geteuid();
    const gid_t gid = ::getegid();
    pid_t pid = ::fork();
    if (pid == 0) {
        std::string why;
        if (!ActAsOwnerOf(folder, &why)) ::_exit(1);
        const uid_t wantUid = root ? 65534 : uid;
        const gid_t wantGid = root ? 65534 : gid;
        if (::geteuid() != wantUid || ::getuid() != wantUid || ::getegid() != wantGid) ::_exit(2);
        if (root && ::setuid(0) == 0) ::_exit(3);  // for good
        std::string missing;
        if (ActAsOwnerOf(folder + "/none", &missing) || missing.empty()) ::_exit(4);
        ::_exit(0);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    // A folder of root's (the process's own user here, when not root): no change.
    std::string why;
    EXPECT_TRUE(ActAsOwnerOf(tmpl, &why)) << why;
    EXPECT_EQ(::geteuid(), uid);
    std::filesystem::remove_all(tmpl);
}

}  // namespace
}  // namespace qvr::platform
