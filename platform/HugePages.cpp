#include "platform/HugePages.h"

#include <sys/mman.h>
#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <cstdint>
#include <cstdlib>

namespace {
void* AllocateAligned(size_t bytes, int advice)
{
    if (bytes > size_t(-1) - HUGE_PAGE_BYTES) throw std::bad_alloc();
    const size_t rounded = (bytes + HUGE_PAGE_BYTES - 1) / HUGE_PAGE_BYTES * HUGE_PAGE_BYTES;
    void* p = std::aligned_alloc(HUGE_PAGE_BYTES, rounded);
    if (!p) throw std::bad_alloc();
    madvise(p, rounded, advice);
    return p;
}
}  // namespace

void* AllocateHugePages(size_t bytes) { return AllocateAligned(bytes, MADV_HUGEPAGE); }

void* AllocateSmallPages(size_t bytes) { return AllocateAligned(bytes, MADV_NOHUGEPAGE); }

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define TARNWICK_OWN_MALLOC 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
#define TARNWICK_OWN_MALLOC 0
#endif
#endif
#ifndef TARNWICK_OWN_MALLOC
#define TARNWICK_OWN_MALLOC 1
#endif

// A sanitizer's allocator replaces glibc's, whose arenas then stay uninitialised: trimming them from two
// threads at once races in their set-up, and there is nothing of ours to return.
void ReturnFreeHeapPages() noexcept
{
#if defined(__GLIBC__) && TARNWICK_OWN_MALLOC
    malloc_trim(0);
#endif
}

void FreeHugePages(void* p) noexcept { std::free(p); }
