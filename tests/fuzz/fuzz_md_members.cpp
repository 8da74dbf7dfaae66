// Three member images of an md array (the input cut in three equal parts)
// mounted one after the other: superblock decoding, assembly, the array's
// volumes, and reads of every drive listed, degraded or not.
#include <cstdint>

#include "tests/fuzz/FuzzMembers.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const size_t part = size / 3;
    if (part < 512) return 0;
    const TFuzzMembers members("md", 3);
    for (int k = 0; k < 3; ++k)
        if (!members.MountBytes(k, data + k * part, part)) return 0;
    TFuzzMembers::ReadEveryDrive();
    return 0;
}
