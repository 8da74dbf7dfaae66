// LVM2 physical volumes: the input after its first byte cut in one to three
// equal parts (the first byte says how many), mounted one after the other:
// labels, physical-volume headers, metadata-area headers and texts, the
// volume groups and the logical volumes assembled from them, and reads of
// every drive listed.
#include <cstdint>

#include "tests/fuzz/FuzzMembers.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1) return 0;
    const int count = 1 + data[0] % 3;
    const size_t part = (size - 1) / size_t(count);
    if (part < 1024) return 0;
    const TFuzzMembers members("lvm", count);
    for (int k = 0; k < count; ++k)
        if (!members.MountBytes(k, data + 1 + size_t(k) * part, part)) return 0;
    TFuzzMembers::ReadEveryDrive();
    return 0;
}
