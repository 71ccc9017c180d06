// LargeArrayAllocator: an allocator for the stores' big arrays (the
// banned-player list and its indexes) that asks for huge pages where the
// system offers them. Such an array of a hundred thousand bans spans a few
// megabytes that are touched at random while a file is read; in 2 MB pages it
// takes a handful of page faults and translation entries instead of
// thousands. Arrays smaller than one huge page, and every array on a system
// without transparent huge pages, come from operator new as usual.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace qvr {

inline constexpr size_t HUGE_PAGE_SIZE = size_t{2} << 20;

// Asks for huge pages for the whole 2 MB pages inside [p, p + bytes), memory
// from operator new that is not yet touched: a buffer of some megabytes that a
// fresh process writes from its first byte on then takes a handful of page
// faults instead of one per 4 KB. Memory already in use (reused by the
// allocator) stays as it is. Only a hint; nothing on systems without them.
inline void AdviseHugePages([[maybe_unused]] void* p, [[maybe_unused]] size_t bytes) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    const auto at = reinterpret_cast<uintptr_t>(p);
    const uintptr_t from = (at + HUGE_PAGE_SIZE - 1) & ~(uintptr_t{HUGE_PAGE_SIZE} - 1);
    const uintptr_t to = (at + bytes) & ~(uintptr_t{HUGE_PAGE_SIZE} - 1);
    if (to > from) (void)::madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);
#endif
}

template <typename T>
struct LargeArrayAllocator {
    using value_type = T;

    LargeArrayAllocator() = default;
    template <typename U>
    LargeArrayAllocator(const LargeArrayAllocator<U>&) {}  // NOLINT: rebinding

    T* allocate(size_t n) {
        const size_t bytes = n * sizeof(T);
#if defined(__linux__) && defined(MADV_HUGEPAGE)
        if (bytes >= HUGE_PAGE_SIZE) {
            const size_t rounded = (bytes + HUGE_PAGE_SIZE - 1) & ~(HUGE_PAGE_SIZE - 1);
            void* p = std::aligned_alloc(HUGE_PAGE_SIZE, rounded);
            if (!p) throw std::bad_alloc();
            (void)::madvise(p, rounded, MADV_HUGEPAGE);  // a hint: without it the array still works
            return static_cast<T*>(p);
        }
#endif
        return static_cast<T*>(::operator new(bytes));
    }
    void deallocate(T* p, [[maybe_unused]] size_t n) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
        if (n * sizeof(T) >= HUGE_PAGE_SIZE) {
            std::free(p);
            return;
        }
#endif
        ::operator delete(p);
    }
    template <typename U>
    bool operator==(const LargeArrayAllocator<U>&) const { return true; }
};

}  // namespace qvr
