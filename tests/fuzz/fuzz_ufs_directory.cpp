// One UFS directory chunk parsed in both byte orders, as a directory's first
// block and as a later one; the first input byte picks the chunk's length.
#include <cstdint>
#include <vector>

#include "engine/ufs/e_uUFS.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1) return 0;
    const size_t length = std::min<size_t>(size - 1, size_t(512) << (data[0] % 4));
    const std::vector<uint8_t> chunk(data + 1, data + 1 + length);
    for (const bool bigEndian : {false, true})
        for (const bool requireDot : {false, true}) {
            std::vector<TUFSDirectoryEntry> entries;
            int64_t consumed = 0;
            ParseUFSDirectoryBlock(chunk, bigEndian, requireDot, entries, &consumed);
        }
    return 0;
}
