// UFS superblock: recognition in both byte orders, geometry checks, the
// drive's layout and the cylinder-group arithmetic.
#include <algorithm>
#include <array>
#include <bit>
#include <climits>

#include "engine/e_uGeneral.h"
#include "engine/sectors/e_uReadSectors.h"
#include "engine/ufs/e_uUFS.h"
#include "foundation/uFunctions.h"

TUFS UFS;

TUFSInfo& UFSInfoOf(const TDriveInfo& drive) { return UFS.Volumes.For(drive); }

namespace {
constexpr int64_t kMaxInodes = int64_t(1) << 32;

bool PowerOfTwoIn(int64_t v, int64_t low, int64_t high) { return v >= low && v <= high && std::has_single_bit(uint64_t(v)); }

std::string NameOf(std::span<const uint8_t> field)
{
    std::string name = DecodeBufferText(teUTF8, field, 0, static_cast<int64_t>(field.size()));
    if (name.find('\0') != std::string::npos) name.resize(name.find('\0'));
    return name;
}

// The geometry of a decoded superblock, bounded; False when it is out of range.
bool TakeSuperblock(const TUFSSuperblock& sb, bool ufs2, bool bigEndian, TUFSInfo& info, std::string* volumeName,
                    int64_t* freeBytes, int64_t* superblockLocation)
{
    int64_t fragmentSize = sb.FragmentSize;
    // Old UFS1 superblocks may leave the fragment size out: sectors per fragment instead.
    if (!ufs2 && fragmentSize == 0) fragmentSize = sb.OldSectorsPerFragment * 512;
    const int64_t blockSize = sb.BlockSize;
    if (!PowerOfTwoIn(fragmentSize, 512, 65536) || !PowerOfTwoIn(blockSize, fragmentSize, 65536)) return false;
    int64_t fragCount = blockSize / fragmentSize;
    if (fragCount == 0) fragCount = sb.FragmentsPerBlock;
    if (fragCount < 1 || fragCount > 8) return false;
    const int64_t groups = sb.GroupCount, inodesPerGroup = sb.InodesPerGroup, fragmentsPerGroup = sb.FragmentsPerGroup;
    const int64_t sblkno = sb.SuperblockOffset, cblkno = sb.GroupHeaderOffset, iblkno = sb.InodeTableOffset;
    const int64_t inodeSize = UFSInodeSize(ufs2);
    if (groups <= 0 || inodesPerGroup <= 0 || fragmentsPerGroup <= 0 || groups > INT32_MAX) return false;
    if (groups * inodesPerGroup > kMaxInodes) return false;
    if (sblkno <= 0 || cblkno <= 0 || iblkno <= 0 || sblkno >= fragmentsPerGroup || cblkno >= fragmentsPerGroup)
        return false;
    // The inode table lies inside its group.
    const int64_t tableEnd = iblkno + (inodesPerGroup * inodeSize + fragmentSize - 1) / fragmentSize;
    if (tableEnd > fragmentsPerGroup) return false;
    int64_t total = ufs2 ? sb.TotalFragments : sb.OldTotalFragments;
    if (total <= 0) total = groups * fragmentsPerGroup;
    if (total > groups * fragmentsPerGroup || total > INT64_MAX / fragmentSize) return false;
    // The volume holds at least group 0's inode table.
    if (total < tableEnd) return false;

    TUFSInfo parsed;
    parsed.SuperBlockSector = info.SuperBlockSector;
    parsed.StatedOffsetInodes = info.StatedOffsetInodes;
    parsed.Damage = info.Damage;
    parsed.BigEndian = bigEndian;
    parsed.UFS2 = ufs2;
    if (!ufs2) {
        parsed.BaseOffsetDelta = sb.GroupOffsetStep;
        const uint32_t mask = sb.GroupOffsetMask;
        parsed.BaseOffsetCycle = mask == 0 ? 1 : int64_t(1) << std::countr_zero(mask);
        // Group starts are staggered inside the group, never past its end.
        if (parsed.BaseOffsetDelta * (parsed.BaseOffsetCycle - 1) + iblkno >= fragmentsPerGroup) return false;
    }
    parsed.OffsetSuperblock = sblkno;
    parsed.OffsetGroupDescriptor = cblkno;
    parsed.OffsetInodes = iblkno;
    parsed.OffsetData = sb.DataOffset;
    parsed.GroupHeaderBytes = sb.GroupHeaderSize;
    parsed.TotalBlocks = total;
    parsed.BlockSize = fragmentSize;
    parsed.FragCount = fragCount;
    parsed.TotalGroups = groups;
    parsed.InodesPerGroup = inodesPerGroup;
    parsed.BlocksPerGroup = fragmentsPerGroup;
    const int64_t freeInodes = ufs2 ? sb.FreeInodes : sb.OldFreeInodes;
    parsed.UsedInodes = freeInodes > 0 ? std::max<int64_t>(0, groups * inodesPerGroup - freeInodes) : 0;
    info = parsed;
    if (volumeName) {
        std::string name = ufs2 ? NameOf(sb.VolumeName) : std::string();
        if (name.empty()) name = NameOf(sb.MountPoint);
        *volumeName = name;
    }
    if (freeBytes) {
        // Whole free blocks plus loose free fragments.
        const int64_t blocks = ufs2 ? sb.FreeBlocks : sb.OldFreeBlocks;
        const int64_t fragments = ufs2 ? sb.FreeFragments : sb.OldFreeFragments;
        *freeBytes = blocks >= 0 && fragments >= 0 && blocks <= total / fragCount && fragments <= total
                         ? (blocks * fragCount + fragments) * fragmentSize
                         : -1;
    }
    if (superblockLocation) *superblockLocation = ufs2 ? sb.SuperblockLocation : kUFS1SuperblockOffset;
    return true;
}
}  // namespace

bool DecodeUFSSuperblock(std::span<const uint8_t> buf, int64_t at, bool ufs2, TUFSInfo& info, std::string* volumeName,
                         int64_t* freeBytes, int64_t* superblockLocation)
{
    const uint32_t magic = ufs2 ? UFS2_MAGIC : UFS1_MAGIC;
    for (const bool bigEndian : {false, true}) {
        // Most buffers fail here: the kind's magic in neither byte order.
        if (UFSSuperblockMagic(buf, at, bigEndian) != magic) continue;
        TUFSSuperblock sb;
        if (DecodeUFSSuperblockFields(buf, at, bigEndian, sb) &&
            TakeSuperblock(sb, ufs2, bigEndian, info, volumeName, freeBytes, superblockLocation))
            return true;
    }
    return false;
}

int64_t UFSGroupStart(const TUFSInfo& info, int64_t group)
{
    int64_t base = 0;
    if (!info.UFS2 && info.BaseOffsetCycle > 0) base = (group % info.BaseOffsetCycle) * info.BaseOffsetDelta;
    return group * info.BlocksPerGroup + base;
}

std::vector<int64_t> UFSFirstCopyOffsets(int64_t primary)
{
    // newfs: group 0's copy starts the first block past the primary's 8 KiB.
    constexpr int64_t kSuperblockArea = 8192;
    std::vector<int64_t> offsets;
    for (int64_t blockSize = 4096; blockSize <= 65536; blockSize *= 2) {
        const int64_t at = (primary + kSuperblockArea + blockSize - 1) / blockSize * blockSize;
        if (std::find(offsets.begin(), offsets.end(), at) == offsets.end()) offsets.push_back(at);
    }
    return offsets;
}

bool TUFS::IsPartitionUFS1(std::span<const uint8_t> buf, int64_t aStart)
{
    TUFSInfo scratch;
    return DecodeUFSSuperblock(buf, aStart, false, scratch);
}

bool TUFS::IsPartitionUFS2(std::span<const uint8_t> buf, int64_t aStart)
{
    TUFSInfo scratch;
    return DecodeUFSSuperblock(buf, aStart, true, scratch);
}

bool TUFS::IsPartitionUFS2AtUFS1Place(std::span<const uint8_t> buf, int64_t aStart)
{
    TUFSInfo scratch;
    int64_t location = 0;
    return DecodeUFSSuperblock(buf, aStart, true, scratch, nullptr, nullptr, &location) &&
           location == kUFS1SuperblockOffset;
}

bool TUFS::IsSystemFilled(const TDriveInfo& drive)
{
    const TUFSInfo* info = Volumes.Find(drive);
    return info && drive.BytesPerSector > 0 && info->OffsetSuperblock && info->OffsetGroupDescriptor &&
           info->OffsetInodes && info->TotalGroups && info->BlockSize && info->InodesPerGroup && info->BlocksPerGroup;
}

namespace {

struct TSuperblockRead {
    TUFSInfo Info;
    std::string Name;
    int64_t FreeBytes = -1;
    int64_t At = 0;
    bool Primary = false;
};

// The superblock at byte `at` of the volume, when it decodes and lies where
// it may: a primary where its kind puts it, a copy where its own superblock
// offset (group 0's) puts it.
bool ReadSuperblockAt(PDriveInfo drive, const TBlockGeometry& g, int64_t at, bool ufs2, const TUFSInfo& base,
                      TSuperblockRead& out)
{
    std::array<uint8_t, UFS_SUPERBLOCK_SIZE> buf{};
    if (ReadVolumeBytes(drive, g, at, UFS_SUPERBLOCK_SIZE, buf.data()) > 0) return false;
    out.Info = base;
    int64_t location = 0;
    if (!DecodeUFSSuperblock(buf, 0, ufs2, out.Info, &out.Name, &out.FreeBytes, &location)) return false;
    if (ufs2 && at == kUFS1SuperblockOffset && location != kUFS1SuperblockOffset) return false;
    // A UFS2 volume whose primary lies at 8 KiB keeps a copy at 64 KiB when its blocks are that large.
    out.Primary =
        at == kUFS1SuperblockOffset || (ufs2 && at == kUFS2SuperblockOffset && location != kUFS1SuperblockOffset);
    if (!out.Primary && (out.Info.OffsetSuperblock * out.Info.BlockSize != at ||
                         (ufs2 && location != kUFS1SuperblockOffset && location != kUFS2SuperblockOffset)))
        return false;
    out.At = at;
    return true;
}

bool SameGeometry(const TUFSInfo& a, const TUFSInfo& b)
{
    return a.BigEndian == b.BigEndian && a.BaseOffsetDelta == b.BaseOffsetDelta &&
           a.BaseOffsetCycle == b.BaseOffsetCycle && a.OffsetSuperblock == b.OffsetSuperblock &&
           a.OffsetGroupDescriptor == b.OffsetGroupDescriptor && a.OffsetInodes == b.OffsetInodes &&
           a.OffsetData == b.OffsetData && a.TotalBlocks == b.TotalBlocks && a.BlockSize == b.BlockSize &&
           a.FragCount == b.FragCount && a.TotalGroups == b.TotalGroups && a.InodesPerGroup == b.InodesPerGroup &&
           a.BlocksPerGroup == b.BlocksPerGroup;
}

// How many cylinder-group headers where a geometry puts them bear it out:
// their number, fragments and inodes. The first groups and the last are
// looked at.
int64_t GroupHeadersAgreeing(PDriveInfo drive, const TUFSInfo& info)
{
    constexpr int64_t kFirstGroups = 8;
    std::vector<int64_t> groups;
    for (int64_t k = 0; k < std::min(info.TotalGroups, kFirstGroups); ++k) groups.push_back(k);
    if (info.TotalGroups > kFirstGroups) groups.push_back(info.TotalGroups - 1);
    const TBlockGeometry g = BlockGeometryOf(*drive, info.BlockSize);
    std::array<uint8_t, UFS_GROUP_HEADER_SIZE> raw{};
    int64_t agreeing = 0;
    for (const int64_t group : groups) {
        const int64_t fragment = UFSGroupStart(info, group) + info.OffsetGroupDescriptor;
        const int64_t base = group * info.BlocksPerGroup;
        if (fragment >= info.TotalBlocks || base >= info.TotalBlocks) continue;
        TUFSGroupHeader h;
        if (ReadVolumeBytes(drive, g, fragment * info.BlockSize, UFS_GROUP_HEADER_SIZE, raw.data()) > 0 ||
            !DecodeUFSGroupHeader(raw, 0, info.BigEndian, h))
            continue;
        const bool inodes = h.Inodes == info.InodesPerGroup ||
                            (!info.UFS2 && h.OldInodes == static_cast<uint16_t>(info.InodesPerGroup));
        if (h.Magic == UFS_GROUP_MAGIC && h.Group == group &&
            h.Fragments == std::min(info.BlocksPerGroup, info.TotalBlocks - base) && inodes)
            ++agreeing;
    }
    return agreeing;
}

}  // namespace

bool TUFS::GetDriveInfo(PDriveInfo drive)
{
    if (!drive) return false;
    TUFSInfo& info = UFSInfoOf(*drive);
    if (drive->BytesPerSector <= 0) {
        drive->BytesPerSector = DriveSectorSize(*drive);
        drive->Details().DefaultBytesPerSector = drive->BytesPerSector;
    }
    const TBlockGeometry g = BlockGeometryOf(*drive, 1);
    if (!g.Valid()) return false;
    const bool ufs2 = drive->FileSystem != fsUFS1;
    std::vector<int64_t> positions, copies;
    if (info.SuperBlockSector > 0) positions.push_back(info.SuperBlockSector * drive->BytesPerSector);
    if (ufs2) positions.push_back(kUFS2SuperblockOffset);
    positions.push_back(kUFS1SuperblockOffset);
    for (const int64_t primary : {kUFS1SuperblockOffset, kUFS2SuperblockOffset}) {
        if (primary == kUFS2SuperblockOffset && !ufs2) continue;
        for (const int64_t at : UFSFirstCopyOffsets(primary))
            if (std::find(copies.begin(), copies.end(), at) == copies.end()) copies.push_back(at);
    }
    // A primary that is gone or out of range: group 0's copy.
    for (const int64_t at : copies)
        if (std::find(positions.begin(), positions.end(), at) == positions.end()) positions.push_back(at);
    TSuperblockRead chosen;
    const auto found = std::find_if(positions.begin(), positions.end(),
                                    [&](int64_t at) { return ReadSuperblockAt(drive, g, at, ufs2, info, chosen); });
    if (found == positions.end()) return false;
    // A primary in range may still be wrong: where group 0's copy gives
    // another geometry, the one the cylinder-group headers bear out is read.
    if (chosen.Primary) {
        TSuperblockRead copy;
        for (const int64_t at : copies) {
            if (!ReadSuperblockAt(drive, g, at, ufs2, info, copy) || copy.Primary) continue;
            if (!SameGeometry(copy.Info, chosen.Info) &&
                GroupHeadersAgreeing(drive, copy.Info) > GroupHeadersAgreeing(drive, chosen.Info))
                chosen = std::move(copy);
            break;
        }
    }
    TUFSInfo& parsed = chosen.Info;
    const int64_t stated = info.StatedOffsetInodes, foundTable = info.OffsetInodes;
    parsed.SuperBlockSector = chosen.At / drive->BytesPerSector;
    parsed.SectorsPerFragment =
        parsed.BlockSize >= drive->BytesPerSector ? parsed.BlockSize / drive->BytesPerSector : 0;
    // A root found by searching for the inode table keeps that table.
    if (stated > 0 && parsed.OffsetInodes == stated) parsed.OffsetInodes = foundTable;
    info = parsed;
    if (drive->SectorsCount <= 0) {
        drive->SectorsCount = info.TotalBlocks * info.BlockSize / drive->BytesPerSector;
        drive->Details().DefaultSectorsCount = drive->SectorsCount;
    }
    if (info.SectorsPerFragment > 0) drive->Details().DefaultSectorsPerCluster = info.SectorsPerFragment;
    // What lies past the drive's end is lost to every walk that reaches it.
    info.Damage.CutShort = drive->SectorsCount > 0 && drive->SectorsCount <= INT64_MAX / drive->BytesPerSector &&
                           info.TotalBlocks > drive->SectorsCount * drive->BytesPerSector / info.BlockSize;
    info.Damage.SuperblockFromCopy = !chosen.Primary;
    // The summary of a group's copy is stale.
    if (chosen.Primary && chosen.FreeBytes >= 0) drive->aFreeSize = chosen.FreeBytes;
    drive->VolumeName = chosen.Name;
    return true;
}
