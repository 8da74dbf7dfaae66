// One ext inode of arbitrary bytes decoded with its block map or extent
// tree; the blocks the map points at are pieces of the same input. The runs
// must stay inside the volume and never pass the file's block count.
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "engine/ext/e_uExtX.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2) return 0;
    // The first byte picks the geometry: block size and inode size.
    const uint8_t geometry = data[0];
    static const int64_t kBlockSizes[] = {1024, 2048, 4096, 65536};
    static const uint16_t kInodeSizes[] = {128, 256, 512, 1024};
    const std::span<const uint8_t> buf(data + 1, size - 1);
    TExtInodeContext context;
    context.BlockSize = kBlockSizes[geometry & 3];
    context.InodeSize = kInodeSizes[(geometry >> 2) & 3];
    // A small volume, or one of 2^22 blocks (the reader bounds the count by the drive's size).
    context.TotalBlockCount = (geometry & 0x10) ? 1000 : int64_t(1) << 22;
    int64_t reads = 0;
    // Block b is the input from byte b mod its length, repeated to a whole block.
    context.ReadBlock = [&](int64_t block, std::vector<uint8_t>& out) {
        ++reads;
        if ((geometry & 0x20) && block % 7 == 0) return false;
        out.resize(static_cast<size_t>(context.BlockSize));
        for (size_t i = 0; i < out.size(); ++i) out[i] = buf[(static_cast<size_t>(block) + i) % buf.size()];
        return true;
    };
    TExtInode inode;
    if (!DecodeExtInode(buf, 0, context, inode)) return 0;
    const int64_t want = inode.Size / context.BlockSize + (inode.Size % context.BlockSize ? 1 : 0);
    int64_t covered = 0;
    for (const TBlockRun& run : inode.DataBlocks) {
        if (run.Count <= 0) std::abort();
        if (!run.Hole() && (run.Start <= 0 || run.Start + run.Count > context.TotalBlockCount)) std::abort();
        covered += run.Count;
    }
    if (covered > want || reads > (int64_t(1) << 20) + 1) std::abort();
    if (inode.InlineData.size() > 60) std::abort();
    return 0;
}
