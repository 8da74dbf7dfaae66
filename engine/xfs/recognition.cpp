// XFS superblock: recognition, geometry checks, and the drive's layout.
#include <bit>
#include <climits>

#include "engine/e_uDrives.h"
#include "engine/e_uGeneral.h"
#include "engine/e_uReadSectors.h"
#include "foundation/uFunctions.h"
#include "engine/xfs/e_uXFS.h"

TXFS XFS;

TXFSInfo& XFSInfoOf(const TDriveInfo& drive) { return XFS.Volumes.For(drive); }

namespace {
constexpr int64_t kSuperblockBytes = 512;

bool PowerOfTwoIn(int64_t v, int64_t low, int64_t high) { return v >= low && v <= high && std::has_single_bit(uint64_t(v)); }
}  // namespace

bool DecodeXFSSuperblock(std::span<const uint8_t> buf, int64_t p, TXFSInfo& info, std::string* volumeName)
{
    if (p < 0 || p + 224 > static_cast<int64_t>(buf.size())) return false;
    auto be = [&](int64_t at, int64_t n) { return ReadBufferValue(buf, boBigEndian, at, n); };
    if (be(p, 4) != 0x58465342) return false;  // "XFSB"
    const int64_t blockSize = be(p + 4, 4), sectorSize = be(p + 102, 2), inodeSize = be(p + 104, 2);
    const int64_t perBlock = be(p + 106, 2), agBlocks = be(p + 84, 4), agCount = be(p + 88, 4);
    const int64_t blocks = be(p + 8, 8), agBlockLog = be(p + 124, 1), inopbLog = be(p + 123, 1);
    const int64_t dirLog = be(p + 192, 1);
    const int32_t version = static_cast<int32_t>(be(p + 100, 2) & 0xF);
    if (!PowerOfTwoIn(blockSize, 512, 65536) || !PowerOfTwoIn(sectorSize, 512, 32768) ||
        !PowerOfTwoIn(inodeSize, 256, 2048) || inodeSize > blockSize || perBlock != blockSize / inodeSize)
        return false;
    if (version < 4 || version > 5 || agCount <= 0 || agBlocks < 5 || agBlockLog > 31 ||
        (int64_t(1) << agBlockLog) < agBlocks || inopbLog > 16 || (int64_t(1) << inopbLog) != perBlock ||
        dirLog > 16 || (blockSize << dirLog) > 65536)
        return false;
    // The volume's bytes must be countable in 64 bits.
    if (blocks <= 0 || blocks > agCount * agBlocks || blocks > INT64_MAX / blockSize) return false;
    info.BlockSize = blockSize;
    info.SectorSize = static_cast<int32_t>(sectorSize);
    info.TotalBlockCount = blocks;
    info.AGSize = agBlocks;
    info.AGCount = agCount;
    info.RootInode = be(p + 56, 8);
    info.Version = version;
    info.InodeSize = inodeSize;
    info.InodesPerBlock = perBlock;
    info.BlockRelativePart = static_cast<int32_t>(agBlockLog);
    info.InodeRelativePart = static_cast<int32_t>(agBlockLog + inopbLog);
    info.DirectoryBlockSize = blockSize << dirLog;
    info.FreeBlockCount = be(p + 144, 8);
    info.JournalBlock = be(p + 48, 8);
    info.JournalSize = be(p + 96, 4);
    if (version >= 5) {
        info.FileTypeInDirectory = be(p + 216, 4) & 0x1;
    } else {
        const int64_t features2 = be(p + 200, 4);
        info.FileTypeInDirectory = (features2 != 0 ? features2 : be(p + 204, 4)) & 0x200;
    }
    if (volumeName) *volumeName = DecodeBufferText(teUTF8, buf, p + 108, 12);
    return true;
}

bool TXFS::IsPartition(std::span<const uint8_t> buf, int64_t p)
{
    try {
        TXFSInfo scratch;
        return DecodeXFSSuperblock(buf, p, scratch);
    } catch (...) {
        return false;
    }
}

bool TXFS::IsSystemFilled(const TDriveInfo& drive)
{
    const TXFSInfo* info = Volumes.Find(drive);
    return info && drive.BytesPerSector > 0 && info->TotalBlockCount > 0 && info->BlockSize && info->AGSize &&
           info->AGCount && info->InodeSize && info->InodesPerBlock && info->DirectoryBlockSize &&
           info->BlockRelativePart && info->InodeRelativePart;
}

bool TXFS::GetDriveInfo(PDriveInfo drive)
{
    try {
        if (!drive) return false;
        TXFSInfo& info = XFSInfoOf(*drive);
        std::vector<uint8_t> buf(kSuperblockBytes);
        if (drive->BytesPerSector <= 0) {
            drive->BytesPerSector = DriveSectorSize(*drive);
            drive->Details().DefaultBytesPerSector = drive->BytesPerSector;
        }
        const TBlockGeometry g = BlockGeometryOf(*drive, 1);
        if (!g.Valid()) return false;
        if (ReadVolumeBytes(drive, g, info.SuperBlockSector * drive->BytesPerSector, kSuperblockBytes, buf.data()) > 0)
            return false;
        TXFSInfo parsed;
        parsed.SuperBlockSector = info.SuperBlockSector;
        std::string name;
        if (!DecodeXFSSuperblock(buf, 0, parsed, &name)) {
            // A damaged primary: the copy the partition search found the volume by.
            const int64_t copy = info.SuperBlockSector == 0 ? XFSFoundSuperblockSector(*drive) : 0;
            if (copy <= 0 ||
                ReadVolumeBytes(drive, g, copy * drive->BytesPerSector, kSuperblockBytes, buf.data()) > 0 ||
                !DecodeXFSSuperblock(buf, 0, parsed, &name))
                return false;
            parsed.SuperBlockSector = copy;
        }
        parsed.Damage = info.Damage;
        parsed.LoggedFiles = std::move(info.LoggedFiles);
        // Sectors larger than the volume's own sector size are fine as long as blocks are whole sectors.
        parsed.Damage.SectorSizeMismatch = parsed.SectorSize != drive->BytesPerSector;
        parsed.SectorsPerBlock = parsed.BlockSize >= drive->BytesPerSector ? parsed.BlockSize / drive->BytesPerSector : 0;
        info = parsed;
        if (drive->SectorsCount <= 0 && info.TotalBlockCount <= INT64_MAX / info.BlockSize) {
            drive->SectorsCount = info.TotalBlockCount * info.BlockSize / drive->BytesPerSector;
            drive->Details().DefaultSectorsCount = drive->SectorsCount;
        }
        if (info.SectorsPerBlock > 0) drive->Details().DefaultSectorsPerCluster = info.SectorsPerBlock;
        if (info.SuperBlockSector == 0 && info.FreeBlockCount >= 0 && info.FreeBlockCount <= info.TotalBlockCount)
            drive->aFreeSize = info.FreeBlockCount * info.BlockSize;
        drive->VolumeName = name;
        return true;
    } catch (...) {
        return false;
    }
}

int64_t XFSLinearBlock(const TXFSInfo& info, int64_t block)
{
    if (block < 0 || info.BlockRelativePart <= 0 || info.BlockRelativePart > 31) return -1;
    const int64_t group = block >> info.BlockRelativePart;
    const int64_t inGroup = block & ((int64_t(1) << info.BlockRelativePart) - 1);
    if (group >= info.AGCount || inGroup >= info.AGSize) return -1;
    const int64_t linear = group * info.AGSize + inGroup;
    return linear < info.TotalBlockCount ? linear : -1;
}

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
