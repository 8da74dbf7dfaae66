// Storage Spaces spaces read through their slab maps: the input after its
// first byte is the start of a pool database, written into the partition of
// three pool disks (sparse images of 5 GiB; disk d's identifier is the
// header's with every byte raised by d, as the pool's own disk records name
// them). The pools are found when the disks are mounted, every space becomes
// a drive with its volumes, and every drive listed is read at its start,
// middle and end. The first byte's low bits say how many disks are mounted.
#include <cstdint>
#include <vector>

#include "tests/fuzz/FuzzMembers.h"

namespace {
constexpr size_t kPartitionStart = 1 << 20;
constexpr uint64_t kPartitionBytes = uint64_t(20) << 28;  // twenty 256 MiB slabs
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 + 1024 || size > 1 + (1 << 20)) return 0;
    const int count = 1 + data[0] % 3;
    const TFuzzMembers members("wss", count);
    std::vector<uint8_t> disk(kPartitionStart + size - 1, 0);
    // One MBR partition from 1 MiB on.
    uint8_t* entry = disk.data() + 446;
    entry[4] = 0x83;
    const auto lba = uint32_t(kPartitionStart / 512), sectors = uint32_t(kPartitionBytes / 512);
    for (int k = 0; k < 4; ++k) {
        entry[8 + k] = uint8_t(lba >> (8 * k));
        entry[12 + k] = uint8_t(sectors >> (8 * k));
    }
    disk[510] = 0x55;
    disk[511] = 0xAA;
    for (int d = 0; d < count; ++d) {
        std::copy(data + 1, data + size, disk.begin() + long(kPartitionStart));
        for (size_t i = 32; i < 48 && i < size - 1; ++i) disk[kPartitionStart + i] = uint8_t(data[1 + i] + d);
        if (!members.MountBytes(d, disk.data(), disk.size(), kPartitionStart + kPartitionBytes)) return 0;
    }
    TFuzzMembers::ReadEveryDrive();
    return 0;
}
