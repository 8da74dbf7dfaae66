// Two member images with Intel metadata (the input cut in two equal parts),
// mounted one after the other and given the serials the blocks name: the
// block decoded, its copies merged, the array assembled and every drive read.
#include <cstdint>

#include "engine/raid/e_uRaidVendors.h"
#include "tests/fuzz/FuzzMembers.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const size_t part = size / 2 / 512 * 512;
    if (part < 512) return 0;
    const TFuzzMembers members("intel", 2);
    RaidVendors.Clear();
    for (int k = 0; k < 2; ++k)
        if (!members.MountBytes(k, data + k * part, part)) return 0;
    // Each image takes the serial of the member record of its own block.
    int32_t disk = 0;
    for (int32_t n = 0; n < Drives.Count(); ++n) {
        TDriveInfo& d = Drives.List[size_t(n)];
        if (!TDrives::IsPhysical(d) || TDrives::IsRaid(d) || disk >= 2 || part < 1024) continue;
        TIntelBlock block;
        const uint8_t* at = data + size_t(disk) * part + part - 1024;
        if (DecodeIntelBlock({at, 512}, 0, block) && !block.Serials.empty())
            d.Details().Serial = block.Serials[size_t(disk) % block.Serials.size()];
        ++disk;
    }
    RaidVendors.Autodetect(Drives, true);
    TFuzzMembers::ReadEveryDrive();
    return 0;
}
