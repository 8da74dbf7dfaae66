// One XFS inode of arbitrary bytes decoded with its extents or B+tree fork;
// the tree's blocks are pieces of the same input. Extents stay inside the
// volume and the runs never pass the file's block count.
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "engine/xfs/e_uXFS.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2) return 0;
    // The first byte picks the geometry: version, block size, inode size.
    const uint8_t geometry = data[0];
    static const int64_t kBlockSizes[] = {512, 1024, 4096, 65536};
    static const int64_t kInodeSizes[] = {256, 512, 1024, 2048};
    const std::span<const uint8_t> buf(data + 1, size - 1);
    TXFSInfo info;
    info.Version = (geometry & 0x40) ? 5 : 4;
    info.BlockSize = kBlockSizes[geometry & 3];
    info.InodeSize = std::min(kInodeSizes[(geometry >> 2) & 3], info.BlockSize < 256 ? 256 : info.BlockSize);
    if (info.InodeSize > info.BlockSize) info.BlockSize = info.InodeSize;
    info.InodesPerBlock = info.BlockSize / info.InodeSize;
    info.AGCount = 4;
    info.AGSize = (geometry & 0x10) ? 1000 : 1 << 20;
    info.BlockRelativePart = (geometry & 0x10) ? 10 : 20;
    info.InodeRelativePart = info.BlockRelativePart + 3;
    info.TotalBlockCount = info.AGCount * info.AGSize;
    int64_t reads = 0;
    TXFSContext context;
    context.Info = &info;
    context.ReadBlock = [&](int64_t block, std::vector<uint8_t>& out) {
        ++reads;
        if ((geometry & 0x20) && block % 7 == 0) return false;
        out.resize(static_cast<size_t>(info.BlockSize));
        for (size_t i = 0; i < out.size(); ++i) out[i] = buf[(static_cast<size_t>(block) + i) % buf.size()];
        return true;
    };
    TXFSInode inode;
    if (!DecodeXFSInode(buf, 0, context, inode)) return 0;
    for (const TXFSExtent& e : inode.Extents)
        if (e.Count <= 0 || e.Block < 0 || e.Block + e.Count > info.TotalBlockCount) std::abort();
    if (inode.Local.size() > static_cast<size_t>(info.InodeSize) || reads > (int64_t(1) << 16) + 1) std::abort();
    const int64_t blocks = std::min<int64_t>(inode.Size / info.BlockSize + 1, int64_t(1) << 24);
    if (BlockRunsLength(XFSExtentsToRuns(inode.Extents, blocks)) != blocks) std::abort();
    std::vector<TXFSDirectoryEntry> entries;
    if (!inode.Local.empty()) ParseXFSShortForm(inode.Local, geometry & 0x80, entries);
    return 0;
}
