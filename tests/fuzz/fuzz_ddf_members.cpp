// Two member images with DDF metadata (the input cut in two equal parts)
// mounted one after the other: anchor, sections of both copies, records
// merged over the members, the array assembled and every listed drive read.
#include <cstdint>

#include "engine/raid/e_uRaidVendors.h"
#include "tests/fuzz/FuzzMembers.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const size_t part = size / 2 / 512 * 512;
    if (part < 512) return 0;
    const TFuzzMembers members("ddf", 2);
    RaidVendors.Clear();
    for (int k = 0; k < 2; ++k)
        if (!members.MountBytes(k, data + k * part, part)) return 0;
    // The parsers on the last sector as given, in both byte orders.
    TDdfHeader header;
    for (const bool big : {true, false}) DecodeDdfAnchor({data + part - 512, 512}, 0, big, header);
    TFuzzMembers::ReadEveryDrive();
    return 0;
}
