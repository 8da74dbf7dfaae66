// A whole image file mounted as a drive: recognition, partition tables, the
// partition and gap drives made from them, and a read of every drive listed.
#include <cstddef>
#include <cstdint>

#include "tests/fuzz/FuzzMembers.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const TFuzzMembers image("mount", 1);
    if (!image.MountBytes(0, data, size)) return 0;
    TFuzzMembers::ReadEveryDrive();
    return 0;
}
