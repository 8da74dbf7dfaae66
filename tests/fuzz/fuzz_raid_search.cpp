// The RAID parameter search over three members cut from the input after its
// first byte, each padded with zeros to 3 MiB so that an assembled array can
// hold a volume. The first byte picks the kind, the block size and whether
// the second member is a missing placeholder; every layout of that family is
// assembled, its volumes found and its files scored.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "engine/analysis/e_uAnalyse.h"
#include "engine/raid/e_uRaidSearch.h"
#include "tests/fuzz/FuzzMembers.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1) return 0;
    const size_t part = (size - 1) / 3;
    if (part < 512) return 0;
    static const TRaidType kinds[] = {rt0, rt1, rt5, rt4, rtJbod, rt1e, rt5ee, rt5};
    const uint8_t options = data[0];
    TRaidVendorType family;
    family.RaidType = kinds[options & 7];
    family.BlockOrders = TRaid::GetBlockOrders(family.RaidType);
    if (family.BlockOrders.empty()) family.BlockOrders = {rboNone};
    family.BlockSizes = {(options & 8) ? 65536 : 16384};
    family.BytesPerSector = {512};
    family.ByteOrders = {(options & 32) ? rbo4ByteReverse : rboStandard};

    const TFuzzMembers members("raidsearch", 3);
    std::vector<TRaidDisk> disks;
    for (int k = 0; k < 3; ++k) {
        const int32_t n = Drives.Count();
        if (!members.MountBytes(k, data + 1 + size_t(k) * part, part, size_t(3) << 20) || n >= Drives.Count())
            return 0;
        TRaidDisk disk;
        disk.DriveNumber = (k == 1 && (options & 16)) ? -1 : n;
        disk.Size = disk.DriveNumber < 0 ? 0 : Drives.List[size_t(n)].SectorsCount * 512;
        disks.push_back(disk);
    }
    TRaidSearch search;
    IsAnalysing = true;
    search.FindRaids({family}, disks, 0, false,
                     [](const TRaidFound& found) {
                         if (!(found.Recoverability > 0 && found.Recoverability <= 1)) std::abort();
                     },
                     nullptr);
    IsAnalysing = false;
    TFuzzMembers::ReadEveryDrive();
    return 0;
}
