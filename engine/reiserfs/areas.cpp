// The ReiserFS volume's area map: the boot area, the superblock at 64 KiB,
// the journal and the bitmap blocks.
#include <algorithm>

#include "engine/base/e_uVolumeAreas.h"
#include "engine/reiserfs/e_uReiserFS.h"

namespace {
constexpr int64_t kSuperblockByte = 65536;
// More bitmap rows than any sane volume has: a bound for counts read from disk.
constexpr int64_t kMaxBitmapRows = 1 << 22;
}  // namespace

bool ReiserFSAreas(TDriveContext context, TVolumeAreas& result)
{
    const TReiserFSInfo& info = ReiserFSInfoOf(context.Drive);
    result.Kind = tsReiserFS;
    if (info.BlockSize <= 0 || info.TotalBlockCount <= 0) return true;
    const int64_t blockSize = info.BlockSize;
    const auto head = [&](TAreaLabel label, int64_t block) {
        TAreaRoot root;
        root.Head = AreaRow(AreaLabel(label), AreaNumber(TAreaLabel::Block, block, false), AreaByteOf(block, blockSize));
        return root;
    };
    result.Roots.push_back(head(TAreaLabel::BootSector, 0));
    result.Roots.push_back(head(TAreaLabel::Superblock, kSuperblockByte / blockSize));
    result.Roots.push_back(head(TAreaLabel::Journal, info.JournalBlock));
    // One bitmap block per BlockSize x 8 blocks; the first follows the superblock.
    const int64_t perBitmap = blockSize * 8;
    const int64_t count = std::min(info.TotalBlockCount / perBitmap + (info.TotalBlockCount % perBitmap ? 1 : 0),
                                   kMaxBitmapRows);
    const int64_t first = kSuperblockByte / blockSize + 1;
    TAreaRoot bitmaps;
    bitmaps.Head = AreaRow(AreaLabel(TAreaLabel::BlockBitmaps), AreaLabel(TAreaLabel::None), AreaByteOf(first, blockSize));
    bitmaps.Children.push_back(AreaRow(AreaNumber(TAreaLabel::Bitmap, 0, false), AreaNumber(TAreaLabel::Block, first, true),
                                       AreaByteOf(first, blockSize)));
    if (count > 1) {
        TAreaRows rest = AreaRow(AreaNumber(TAreaLabel::Bitmap, 1, false, 1),
                                 AreaNumber(TAreaLabel::Block, perBitmap, true, perBitmap), AreaByteOf(perBitmap, blockSize));
        rest.Count = count - 1;
        rest.ByteStep = perBitmap * blockSize;
        if (AreaByteOf(perBitmap * (count - 1), blockSize) < 0) rest.Byte = -1;
        bitmaps.Children.push_back(std::move(rest));
    }
    result.Roots.push_back(std::move(bitmaps));
    return true;
}
