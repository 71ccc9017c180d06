// LargeArrayAllocator: an allocator for the stores' big arrays (the
// banned-player list and its indexes) that asks for huge pages where the
// system offers them. Such an array of a hundred thousand bans spans a few
// megabytes that are touched at random while a file is read; in 2 MB pages it
// takes a handful of page faults and translation entries instead of
// thousands. Arrays smaller than one huge page, and every array on a system
// without transparent huge pages, come from operator new as usual.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <new>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace qvr {

inline constexpr size_t HUGE_PAGE_SIZE = size_t{2} << 20;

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
