#include "platform/HugePages.h"

#include <sys/mman.h>

#include <cstdlib>

void* AllocateHugePages(size_t bytes)
{
    if (bytes > size_t(-1) - HUGE_PAGE_BYTES) throw std::bad_alloc();
    const size_t rounded = (bytes + HUGE_PAGE_BYTES - 1) / HUGE_PAGE_BYTES * HUGE_PAGE_BYTES;
    void* p = std::aligned_alloc(HUGE_PAGE_BYTES, rounded);
    if (!p) throw std::bad_alloc();
    madvise(p, rounded, MADV_HUGEPAGE);
    return p;
}

void FreeHugePages(void* p) noexcept { std::free(p); }
