// The ext superblock: recognition, the three kinds, the layout record, and
// the backup copies that stand in for a damaged primary.
#include <algorithm>

#include "engine/e_uGeneral.h"
#include "engine/e_uReadSectors.h"
#include "engine/ext/e_uExtX.h"
#include "foundation/uFunctions.h"

TExtX ExtX;

TExtXInfo& ExtXInfoOf(const TDriveInfo& drive) { return ExtX.Volumes.For(drive); }

namespace {
int64_t Le(std::span<const uint8_t> buf, int64_t at, int64_t n) { return ReadBufferValue(buf, boLittleEndian, at, n); }

constexpr int64_t kSuperblockBytes = 1024;
// Recognition needs the first 512 bytes (a scanned sector); later fields read as 0 when cut off.
constexpr int64_t kSuperblockCore = 512;
constexpr uint16_t kMagic = 0xEF53;
constexpr uint32_t kCompatJournal = 0x4, kCompatSparseSuper2 = 0x200;
constexpr uint32_t kIncompatMetaBg = 0x10, kIncompatExtents = 0x40, kIncompat64Bit = 0x80, kIncompatFlexBg = 0x200;
constexpr uint32_t kIncompatEaInode = 0x400, kIncompatDirData = 0x800;
constexpr uint32_t kRoCompatSparseSuper = 0x1;
// Block sizes of 1 KiB to 64 KiB.
constexpr uint32_t kMaxLogBlockSize = 6;
// Flexible groups of at most 2^31 groups.
constexpr uint32_t kMaxLogGroupsPerFlex = 31;
}  // namespace

bool DecodeExtSuperblock(std::span<const uint8_t> buf, int64_t p, bool strict, TExtSuperblock& sb)
{
    if (p < 0 || p + kSuperblockCore > static_cast<int64_t>(buf.size())) return false;
    sb = TExtSuperblock();
    sb.InodesCount = static_cast<uint32_t>(Le(buf, p + 0, 4));
    sb.BlocksCount = Le(buf, p + 4, 4);
    sb.FreeBlocksCount = Le(buf, p + 12, 4);
    sb.FirstDataBlock = static_cast<uint32_t>(Le(buf, p + 20, 4));
    sb.LogBlockSize = static_cast<uint32_t>(Le(buf, p + 24, 4));
    sb.BlocksPerGroup = static_cast<uint32_t>(Le(buf, p + 32, 4));
    sb.ClustersPerGroup = static_cast<uint32_t>(Le(buf, p + 36, 4));
    sb.InodesPerGroup = static_cast<uint32_t>(Le(buf, p + 40, 4));
    sb.MountTime = static_cast<uint32_t>(Le(buf, p + 44, 4));
    sb.Magic = static_cast<uint16_t>(Le(buf, p + 56, 2));
    sb.RevLevel = static_cast<uint32_t>(Le(buf, p + 76, 4));
    sb.BlockGroupNr = static_cast<uint16_t>(Le(buf, p + 90, 2));
    sb.FeatureCompat = static_cast<uint32_t>(Le(buf, p + 92, 4));
    sb.FeatureIncompat = static_cast<uint32_t>(Le(buf, p + 96, 4));
    sb.FeatureRoCompat = static_cast<uint32_t>(Le(buf, p + 100, 4));
    sb.ReservedGdtBlocks = static_cast<uint16_t>(Le(buf, p + 206, 2));
    sb.JournalInode = (sb.FeatureCompat & kCompatJournal) ? static_cast<uint32_t>(Le(buf, p + 224, 4)) : 0;
    sb.FirstMetaBg = static_cast<uint32_t>(Le(buf, p + 260, 4));
    sb.BackupBgs[0] = static_cast<uint32_t>(Le(buf, p + 588, 4));
    sb.BackupBgs[1] = static_cast<uint32_t>(Le(buf, p + 592, 4));

    if (sb.LogBlockSize > kMaxLogBlockSize) return false;
    sb.BlockSize = int64_t(1024) << sb.LogBlockSize;
    sb.InodeSize = sb.RevLevel != 0 ? static_cast<uint16_t>(Le(buf, p + 88, 2)) : 128;
    if (sb.FeatureIncompat & kIncompat64Bit) {
        sb.BlocksCount |= Le(buf, p + 336, 4) << 32;
        sb.FreeBlocksCount |= Le(buf, p + 344, 4) << 32;
        const int64_t descSize = Le(buf, p + 254, 2);
        sb.DescSize = static_cast<uint16_t>(descSize != 0 ? descSize : 32);
    }
    if (sb.FeatureIncompat & kIncompatFlexBg) {
        sb.LogGroupsPerFlex = static_cast<uint32_t>(Le(buf, p + 372, 1));
        if (sb.LogGroupsPerFlex > kMaxLogGroupsPerFlex) return false;
    }
    // The structural tests.
    if (sb.InodesCount == 0 || sb.BlocksCount <= 0 || sb.BlocksPerGroup == 0 || sb.InodesPerGroup == 0) return false;
    if (!IsPowerOfTwo(sb.BlocksPerGroup) || !IsPowerOfTwo(sb.ClustersPerGroup)) return false;
    if (sb.FirstDataBlock >= sb.BlocksCount || sb.FirstDataBlock >= sb.BlocksPerGroup) return false;
    if (sb.InodeSize < 128 || sb.InodeSize > sb.BlockSize || !IsPowerOfTwo(sb.InodeSize)) return false;
    if (sb.DescSize < 32 || sb.DescSize > 1024 || !IsPowerOfTwo(sb.DescSize)) return false;
    if (strict) {
        if (sb.Magic != kMagic) return false;
        if (sb.RevLevel == 0 && Le(buf, p + 88, 2) != 128 && Le(buf, p + 88, 2) != 0) return false;
        if (sb.InodesPerGroup % 2 != 0 || sb.InodesPerGroup > 8 * sb.BlockSize) return false;
    }
    sb.VolumeName = DecodeBufferText(teUTF8, buf, p + 120, 16);
    sb.LastMounted = DecodeBufferText(teUTF8, buf, p + 136, 64);
    return true;
}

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
    const bool eaInode = (incompat & kIncompatEaInode) && !(incompat & kIncompatDirData);
    if ((incompat & kIncompatExtents) || (incompat & kIncompatFlexBg) || eaInode) return fsExt4;
    if (sb.FeatureCompat & kCompatJournal) return fsExt3;
    return fsExt2;
}

bool TExtX::IsSystemFilled(const TDriveInfo& drive)
{
    const TExtXInfo* info = Volumes.Find(drive);
    return info && info->TotalInodeCount && info->TotalBlockCount && info->BlockSize && info->BlocksPerGroup &&
           info->InodesPerGroup && info->InodeSize && info->FlexibleBlockGroupsSize &&
           info->GroupDescriptorsRecordSize;
}

bool TExtX::ParseSuperblock(PDriveInfo drive, std::span<const uint8_t> buf, int64_t at)
{
    TExtSuperblock sb;
    if (!drive || !DecodeExtSuperblock(buf, at, true, sb)) return false;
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
    info.SectorsPerBlock = sb.BlockSize >= bps ? sb.BlockSize / bps : 0;
    info.BlocksPerGroup = sb.BlocksPerGroup;
    info.InodesPerGroup = sb.InodesPerGroup;
    info.InodeSize = sb.InodeSize;
    info.FlexibleBlockGroupsSize = uint32_t(1) << sb.LogGroupsPerFlex;
    info.GroupDescriptorsRecordSize = sb.DescSize;
    info.ReservedGdtBlocks = sb.ReservedGdtBlocks;
    info.MetaBg = sb.FeatureIncompat & kIncompatMetaBg;
    info.FirstMetaBg = sb.FirstMetaBg;
    info.SparseSuper = sb.FeatureRoCompat & kRoCompatSparseSuper;
    info.SparseSuper2 = sb.FeatureCompat & kCompatSparseSuper2;
    info.BackupGroups[0] = sb.BackupBgs[0];
    info.BackupGroups[1] = sb.BackupBgs[1];
    info.IncompatFeatures = sb.FeatureIncompat;
    info.LastMountTime = UnixTimeToLocal(sb.MountTime);
    info.LastMountPath = sb.LastMounted;
    info.GroupCount = (sb.BlocksCount - sb.FirstDataBlock + sb.BlocksPerGroup - 1) / sb.BlocksPerGroup;
    info.Journal.Inode = sb.JournalInode;
    if (drive->SectorsCount <= 0 && sb.BlocksCount <= INT64_MAX / sb.BlockSize) {
        drive->SectorsCount = sb.BlocksCount * sb.BlockSize / bps;
        drive->Details().DefaultSectorsCount = drive->SectorsCount;
    }
    if (info.SectorsPerBlock > 0) drive->Details().DefaultSectorsPerCluster = info.SectorsPerBlock;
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
    for (int64_t base : {3, 5, 7}) {
        int64_t p = base;
        while (p < group) p *= base;
        if (p == group) return true;
    }
    return false;
}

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
    const int64_t superByte = info.SuperBlockSector > 0 ? info.SuperBlockSector * bps : 1024;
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
    for (int64_t g = 0; g < groups && places.size() < kMaxCopies; ++g)
        if (GroupHasSuperBlock(info, g)) places.push_back(groupStart(g) + 1 + index);
    return places;
}

namespace {
// Where the copies of a damaged primary superblock may lie: group 1, 3, 5, 7
// and 9 for each block size and each power-of-two group length up to the
// most a block bitmap can map (8 x the block size), nearest first.
std::vector<int64_t> BackupSuperblockPlaces(int64_t driveBytes)
{
    std::vector<int64_t> places;
    for (int64_t group : {1, 3, 5, 7, 9})
        for (int64_t log = 0; log <= int64_t(kMaxLogBlockSize); ++log) {
            const int64_t bs = int64_t(1024) << log, firstData = bs == 1024 ? 1 : 0;
            for (int64_t perGroup = 256; perGroup <= 8 * bs; perGroup *= 2) {
                const int64_t at = (group * perGroup + firstData) * bs;
                if (driveBytes <= 0 || at + kSuperblockBytes <= driveBytes) places.push_back(at);
            }
        }
    std::sort(places.begin(), places.end());
    places.erase(std::unique(places.begin(), places.end()), places.end());
    return places;
}
}  // namespace

bool TExtX::GetDriveInfo(PDriveInfo drive, bool fillTable)
{
    try {
        if (!drive) return false;
        TExtXInfo& info = ExtXInfoOf(*drive);
        const TBlockGeometry g = BlockGeometryOf(*drive, 1);
        std::vector<uint8_t> buf(kSuperblockBytes);
        // The primary (or the copy in use), then the copy the partition
        // search found the volume by, then every place a copy may lie.
        std::vector<int64_t> candidates = {info.SuperBlockSector > 0 ? info.SuperBlockSector * 512 : 1024};
        if (const int64_t copy = ExtFoundSuperblockSector(*drive); copy > 0) candidates.push_back(copy * 512);
        bool searched = false;
        bool found = false;
        for (size_t k = 0; k < candidates.size() && !found; ++k) {
            const int64_t at = candidates[k];
            if (ReadVolumeBytes(drive, g, at, kSuperblockBytes, buf.data()) < kSuperblockBytes) {
                TExtSuperblock sb;
                // A copy must lie where its group says.
                if (DecodeExtSuperblock(buf, 0, true, sb) &&
                    (sb.BlockGroupNr == 0 ? 1024
                                          : (int64_t(sb.BlockGroupNr) * sb.BlocksPerGroup + sb.FirstDataBlock) *
                                                sb.BlockSize) == at &&
                    ParseSuperblock(drive, buf, 0)) {
                    info.SuperBlockSector = at == 1024 ? 0 : at / 512;
                    found = true;
                }
            }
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
    } catch (...) {
        return false;
    }
}
