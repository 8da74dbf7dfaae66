// One APFS block of arbitrary bytes as a container or volume superblock and
// as a B-tree node: the block size stays bounded, every entry's key and value
// lie inside the node, and the file-system records of every entry parse
// without reading past them; extents become runs inside the container.
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "engine/apfs/e_uAPFS.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::span<const uint8_t> buf(data, size);
    TAPFSContainerSuperblock sb;
    if (DecodeAPFSContainerSuperblock(buf, 0, 512, sb)) {
        if (sb.BlockSize < kAPFSMinBlock || sb.BlockSize > kAPFSMaxBlock || sb.BlockSize % 512 != 0) std::abort();
        if (sb.VolumeIDs.size() > 100) std::abort();
    }
    TAPFSVolume volume;
    DecodeAPFSVolumeSuperblock(buf, 0, volume);
    (void)APFSChecksumValid(buf);

    TAPFSTreeInfo tree;
    TAPFSNode node;
    if (!ParseAPFSNode(buf, tree, node)) return 0;
    std::vector<TAPFSExtent> extents;
    for (const TAPFSEntry& e : node.Entries) {
        for (std::span<const uint8_t> s : {e.Key, e.Value})
            if (s.data() < data || s.data() + s.size() > data + size) std::abort();
        TAPFSInode inode;
        ParseAPFSInode(e.Value, inode);
        TAPFSDirRecord rec;
        ParseAPFSDirRecord(e.Key, e.Value, rec);
        TAPFSExtent x;
        if (ParseAPFSExtent(e.Key, e.Value, x)) extents.push_back(x);
    }
    const int64_t total = 1 << 20;
    for (const TBlockRun& r : APFSExtentsToRuns(extents, 4096, total))
        if (r.Count <= 0 || (!r.Hole() && (r.Start <= 0 || r.Start + r.Count > total))) std::abort();
    return 0;
}
