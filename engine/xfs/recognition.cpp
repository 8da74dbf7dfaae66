// XFS superblock: recognition, geometry checks, and the drive's layout.
#include <bit>
#include <climits>

#include "engine/drives/e_uDrives.h"
#include "engine/sectors/e_uReadSectors.h"
#include "foundation/uFunctions.h"
#include "engine/xfs/e_uXFS.h"

// Turns a superblock's bytes into checked volume geometry, and maps block and inode numbers to
// places on the volume. CheckXFSSuperblock tests the fields and derives the layout; the partition
// probe and GetDriveInfo both go through it. GetDriveInfo stores the result in XFS.Volumes, the
// per-drive state that IsSystemFilled consults. XFSLinearBlock and XFSInodePosition work from that
// layout alone, so it has to be filled first; while its relative parts are zero they return -1.
TXFS XFS;

TXFSInfo& XFSInfoOf(const TDriveInfo& drive) { return XFS.Volumes.For(drive); }

namespace {
constexpr int64_t kSuperblockBytes = 512;

// The range test runs first, so with a positive low the unsigned cast sees no negative number.
// 1536 lies between 512 and 65536 but has two bits set and is refused.
bool PowerOfTwoIn(int64_t v, int64_t low, int64_t high) { return v >= low && v <= high && std::has_single_bit(uint64_t(v)); }
}  // namespace

// Writes info and volumeName only once the last check has passed, so a failed call leaves both as
// they were. SuperBlockSector is left to the caller, who knows where the bytes came from.
TXFSStatus CheckXFSSuperblock(std::span<const uint8_t> buf, int64_t p, TXFSInfo& info, std::string* volumeName)
{
    TXFSSuperblock sb;
    if (!DecodeXFSSuperblockFields(buf, p, sb)) return TXFSStatus::OutOfRange;
    if (sb.Magic != XFS_SUPERBLOCK_MAGIC) return TXFSStatus::BadMagic;
    const int64_t blockSize = sb.BlockSize, sectorSize = sb.SectorSize, inodeSize = sb.InodeSize;
    const int64_t perBlock = sb.InodesPerBlock, agBlocks = sb.AGBlocks, agCount = sb.AGCount;
    const int64_t blocks = sb.DataBlocks, agBlockLog = sb.AGBlocksLog, inopbLog = sb.InodesPerBlockLog;
    const int64_t dirLog = sb.DirBlockLog;
    const int32_t version = sb.Version();
    if (!PowerOfTwoIn(blockSize, 512, 65536) || !PowerOfTwoIn(sectorSize, 512, 32768) ||
        !PowerOfTwoIn(inodeSize, XFS_MIN_INODE_SIZE, 2048) || inodeSize > blockSize || perBlock != blockSize / inodeSize)
        return TXFSStatus::BadValue;
    // Each log is capped before the shift that uses it. With 4096-byte blocks a dirLog of 4 gives
    // 65536 and passes, 5 gives 131072 and fails.
    if (version < 4 || version > 5 || agCount <= 0 || agBlocks < 5 || agBlockLog > 31 ||
        (int64_t(1) << agBlockLog) < agBlocks || inopbLog > 16 || (int64_t(1) << inopbLog) != perBlock ||
        dirLog > 16 || (blockSize << dirLog) > 65536)
        return TXFSStatus::BadValue;
    // The volume's bytes must be countable in 64 bits.
    if (blocks <= 0 || blocks > agCount * agBlocks || blocks > INT64_MAX / blockSize) return TXFSStatus::BadValue;
    info.BlockSize = blockSize;
    info.SectorSize = static_cast<int32_t>(sectorSize);
    info.TotalBlockCount = blocks;
    info.AGSize = agBlocks;
    info.AGCount = agCount;
    info.RootInode = sb.RootInode;
    info.Version = version;
    info.InodeSize = inodeSize;
    info.InodesPerBlock = perBlock;
    // The group's share of block and inode numbers is the AG size rounded up
    // to a power of two; a stated value that differs is damage, the derived
    // one is used.
    const int64_t derivedLog = std::bit_width(uint64_t(agBlocks - 1));
    // 1000 blocks per group give bit_width(999) = 10. A stated 11 gets this far and is flagged; a
    // stated 9 was refused above, since 512 is less than 1000.
    info.Damage.AGBlocksLogWrong = agBlockLog != derivedLog;
    info.BlockRelativePart = static_cast<int32_t>(derivedLog);
    info.InodeRelativePart = static_cast<int32_t>(derivedLog + inopbLog);
    info.DirectoryBlockSize = blockSize << dirLog;
    info.FreeBlockCount = sb.FreeBlocks;
    info.JournalBlock = sb.LogStart;
    info.JournalSize = sb.LogBlocks;
    // Version 5 cannot be made without file types in folders: a clear bit is damage, and they are read.
    info.Damage.UnknownIncompat = version >= 5 ? sb.FeaturesIncompat & ~XFS_INCOMPAT_KNOWN : 0;
    info.Damage.FileTypeBitClear = version >= 5 && !(sb.FeaturesIncompat & XFS_INCOMPAT_FTYPE);
    // Version 4 states it in Features2; BadFeatures2 counts only when Features2 is zero.
    if (version >= 5)
        info.FileTypeInDirectory = true;
    else
        info.FileTypeInDirectory = (sb.Features2 != 0 ? sb.Features2 : sb.BadFeatures2) & XFS_FEATURE2_FTYPE;
    if (volumeName) *volumeName = sb.Name;
    return TXFSStatus::Ok;
}

bool DecodeXFSSuperblock(std::span<const uint8_t> buf, int64_t p, TXFSInfo& info, std::string* volumeName)
{
    return CheckXFSSuperblock(buf, p, info, volumeName) == TXFSStatus::Ok;
}

bool TXFS::IsPartition(std::span<const uint8_t> buf, int64_t p)
{
    TXFSInfo scratch;
    return DecodeXFSSuperblock(buf, p, scratch);
}

// A drive without stored state counts as not filled. SectorsPerBlock is not required, as it is 0
// when blocks are smaller than the drive's sectors.
bool TXFS::IsSystemFilled(const TDriveInfo& drive)
{
    const TXFSInfo* info = Volumes.Find(drive);
    return info && drive.BytesPerSector > 0 && info->TotalBlockCount > 0 && info->BlockSize && info->AGSize &&
           info->AGCount && info->InodeSize && info->InodesPerBlock && info->DirectoryBlockSize &&
           info->BlockRelativePart && info->InodeRelativePart;
}

bool TXFS::GetDriveInfo(PDriveInfo drive)
{
    if (!drive) return false;
    TXFSInfo& info = XFSInfoOf(*drive);
    std::vector<uint8_t> buf(kSuperblockBytes);
    if (drive->BytesPerSector <= 0) {
        drive->BytesPerSector = DriveSectorSize(*drive);
        drive->Details().DefaultBytesPerSector = drive->BytesPerSector;
    }
    const TBlockGeometry g = BlockGeometryOf(*drive, 1);
    if (!g.Valid()) return false;
    // A saved analysis may name any sector: one outside the volume reads nothing.
    int64_t superblockByte = 0;
    if (info.SuperBlockSector < 0 ||
        __builtin_mul_overflow(info.SuperBlockSector, int64_t(drive->BytesPerSector), &superblockByte) ||
        ReadVolumeBytes(drive, g, superblockByte, kSuperblockBytes, buf.data()) > 0)
        return false;
    TXFSInfo parsed;
    parsed.SuperBlockSector = info.SuperBlockSector;
    std::string name;
    const TXFSStatus status = CheckXFSSuperblock(buf, 0, parsed, &name);
    // Set only when sector 0 itself was read, and before the fallback, so the primary's status
    // survives later calls that start at the copy.
    if (info.SuperBlockSector == 0) info.PrimarySuperblock = status;
    if (status != TXFSStatus::Ok) {
        // A damaged primary: the copy the partition search found the volume by.
        const int64_t copy = info.SuperBlockSector == 0 ? XFSFoundSuperblockSector(*drive) : 0;
        int64_t copyByte = 0;
        if (copy <= 0 || __builtin_mul_overflow(copy, int64_t(drive->BytesPerSector), &copyByte) ||
            ReadVolumeBytes(drive, g, copyByte, kSuperblockBytes, buf.data()) > 0 ||
            !DecodeXFSSuperblock(buf, 0, parsed, &name))
            return false;
        parsed.SuperBlockSector = copy;
    }
    // The three superblock flags are taken fresh from this read, while damage gathered by other
    // steps is carried over from the stored state.
    const TXFSDamage fromSuperblock = parsed.Damage;
    parsed.Damage = info.Damage;
    parsed.Damage.AGBlocksLogWrong = fromSuperblock.AGBlocksLogWrong;
    parsed.Damage.UnknownIncompat = fromSuperblock.UnknownIncompat;
    parsed.Damage.FileTypeBitClear = fromSuperblock.FileTypeBitClear;
    parsed.PrimarySuperblock = info.PrimarySuperblock;
    // Moved out only after the last failure return, so a failed call does not lose them.
    parsed.LoggedRuns = std::move(info.LoggedRuns);
    parsed.LoggedTrees = std::move(info.LoggedTrees);
    // Sectors larger than the volume's own sector size are fine as long as blocks are whole sectors.
    parsed.Damage.SectorSizeMismatch = parsed.SectorSize != drive->BytesPerSector;
    // 4096-byte blocks on 512-byte sectors give 8; 1024-byte blocks on 4096-byte sectors give 0,
    // and the cluster default below then stays untouched.
    parsed.SectorsPerBlock = parsed.BlockSize >= drive->BytesPerSector ? parsed.BlockSize / drive->BytesPerSector : 0;
    info = parsed;
    if (drive->SectorsCount <= 0 && info.TotalBlockCount <= INT64_MAX / info.BlockSize) {
        drive->SectorsCount = info.TotalBlockCount * info.BlockSize / drive->BytesPerSector;
        drive->Details().DefaultSectorsCount = drive->SectorsCount;
    }
    if (info.SectorsPerBlock > 0) drive->Details().DefaultSectorsPerCluster = info.SectorsPerBlock;
    // What lies past the drive's end is lost to every walk that reaches it.
    const int64_t driveBytes = drive->SectorsCount <= INT64_MAX / drive->BytesPerSector
                                   ? drive->SectorsCount * drive->BytesPerSector
                                   : INT64_MAX;
    // Compared in whole blocks: 7990 sectors of 512 bytes hold 998 blocks of 4096, so a volume of
    // 1000 is cut short.
    info.Damage.CutShort = drive->SectorsCount > 0 && info.TotalBlockCount > driveBytes / info.BlockSize;
    // The free count is taken from the primary only, and only if it fits the volume; otherwise
    // aFreeSize keeps its value.
    if (info.SuperBlockSector == 0 && info.FreeBlockCount >= 0 && info.FreeBlockCount <= info.TotalBlockCount)
        drive->aFreeSize = info.FreeBlockCount * info.BlockSize;
    drive->VolumeName = name;
    return true;
}

// Block numbers have gaps where the AG size is no power of two. With 1000 blocks per group and 10
// relative bits, block 2053 is group 2, block 5, so 2005; block 1010 falls in a gap and gives -1.
int64_t XFSLinearBlock(const TXFSInfo& info, int64_t block)
{
    if (block < 0 || info.BlockRelativePart <= 0 || info.BlockRelativePart > 31) return -1;
    const int64_t group = block >> info.BlockRelativePart;
    const int64_t inGroup = block & ((int64_t(1) << info.BlockRelativePart) - 1);
    if (group >= info.AGCount || inGroup >= info.AGSize) return -1;
    const int64_t linear = group * info.AGSize + inGroup;
    return linear < info.TotalBlockCount ? linear : -1;
}

// Returns a byte offset in the volume, or -1. With the same groups, 4096-byte blocks and 512-byte
// inodes there are 13 relative bits: inode 16412 is group 2, relative 28, so block 3, slot 4, at
// 2003 * 4096 + 4 * 512 = 8206336.
int64_t XFSInodePosition(const TXFSInfo& info, int64_t inode)
{
    if (inode <= 0 || info.InodeRelativePart <= 0 || info.InodeRelativePart > 62 || info.InodesPerBlock <= 0) return -1;
    const int64_t group = inode >> info.InodeRelativePart;
    const int64_t relative = inode & ((int64_t(1) << info.InodeRelativePart) - 1);
    if (group >= info.AGCount) return -1;
    const int64_t inGroup = relative / info.InodesPerBlock;
    if (inGroup >= info.AGSize) return -1;
    const int64_t linear = group * info.AGSize + inGroup;
    if (linear >= info.TotalBlockCount) return -1;
    return linear * info.BlockSize + (relative % info.InodesPerBlock) * info.InodeSize;
}
