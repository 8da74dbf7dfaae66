// An XFS directory block (or short-form fork) of arbitrary bytes: every
// entry found has a name that lies inside the block.
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "engine/xfs/e_uXFS.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1) return 0;
    const bool fileType = data[0] & 1;
    const std::span<const uint8_t> buf(data + 1, size - 1);
    std::vector<TXFSDirectoryEntry> entries;
    int64_t dot = 0;
    if (data[0] & 2)
        ParseXFSShortForm(buf, fileType, entries);
    else
        ParseXFSDirectoryBlock(buf, fileType, entries, &dot);
    for (const TXFSDirectoryEntry& e : entries)
        if (e.FileName.empty() || e.FileName.size() > 4 * 255 || e.FileName.size() > 4 * buf.size()) std::abort();
    return 0;
}
