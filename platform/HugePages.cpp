#include "platform/HugePages.h"

#include <sys/mman.h>
#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <cstdint>
#include <cstdlib>

void* AllocateHugePages(size_t bytes, size_t smallLead)
{
    if (smallLead >= HUGE_PAGE_BYTES || bytes > size_t(-1) - 2 * HUGE_PAGE_BYTES) throw std::bad_alloc();
    const size_t rounded = (bytes + HUGE_PAGE_BYTES - 1) / HUGE_PAGE_BYTES * HUGE_PAGE_BYTES;
    const size_t lead = smallLead > 0 ? HUGE_PAGE_BYTES : 0;
    auto* p = static_cast<char*>(std::aligned_alloc(HUGE_PAGE_BYTES, lead + rounded));
    if (!p) throw std::bad_alloc();
    madvise(p + lead, rounded, MADV_HUGEPAGE);
    return p + lead - smallLead;
}

void ReturnFreeHeapPages() noexcept
{
#if defined(__GLIBC__)
    malloc_trim(0);
#endif
}

void FreeHugePages(void* p) noexcept
{
    // A block with a lead starts inside its allocation, which is aligned.
    const auto at = reinterpret_cast<uintptr_t>(p);
    std::free(reinterpret_cast<void*>(at / HUGE_PAGE_BYTES * HUGE_PAGE_BYTES));
}
