// Large zero-filled memory straight from the system: its pages come zeroed
// and are faulted in by whichever thread first touches them, so a big table
// is never zeroed on one thread by the allocator. Huge pages are asked for
// where the system offers them (a hint only).
#pragma once

#include <cstddef>

namespace qvr::platform {

// `bytes` of zeroed, readable and writable memory; throws std::bad_alloc
// when the system has none.
void* AllocateZeroedPages(size_t bytes);

// Gives back memory of AllocateZeroedPages(bytes).
void FreeZeroedPages(void* pages, size_t bytes);

}  // namespace qvr::platform
