// Zeroed pages on Windows: committed virtual memory, which the system hands
// out zeroed and backs page by page on first touch (see zeroed_pages.h).
// Large pages need a right the scanner's account does not hold, so none are
// asked for.
#include "platform/zeroed_pages.h"

#include <windows.h>

#include <new>

namespace qvr::platform {

void* AllocateZeroedPages(size_t bytes) {
    void* p = ::VirtualAlloc(nullptr, bytes, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
    if (!p) throw std::bad_alloc();
    return p;
}

void FreeZeroedPages(void* pages, size_t /*bytes*/) {
    if (pages) ::VirtualFree(pages, 0, MEM_RELEASE);
}

}  // namespace qvr::platform
