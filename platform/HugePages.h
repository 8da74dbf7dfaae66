// Memory for large arrays that are filled from start to end: aligned to the
// huge-page size and marked for huge pages, so that filling them takes a page
// fault per 2 MiB rather than one per 4 KiB.
#pragma once

#include <cstddef>
#include <new>

constexpr size_t HUGE_PAGE_BYTES = size_t(2) << 20;

// Whole huge pages holding at least `bytes`. Throws std::bad_alloc.
void* AllocateHugePages(size_t bytes);
// The same block kept to small pages: for a block that may stay partly used,
// where a huge page would hold up to 2 MiB nobody uses. Throws std::bad_alloc.
void* AllocateSmallPages(size_t bytes);
// Frees a block of AllocateHugePages or AllocateSmallPages.
void FreeHugePages(void* p) noexcept;
// Hands the heap's free pages back to the system: after a pass whose scratch
// memory, freed in pieces, would otherwise stay counted in the process.
void ReturnFreeHeapPages() noexcept;

// For a std::vector that may grow large: arrays of a huge page or more take
// huge pages, smaller ones come from operator new.
template <typename T>
struct THugePageAllocator {
    using value_type = T;

    THugePageAllocator() = default;
    template <typename U>
    THugePageAllocator(const THugePageAllocator<U>&) noexcept
    {
    }

    static bool Huge(size_t n) { return n >= HUGE_PAGE_BYTES / sizeof(T); }
    T* allocate(size_t n)
    {
        if (n > size_t(-1) / sizeof(T)) throw std::bad_array_new_length();
        return static_cast<T*>(Huge(n) ? AllocateHugePages(n * sizeof(T)) : ::operator new(n * sizeof(T)));
    }
    void deallocate(T* p, size_t n) noexcept
    {
        if (Huge(n)) FreeHugePages(p);
        else ::operator delete(p);
    }

    template <typename U>
    bool operator==(const THugePageAllocator<U>&) const noexcept
    {
        return true;
    }
};
