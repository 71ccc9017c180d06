// Zeroed pages on POSIX systems: an anonymous private mapping (see
// zeroed_pages.h).
#include "platform/zeroed_pages.h"

#include <sys/mman.h>

#include <new>

namespace qvr::platform {

void* AllocateZeroedPages(size_t bytes) {
    void* p = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) throw std::bad_alloc();
#if defined(MADV_HUGEPAGE)
    (void)::madvise(p, bytes, MADV_HUGEPAGE);  // a hint: fewer faults where it is taken
#endif
    return p;
}

void FreeZeroedPages(void* pages, size_t bytes) {
    if (pages) ::munmap(pages, bytes);
}

}  // namespace qvr::platform
