/*
 * Hands out drive identities from one atomic counter, starting at 1.
 */
#include "engine/base/e_uDriveInfo.h"

#include <atomic>

uint64_t NewDriveIdentity()
{
    static std::atomic<uint64_t> next{1};
    return next.fetch_add(1, std::memory_order_relaxed);
}
