// The ext superblock: recognition, the three kinds, the layout record, and
// the backup copies that stand in for a damaged primary.
#include <algorithm>

#include "engine/sectors/e_uReadSectors.h"
#include "engine/ext/e_uExtX.h"
#include "foundation/uFunctions.h"

// Tests ext superblocks, tells ext2, ext3 and ext4 apart, and turns an accepted superblock into
// the layout record from which group and descriptor positions are computed. CheckExtSuperblock is
// the common gate: recognition calls it loosely, while ParseSuperblock and GetDriveInfo demand its
// strict tests. GetDriveInfo goes through candidate positions and notes the one it took in
// SuperBlockSector, which DescriptorBlock reads later. Records live in ExtX.Volumes by drive. The
// position methods divide by the block and descriptor sizes, so they need a record that has been
// filled.
TExtX ExtX;

TExtXInfo& ExtXInfoOf(const TDriveInfo& drive) { return ExtX.Volumes.For(drive); }

namespace {
constexpr int64_t kSuperblockBytes = EXT_SUPERBLOCK_SIZE;
// Block sizes of 1 KiB to 64 KiB.
constexpr uint32_t kMaxLogBlockSize = 6;
// Flexible groups of at most 2^31 groups.
constexpr uint32_t kMaxLogGroupsPerFlex = 31;
}  // namespace

// p is the superblock's offset inside buf, not on the volume. The fields are decoded into sb
// before they are judged, so a caller must not use sb unless the result is Ok.
TExtStatus CheckExtSuperblock(std::span<const uint8_t> buf, int64_t p, bool strict, TExtSuperblock& sb)
{
    if (!DecodeExtSuperblockFields(buf, p, sb)) return TExtStatus::OutOfRange;
    if (strict && sb.Magic != EXT_SUPERBLOCK_MAGIC) return TExtStatus::BadMagic;
    // The limit of 31 keeps the shift in ParseSuperblock inside uint32_t: 1 << 31 is 2147483648,
    // while a shift by 32 would be undefined.
    if (sb.LogBlockSize > kMaxLogBlockSize || sb.LogGroupsPerFlex > kMaxLogGroupsPerFlex) return TExtStatus::BadValue;
    // The structural tests.
    if (sb.InodesCount == 0 || sb.BlocksCount <= 0 || sb.BlocksPerGroup == 0 || sb.InodesPerGroup == 0)
        return TExtStatus::BadValue;
    if (!IsPowerOfTwo(sb.BlocksPerGroup) || !IsPowerOfTwo(sb.ClustersPerGroup)) return TExtStatus::BadValue;
    // Keeps BlocksCount - FirstDataBlock - 1 from going negative in the group count below.
    if (sb.FirstDataBlock >= sb.BlocksCount || sb.FirstDataBlock >= sb.BlocksPerGroup) return TExtStatus::BadValue;
    if (sb.InodeSize < 128 || sb.InodeSize > sb.BlockSize || !IsPowerOfTwo(sb.InodeSize)) return TExtStatus::BadValue;
    // The upper limit of 1024 is also the smallest block size, so a block holds at least one
    // descriptor and the per-block counts used as factors later are not zero.
    if (sb.DescSize < 32 || sb.DescSize > 1024 || !IsPowerOfTwo(sb.DescSize)) return TExtStatus::BadValue;
    if (strict) {
        // Revision 0 has a fixed inode size of 128 bytes, so its size field may hold 128 or be
        // left at zero.
        if (sb.RevLevel == 0 && sb.InodeSizeField != 128 && sb.InodeSizeField != 0) return TExtStatus::BadValue;
        // The inode bitmap is one block with a bit per inode: a 4096-byte block covers at most
        // 32768 inodes.
        if (sb.InodesPerGroup % 2 != 0 || sb.InodesPerGroup > 8 * sb.BlockSize) return TExtStatus::BadValue;
        // The geometry must agree with itself: the superblock's own block
        // comes first, a group is one cluster bitmap long, and every group
        // has its inodes.
        const bool bigalloc = sb.FeatureRoCompat & EXT_RO_COMPAT_BIGALLOC;
        // The superblock starts at byte 1024. With 1 KiB blocks that is block 1; with larger
        // blocks it lies inside block 0.
        if (sb.FirstDataBlock != (sb.BlockSize == 1024 && !bigalloc ? 1u : 0u)) return TExtStatus::BadValue;
        if (!bigalloc && sb.ClustersPerGroup != sb.BlocksPerGroup) return TExtStatus::BadValue;
        if (sb.ClustersPerGroup > 8 * sb.BlockSize) return TExtStatus::BadValue;
        // (Counted without overflow: a 64-bit block count may be near the largest number.)
        const int64_t groups = (sb.BlocksCount - sb.FirstDataBlock - 1) / sb.BlocksPerGroup + 1;
        // With 100000 blocks, 32768 per group and first block 0, groups is 99999 / 32768 + 1 = 4,
        // so 8192 inodes per group demand exactly 32768 inodes. The division comes first to bound
        // groups, which keeps the product from overflowing.
        if (groups > int64_t(sb.InodesCount) / sb.InodesPerGroup ||
            int64_t(sb.InodesPerGroup) * groups != int64_t(sb.InodesCount))
            return TExtStatus::BadValue;
    }
    return TExtStatus::Ok;
}

bool DecodeExtSuperblock(std::span<const uint8_t> buf, int64_t p, bool strict, TExtSuperblock& sb)
{
    return CheckExtSuperblock(buf, p, strict, sb) == TExtStatus::Ok;
}

// The loose test does not look at the magic, so a superblock with a wiped magic still counts if
// its fields fit together.
bool TExtX::IsPartition(std::span<const uint8_t> buf, int64_t aStart)
{
    TExtSuperblock sb;
    return DecodeExtSuperblock(buf, aStart, false, sb);
}

TFileSystem TExtX::GetFileSystem(std::span<const uint8_t> buf, int64_t aStart)
{
    TExtSuperblock sb;
    if (!DecodeExtSuperblock(buf, aStart, false, sb)) return fsUnknown;
    const uint32_t incompat = sb.FeatureIncompat;
    const bool eaInode = (incompat & EXT_INCOMPAT_EA_INODE) && !(incompat & EXT_INCOMPAT_DIRDATA);
    // The ext4 features are tested before the journal, because an ext4 volume usually has a
    // journal too and would otherwise be called ext3.
    if ((incompat & EXT_INCOMPAT_EXTENTS) || (incompat & EXT_INCOMPAT_FLEX_BG) || eaInode) return fsExt4;
    if (sb.FeatureCompat & EXT_COMPAT_HAS_JOURNAL) return fsExt3;
    return fsExt2;
}

bool TExtX::IsSystemFilled(const TDriveInfo& drive)
{
    const TExtXInfo* info = Volumes.Find(drive);
    return info && info->TotalInodeCount && info->TotalBlockCount && info->BlockSize && info->BlocksPerGroup &&
           info->InodesPerGroup && info->InodeSize && info->FlexibleBlockGroupsSize &&
           info->GroupDescriptorsRecordSize;
}

// Nothing in the drive or its record changes unless the strict tests pass. GetDriveInfo calls this
// for a candidate whose position has already been matched against its group number.
bool TExtX::ParseSuperblock(PDriveInfo drive, std::span<const uint8_t> buf, int64_t at)
{
    TExtSuperblock sb;
    if (!drive || !DecodeExtSuperblock(buf, at, true, sb)) return false;
    // The sector size must be set before the divisions by bps below.
    if (drive->BytesPerSector <= 0) {
        drive->BytesPerSector = DriveSectorSize(*drive);
        drive->Details().DefaultBytesPerSector = drive->BytesPerSector;
    }
    TExtXInfo& info = ExtXInfoOf(*drive);
    const int64_t bps = drive->BytesPerSector;
    info.TotalInodeCount = sb.InodesCount;
    info.TotalBlockCount = sb.BlocksCount;
    info.FreeBlockCount = sb.FreeBlocksCount;
    info.FirstDataBlock = sb.FirstDataBlock;
    info.BlockSize = sb.BlockSize;
    // 4096-byte blocks on 512-byte sectors give 8. A block smaller than a sector gives 0, and the
    // default cluster size further down is then left alone.
    info.SectorsPerBlock = sb.BlockSize >= bps ? sb.BlockSize / bps : 0;
    info.BlocksPerGroup = sb.BlocksPerGroup;
    info.InodesPerGroup = sb.InodesPerGroup;
    info.InodeSize = sb.InodeSize;
    info.FlexibleBlockGroupsSize = uint32_t(1) << sb.LogGroupsPerFlex;
    info.GroupDescriptorsRecordSize = sb.DescSize;
    info.ReservedGdtBlocks = sb.ReservedGdtBlocks;
    info.MetaBg = sb.FeatureIncompat & EXT_INCOMPAT_META_BG;
    info.FirstMetaBg = sb.FirstMetaBg;
    info.SparseSuper = sb.FeatureRoCompat & EXT_RO_COMPAT_SPARSE_SUPER;
    info.SparseSuper2 = sb.FeatureCompat & EXT_COMPAT_SPARSE_SUPER2;
    info.UninitGroups = sb.FeatureRoCompat & (EXT_RO_COMPAT_GDT_CSUM | EXT_RO_COMPAT_METADATA_CSUM);
    info.MetadataCsum = sb.FeatureRoCompat & EXT_RO_COMPAT_METADATA_CSUM;
    info.ChecksumSeed = sb.ChecksumSeed;
    info.Bigalloc = sb.FeatureRoCompat & EXT_RO_COMPAT_BIGALLOC;
    info.BackupGroups[0] = sb.BackupBgs[0];
    info.BackupGroups[1] = sb.BackupBgs[1];
    info.IncompatFeatures = sb.FeatureIncompat;
    info.LastMountTime = UnixTimeToLocal(sb.MountTime);
    info.LastMountPath = sb.LastMounted;
    // Rounds up so that a short last group counts: 100000 blocks of 32768 per group make 4 groups.
    info.GroupCount = (sb.BlocksCount - sb.FirstDataBlock + sb.BlocksPerGroup - 1) / sb.BlocksPerGroup;
    info.Journal.Inode = sb.JournalInode;
    // The superblock's size is used only when the drive has none yet, and only if the byte count
    // fits in 64 bits.
    if (drive->SectorsCount <= 0 && sb.BlocksCount <= INT64_MAX / sb.BlockSize) {
        drive->SectorsCount = sb.BlocksCount * sb.BlockSize / bps;
        drive->Details().DefaultSectorsCount = drive->SectorsCount;
    }
    if (info.SectorsPerBlock > 0) drive->Details().DefaultSectorsPerCluster = info.SectorsPerBlock;
    // A free count that is negative or above the total is ignored, leaving aFreeSize as it was.
    if (sb.FreeBlocksCount >= 0 && sb.FreeBlocksCount <= sb.BlocksCount && sb.BlocksCount <= INT64_MAX / sb.BlockSize)
        drive->aFreeSize = sb.FreeBlocksCount * sb.BlockSize;
    drive->VolumeName = sb.VolumeName.empty() ? sb.LastMounted : sb.VolumeName;
    return true;
}

bool TExtX::GroupHasSuperBlock(const TExtXInfo& info, int64_t group) const
{
    if (group == 0) return true;
    if (info.SparseSuper2) return group == info.BackupGroups[0] || group == info.BackupGroups[1];
    if (!info.SparseSuper || group == 1) return true;
    // Sparse copies lie in powers of 3, 5 and 7. Group 25 matches at 5 x 5; group 15 does not, as
    // the powers step over it: 9 to 27, 5 to 25, 7 to 49.
    for (int64_t base : {3, 5, 7}) {
        int64_t p = base;
        while (p < group) p *= base;
        if (p == group) return true;
    }
    return false;
}

// index counts blocks of the descriptor table, not descriptors or groups. With 4096-byte blocks
// and 64-byte descriptors each such block describes 64 groups.
int64_t TExtX::DescriptorBlock(const TExtXInfo& info, int64_t index) const
{
    const int64_t perBlock = info.BlockSize / info.GroupDescriptorsRecordSize;
    if (info.MetaBg && index >= info.FirstMetaBg) {
        // The table of a meta group lies in its first group, after the superblock copy.
        const int64_t group = index * perBlock;
        const int64_t first = group * int64_t(info.BlocksPerGroup) + info.FirstDataBlock;
        return first + (GroupHasSuperBlock(info, group) ? 1 : 0);
    }
    // After the superblock in use (a backup when the primary was damaged).
    const int64_t bps = 512;
    // SuperBlockSector counts 512-byte units whatever the drive's sector size, as GetDriveInfo
    // stores it, so bps must not be replaced by the drive's own value.
    const int64_t superByte = info.SuperBlockSector > 0 ? info.SuperBlockSector * bps : EXT_SUPERBLOCK_OFFSET;
    // The primary gives block 2 for index 0 with 1 KiB blocks (1024 / 1024 + 1), and block 1 with
    // 4 KiB blocks (1024 / 4096 + 1).
    return superByte / info.BlockSize + 1 + index;
}

std::vector<int64_t> TExtX::DescriptorCopies(const TExtXInfo& info, int64_t index) const
{
    constexpr size_t kMaxCopies = 16;
    std::vector<int64_t> places;
    const int64_t perBlock = info.BlockSize / info.GroupDescriptorsRecordSize;
    const auto groupStart = [&](int64_t g) { return g * int64_t(info.BlocksPerGroup) + info.FirstDataBlock; };
    if (info.MetaBg && index >= info.FirstMetaBg) {
        // A meta group keeps copies of its block in its second and last groups.
        for (int64_t g : {index * perBlock + 1, index * perBlock + perBlock - 1})
            if (g < info.GroupCount) places.push_back(groupStart(g) + (GroupHasSuperBlock(info, g) ? 1 : 0));
        return places;
    }
    // After the primary superblock and after each of its copies.
    const int64_t groups = std::min<int64_t>(info.GroupCount, info.Groups.empty() ? int64_t(1) << 21 : int64_t(info.Groups.size()));
    // Group 0 is included, so the list also holds the primary table's place. The walk stops at 16
    // places.
    for (int64_t g = 0; g < groups && places.size() < kMaxCopies; ++g)
        if (GroupHasSuperBlock(info, g)) places.push_back(groupStart(g) + 1 + index);
    return places;
}

namespace {
// Where the copies of a damaged primary superblock may lie: group 1, 3, 5, 7
// and 9 for each block size and each power-of-two group length up to the
// most a block bitmap can map (8 x the block size), nearest first.
std::vector<int64_t> BackupSuperblockPlaces(int64_t driveBytes, std::initializer_list<int64_t> groups = {1, 3, 5, 7, 9})
{
    std::vector<int64_t> places;
    for (int64_t group : groups)
        for (int64_t log = 0; log <= int64_t(kMaxLogBlockSize); ++log) {
            const int64_t bs = int64_t(1024) << log, firstData = bs == 1024 ? 1 : 0;
            for (int64_t perGroup = 256; perGroup <= 8 * bs; perGroup *= 2) {
                // Group 1 with 1 KiB blocks and 8192 per group gives (8192 + 1) x 1024 = 8389632.
                const int64_t at = (group * perGroup + firstData) * bs;
                // A size of zero or less means unknown, and then every place is kept.
                if (driveBytes <= 0 || at + kSuperblockBytes <= driveBytes) places.push_back(at);
            }
        }
    // Different geometries can name the same byte: 4096 blocks of 2 KiB and 2048 blocks of 4 KiB
    // both put group 1 at 8388608. unique drops only neighbours, so the sort must come first.
    std::sort(places.begin(), places.end());
    places.erase(std::unique(places.begin(), places.end()), places.end());
    return places;
}
}  // namespace

std::vector<int64_t> ExtFirstCopyPlaces() { return BackupSuperblockPlaces(0, {1}); }

bool TExtX::GetDriveInfo(PDriveInfo drive, bool fillTable)
{
    if (!drive) return false;
    TExtXInfo& info = ExtXInfoOf(*drive);
    const TBlockGeometry g = BlockGeometryOf(*drive, 1);
    std::vector<uint8_t> buf(kSuperblockBytes);
    // The primary (or the copy in use), then the copy the partition
    // search found the volume by, then every place a copy may lie.
    std::vector<int64_t> candidates = {info.SuperBlockSector > 0 ? info.SuperBlockSector * 512 : EXT_SUPERBLOCK_OFFSET};
    if (const int64_t copy = ExtFoundSuperblockSector(*drive); copy > 0) candidates.push_back(copy * 512);
    bool searched = false;
    bool found = false;
    // The list grows inside the loop, so it is walked by index; push_back could invalidate
    // iterators.
    for (size_t k = 0; k < candidates.size() && !found; ++k) {
        const int64_t at = candidates[k];
        TExtStatus status = TExtStatus::ReadFailed;
        if (ReadVolumeBytes(drive, g, at, kSuperblockBytes, buf.data()) < kSuperblockBytes) {
            TExtSuperblock sb;
            status = CheckExtSuperblock(buf, 0, true, sb);
            // A copy must lie where its group says.
            if (status == TExtStatus::Ok &&
                (sb.BlockGroupNr == 0 ? EXT_SUPERBLOCK_OFFSET
                                      : (int64_t(sb.BlockGroupNr) * sb.BlocksPerGroup + sb.FirstDataBlock) *
                                            sb.BlockSize) != at)
                status = TExtStatus::OutOfRange;
            if (status == TExtStatus::Ok && ParseSuperblock(drive, buf, 0)) {
                // Zero stands for the primary, and the position methods and the damage report rely
                // on that.
                info.SuperBlockSector = at == EXT_SUPERBLOCK_OFFSET ? 0 : at / 512;
                found = true;
            }
        }
        if (at == EXT_SUPERBLOCK_OFFSET) info.PrimarySuperblock = status;
        // The wide search is added once, when the last of the likelier places has failed.
        if (!found && k + 1 == candidates.size() && !searched) {
            searched = true;
            const int64_t driveBytes = drive->SectorsCount > 0 ? drive->SectorsCount * DriveSectorSize(*drive) : 0;
            for (int64_t place : BackupSuperblockPlaces(driveBytes))
                if (std::find(candidates.begin(), candidates.end(), place) == candidates.end())
                    candidates.push_back(place);
        }
    }
    if (!found) return false;
    if (fillTable) return FillGroups(drive, true);
    return true;
}
