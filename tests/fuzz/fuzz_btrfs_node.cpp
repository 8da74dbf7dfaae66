// One Btrfs tree node of arbitrary bytes: its key pointers and items stay
// inside the node, and every item parses (inodes, references and every name
// of a reference item, directory items, subvolume references, extents, chunk
// and device items) without reading past its data; inline compressed data
// decodes within the bound.
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "engine/btrfs/e_uBtrfs.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::span<const uint8_t> node(data, size);
    TBtrfsNodeHeader h;
    if (!ParseBtrfsNodeHeader(node, 0, h)) return 0;
    for (const TBtrfsPointer& p : GetBtrfsKeyPointers(node, h)) (void)p;
    for (const TBtrfsItem& item : GetBtrfsItems(node, h)) {
        if (item.Data.data() < data || item.Data.data() + item.Data.size() > data + size) std::abort();
        TBtrfsInode inode;
        ParseBtrfsInode(item.Data, inode);
        TBtrfsInodeRef ref;
        ParseBtrfsInodeRef(item, ref);
        std::vector<TBtrfsInodeRef> refs;
        ParseBtrfsInodeRefs(item, refs);
        TBtrfsDirItem dir;
        ParseBtrfsDirItem(item, h.Owner, dir);
        TBtrfsRootRef root;
        ParseBtrfsRootRef(item.Data, root);
        TBtrfsDevItem dev;
        ParseBtrfsDevItem(item.Data, 0, dev);
        TBtrfsChunk chunk;
        if (ParseBtrfsChunkItem(item.Data, 0, item.Key.Offset, chunk)) {
            std::vector<TBtrfsChunk> chunks;
            AddBtrfsChunk(chunks, chunk);
        }
        TBtrfsExtent extent;
        if (ParseBtrfsExtent(item.Data, extent) && extent.Type == 0 && extent.Compression != 0) {
            const auto decoded = DecompressBtrfsExtent(extent.Compression, extent.InlineData, kBtrfsMaxDecoded);
            if (static_cast<int64_t>(decoded.size()) > kBtrfsMaxDecoded) std::abort();
        }
    }
    return 0;
}
