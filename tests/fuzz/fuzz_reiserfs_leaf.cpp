// One ReiserFS leaf block decoded checked and unchecked, and the names of
// every directory item it holds, and the test a full scan makes of a block
// it meets outside every volume.
#include <algorithm>
#include <cstdint>
#include <vector>

#include "engine/reiserfs/e_uReiserFS.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::vector<uint8_t> block(data, data + size);
    std::vector<TReiserFSItem> items;
    for (const bool checked : {true, false}) {
        if (!DecodeReiserFSLeaf(block, checked, items)) continue;
        for (const TReiserFSItem& item : items) {
            if (item.Type != ritDirectory) continue;
            std::vector<TReiserFSName> names;
            DecodeReiserFSDirectoryItem(std::span<const uint8_t>(block).subspan(item.Offset, item.Length), item.Count,
                                        names);
        }
    }
    block.resize(std::max<size_t>(block.size(), 4096), 0);
    IsReiserFSLooseLeaf(block);
    return 0;
}
