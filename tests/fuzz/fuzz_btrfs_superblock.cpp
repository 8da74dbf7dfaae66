// A Btrfs superblock of arbitrary bytes: recognition and decoding agree, the
// node size is bounded, and the system chunks seeded from the array are in
// address order without overlaps, each with stripes inside the array.
#include <bit>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "engine/btrfs/e_uBtrfs.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::span<const uint8_t> buf(data, size);
    TBtrfsInfo info;
    const bool decoded = DecodeBtrfsSuperblock(buf, 0, info);
    if (decoded != TBtrfs::IsPartition(buf, 0)) std::abort();
    if (!decoded) return 0;
    if (info.NodeSize < 4096 || info.NodeSize > 65536 || !std::has_single_bit(uint64_t(info.NodeSize))) std::abort();
    if (info.SectorSize <= 0 || info.SectorSize % 512 != 0) std::abort();
    for (size_t i = 0; i < info.Chunks.size(); ++i) {
        const TBtrfsChunk& c = info.Chunks[i];
        if (c.Size <= 0 || c.Stripes.empty() || c.Stripes.size() > 256) std::abort();
        if (i > 0 && info.Chunks[i - 1].End() > c.AddressVirtual) std::abort();
    }
    return 0;
}
