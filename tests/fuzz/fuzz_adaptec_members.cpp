// Two member images with old Adaptec metadata (the input cut in two equal
// parts), mounted one after the other: the anchors and configuration areas
// decoded, the members matched by identifier, the array assembled and every
// drive read.
#include <algorithm>
#include <cstdint>

#include "engine/raid/e_uRaidVendors.h"
#include "tests/fuzz/FuzzMembers.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const size_t part = size / 2 / 512 * 512;
    TAdaptecConfig config;
    DecodeAdaptecConfig({data, std::min<size_t>(size, 2048)}, 0, config);
    if (part < 512) return 0;
    const TFuzzMembers members("adaptec", 2);
    RaidVendors.Clear();
    for (int k = 0; k < 2; ++k)
        if (!members.MountBytes(k, data + k * part, part)) return 0;
    RaidVendors.Autodetect(Drives, true);
    TFuzzMembers::ReadEveryDrive();
    return 0;
}
