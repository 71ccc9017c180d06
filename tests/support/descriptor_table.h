// A process out of descriptors, for tests of what the programs do when an
// accept or an open fails with EMFILE: the soft limit is lowered and the
// rest of the table filled, and both are given back at the end.
#pragma once

#include <sys/resource.h>

#include <cstddef>
#include <vector>

namespace qvr::testsupport {

class FullDescriptorTable {
public:
    // Lowers the soft limit of RLIMIT_NOFILE to `headroom` more than the
    // descriptors open now, then opens /dev/null until no descriptor is left.
    explicit FullDescriptorTable(size_t headroom = 64);
    // Closes the fillers and puts the limit back.
    ~FullDescriptorTable();
    FullDescriptorTable(const FullDescriptorTable&) = delete;
    FullDescriptorTable& operator=(const FullDescriptorTable&) = delete;

    // Closes n fillers, so that n descriptors are free again.
    void Free(size_t n);
    // The lowered soft limit.
    rlim_t Limit() const { return m_limit; }
    // How many fillers are open.
    size_t Fillers() const { return m_fillers.size(); }

private:
    rlimit m_saved{};
    rlim_t m_limit = 0;
    std::vector<int> m_fillers;
};

// The number of descriptors the process has open.
size_t OpenDescriptors();

}  // namespace qvr::testsupport
