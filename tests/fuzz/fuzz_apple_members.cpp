// Two member disks of Apple software RAID (the input cut in two equal parts),
// mounted one after the other: their partition tables read, the headers of
// the Apple RAID partitions decoded, sets of sets resolved, the array
// assembled and every drive read.
#include <algorithm>
#include <cstdint>

#include "engine/raid/e_uRaidVendors.h"
#include "tests/fuzz/FuzzMembers.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const size_t part = size / 2 / 512 * 512;
    TAppleHeader header;
    ParseAppleHeader({data, std::min<size_t>(size, 4096)}, header);
    if (part < 512) return 0;
    const TFuzzMembers members("apple", 2);
    RaidVendors.Clear();
    for (int k = 0; k < 2; ++k)
        if (!members.MountBytes(k, data + k * part, part)) return 0;
    RaidVendors.Autodetect(Drives, true);
    TFuzzMembers::ReadEveryDrive();
    return 0;
}
