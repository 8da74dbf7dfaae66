// The UFS volume's area map: for every cylinder group its start, its
// superblock copy (the primary one for group 0), its header and its inode
// table.
#include <algorithm>

#include "engine/base/e_uVolumeAreas.h"
#include "engine/sectors/e_uReadSectors.h"
#include "engine/ufs/e_uUFS.h"

namespace {

// More groups than any sane volume has: a bound for counts read from disk.
constexpr int64_t kMaxGroupRows = 1 << 22;

// The byte of the superblock in use: where the reader found it, else where the format puts it.
int64_t PrimarySuperblockByte(const TUFSInfo& info, int64_t bytesPerSector)
{
    if (info.SuperBlockSector > 0) return info.SuperBlockSector * bytesPerSector;
    return info.UFS2 ? 65536 : 8192;
}

}  // namespace

bool UFSAreas(TDriveContext context, TVolumeAreas& result)
{
    const TDriveInfo& drive = context.Drive;
    result.Kind = tsUFS;
    if (!UFS.IsSystemFilled(drive)) return true;
    const TUFSInfo& info = UFSInfoOf(drive);
    if (info.BlockSize <= 0 || info.BlocksPerGroup <= 0 || info.TotalGroups <= 0) return true;
    const int64_t bps = AreaSectorSize(DriveSectorSize(drive));
    const int64_t groups = std::min(info.TotalGroups, kMaxGroupRows);
    const int64_t primary = PrimarySuperblockByte(info, bps);
    const TAreaLabel heads[] = {TAreaLabel::Groups, TAreaLabel::Superblocks, TAreaLabel::GroupDescriptors,
                                TAreaLabel::Inodes};
    for (int root = 0; root < 4; ++root) {
        TAreaRoot r;
        r.Head = AreaRow(AreaLabel(heads[root]), AreaLabel(TAreaLabel::None));
        r.Children.reserve(size_t(groups));
        for (int64_t g = 0; g < groups; ++g) {
            const int64_t start = UFSGroupStart(info, g);
            int64_t block = 0;
            switch (root) {
                case 0: block = g * info.BlocksPerGroup; break;
                case 1: block = g == 0 ? primary / info.BlockSize : start + info.OffsetSuperblock; break;
                case 2: block = start + info.OffsetGroupDescriptor; break;
                default: block = start + info.OffsetInodes; break;
            }
            const int64_t byte = root == 1 && g == 0 ? primary : AreaByteOf(block, info.BlockSize);
            r.Children.push_back(
                AreaRow(AreaNumber(TAreaLabel::Group, g, true), AreaNumber(TAreaLabel::Block, block, true), byte));
        }
        result.Roots.push_back(std::move(r));
    }
    return true;
}
