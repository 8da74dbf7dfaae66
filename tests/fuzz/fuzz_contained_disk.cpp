// A disk image found as a file: VHD footer and block table, partition tables
// and the root folder of each volume, listed by the engine's own readers
// from nothing but the file's bytes; nothing of it may stay behind.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "engine/analysis/e_uContainedDisks.h"
#include "engine/sectors/e_uReadSectors.h"
#include "tests/fuzz/FuzzSources.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    constexpr size_t kCap = 500;
    auto bytes = std::make_shared<const std::vector<uint8_t>>(data, data + size);
    const size_t openBefore = ReadSources.OpenCount();
    const TContainedListing listing = ListContainedDisk(std::make_shared<TFuzzMemorySource>(bytes), kCap);
    if (listing.Entries.size() > kCap) std::abort();
    if (!listing.Recognised && !listing.Entries.empty()) std::abort();
    if (ReadSources.OpenCount() != openBefore) std::abort();  // the attached disk is gone
    return 0;
}
