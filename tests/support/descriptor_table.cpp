// A process out of descriptors (see descriptor_table.h).
#include "support/descriptor_table.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

namespace qvr::testsupport {

// Measures and exhausts the process's descriptor table by counting entries in /proc/self/fd,
// lowering the soft limit and opening fillers until open() fails. The count needs a descriptor
// itself, so it must be taken before the table fills; when opendir fails it is 0.
size_t OpenDescriptors() {
    size_t n = 0;
    DIR* d = ::opendir("/proc/self/fd");
    if (!d) return 0;
    while (const dirent* e = ::readdir(d))
        if (e->d_name[0] != '.') ++n;
    ::closedir(d);
    return n - 1;  // the directory's own descriptor
}

FullDescriptorTable::FullDescriptorTable(size_t headroom) {
    ::getrlimit(RLIMIT_NOFILE, &m_saved);
    // The highest descriptor open decides too: a new one is always below the limit.
    int highest = 0;
    for (int fd = 0; fd < 65536 && fd < static_cast<int>(m_saved.rlim_cur); ++fd)
        if (::fcntl(fd, F_GETFD) != -1) highest = fd;
    const rlim_t wanted = static_cast<rlim_t>(OpenDescriptors() + headroom);
    // With 0, 1, 2 and 9 open and a headroom of 4, wanted is 8 but highest + 1 is 10, so the limit
    // becomes 10.
    m_limit = wanted > static_cast<rlim_t>(highest) + 1 ? wanted : static_cast<rlim_t>(highest) + 1;
    rlimit lowered = m_saved;
    lowered.rlim_cur = m_limit;
    ::setrlimit(RLIMIT_NOFILE, &lowered);
    for (;;) {
        const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        if (fd < 0) break;
        m_fillers.push_back(fd);
    }
}

FullDescriptorTable::~FullDescriptorTable() {
    Free(m_fillers.size());
    ::setrlimit(RLIMIT_NOFILE, &m_saved);
}

void FullDescriptorTable::Free(size_t n) {
    // Asking for more than remain just empties the list.
    for (; n > 0 && !m_fillers.empty(); --n) {
        ::close(m_fillers.back());
        m_fillers.pop_back();
    }
}

}  // namespace qvr::testsupport
