// One ReiserFS leaf block decoded checked and unchecked, and the names of
// every directory item it holds; the tests a full scan makes of the bytes it
// meets outside every volume (a leaf or an internal node of any block size);
// the journal's description and commit blocks.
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
    ReiserFSLooseLeafSize(block);
    ReiserFSLooseNodeSize(block);
    TReiserFSJournalDescription description;
    TReiserFSJournalCommit commit;
    if (DecodeReiserFSJournalDescription(block, description) && DecodeReiserFSJournalCommit(block, commit)) {
        for (int64_t k = 0; k <= ReiserFSJournalHalf(int64_t(block.size())); ++k)
            ReiserFSRealBlock(description.RealBlocks, k), ReiserFSRealBlock(commit.RealBlocks, k);
    }
    block.resize(std::max<size_t>(block.size(), 4096), 0);
    IsReiserFSLooseLeaf(block);
    return 0;
}
