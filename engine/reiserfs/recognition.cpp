// ReiserFS superblock: recognition, bounds, and the drive's layout.
#include <algorithm>
#include <bit>
#include <cctype>
#include <climits>

#include "engine/e_uGeneral.h"
#include "engine/sectors/e_uReadSectors.h"
#include "engine/reiserfs/e_uReiserFS.h"
#include "foundation/uFunctions.h"

// Turns the raw bytes of a superblock into a volume's layout record and copies size, cluster, free
// space and name from it to the drive. The yes/no test, the drive loading and the partition search
// share one decoder, so they accept the same superblocks. Records live in the shared
// ReiserFS.Volumes, looked up by drive. A superblock position stored there beforehand decides
// where GetDriveInfo reads.
TReiserFS ReiserFS;

TReiserFSInfo& ReiserFSInfoOf(const TDriveInfo& drive) { return ReiserFS.Volumes.For(drive); }

namespace {
constexpr int64_t kMaxTreeHeight = 32;
}  // namespace

bool DecodeReiserFSSuperblock(std::span<const uint8_t> buf, int64_t p, TReiserFSInfo& info, std::string* volumeName)
{
    // Most sectors fail at the magic's first test.
    if (!TReiserFSSuperblock::MagicMayHold(buf, p)) return false;
    TReiserFSSuperblock sb;
    if (!DecodeReiserFSSuperblockFields(buf, p, sb) || !sb.MagicValid()) return false;
    TReiserFSInfo parsed;
    parsed.TotalBlockCount = sb.BlockCount;
    parsed.FreeBlockCount = sb.FreeBlocks;
    parsed.RootBlock = sb.RootBlock;
    parsed.JournalBlock = sb.Journal.FirstBlock;
    parsed.JournalSize = sb.Journal.Size;
    parsed.BlockSize = sb.BlockSize;
    parsed.TreeHeight = sb.TreeHeight;
    parsed.BitmapNumber = sb.BitmapNumber;
    parsed.Version = sb.Version;
    if (!ReiserFSBlockSizeValid(parsed.BlockSize)) return false;
    if (parsed.TotalBlockCount <= 0 || parsed.TreeHeight <= 0 || parsed.TreeHeight > kMaxTreeHeight ||
        parsed.BitmapNumber <= 0 || parsed.Version <= 0)
        return false;
    // Block 0 cannot be the root, and block numbers end at TotalBlockCount - 1.
    if (parsed.RootBlock <= 0 || parsed.RootBlock >= parsed.TotalBlockCount) return false;
    // A journal on another device, or one past the volume's end, is not read.
    if (sb.Journal.Device != 0 || parsed.JournalBlock + parsed.JournalSize > parsed.TotalBlockCount)
        parsed.JournalBlock = parsed.JournalSize = 0;
    // These two describe the caller's reading, not the disk, so they survive the overwrite. The
    // record is replaced only here, after the last check: a rejected superblock leaves it
    // untouched.
    parsed.SuperBlockSector = info.SuperBlockSector;
    parsed.Damage = info.Damage;
    info = parsed;
    if (volumeName) {
        std::string name = DecodeBufferText(teUTF8, std::span<const uint8_t>(sb.Label, REISERFS_LABEL_SIZE), 0,
                                            REISERFS_LABEL_SIZE);
        // The label field has a fixed size; the name ends at its first zero byte, or fills the
        // field when there is none.
        if (name.find('\0') != std::string::npos) name.resize(name.find('\0'));
        *volumeName = name;
    }
    return true;
}

bool TReiserFS::IsPartition(std::span<const uint8_t> buf, int64_t p)
{
    TReiserFSInfo scratch;
    return DecodeReiserFSSuperblock(buf, p, scratch);
}

bool TReiserFS::IsSystemFilled(const TDriveInfo& drive)
{
    const TReiserFSInfo* info = Volumes.Find(drive);
    // Zero in any of these means not loaded. Volumes built from loose leaves set height, bitmap
    // count and version by hand to pass this test.
    return info && drive.BytesPerSector > 0 && info->TotalBlockCount && info->BlockSize && info->TreeHeight &&
           info->BitmapNumber && info->Version;
}

bool TReiserFS::GetDriveInfo(PDriveInfo drive)
{
    if (!drive) return false;
    TReiserFSInfo& info = ReiserFSInfoOf(*drive);
    if (drive->BytesPerSector <= 0) {
        drive->BytesPerSector = DriveSectorSize(*drive);
        drive->Details().DefaultBytesPerSector = drive->BytesPerSector;
    }
    const TBlockGeometry g = BlockGeometryOf(*drive, 1);
    if (!g.Valid()) return false;
    // A positive sector, relative to the volume's start, may point to a journal copy picked by
    // ReiserFSPartRecProbe; otherwise the usual place is read.
    const int64_t at = info.SuperBlockSector > 0 ? info.SuperBlockSector * drive->BytesPerSector
                                                 : kReiserFSSuperblockOffset;
    std::vector<uint8_t> buf(REISERFS_SUPERBLOCK_SIZE);
    if (ReadVolumeBytes(drive, g, at, REISERFS_SUPERBLOCK_SIZE, buf.data()) > 0) return false;
    TReiserFSInfo parsed = info;
    std::string name;
    if (!DecodeReiserFSSuperblock(buf, 0, parsed, &name)) return false;
    parsed.SuperBlockSector = at / drive->BytesPerSector;
    // 4096-byte blocks on 512-byte sectors give 8; blocks smaller than a sector give 0, and the
    // cluster default below then stays as it was.
    parsed.SectorsPerBlock = parsed.BlockSize >= drive->BytesPerSector ? parsed.BlockSize / drive->BytesPerSector : 0;
    info = parsed;
    if (drive->SectorsCount <= 0) {
        drive->SectorsCount = info.TotalBlockCount * info.BlockSize / drive->BytesPerSector;
        drive->Details().DefaultSectorsCount = drive->SectorsCount;
    }
    if (info.SectorsPerBlock > 0) drive->Details().DefaultSectorsPerCluster = info.SectorsPerBlock;
    // The decoder does not check the free count, so one above the total leaves the drive's free
    // size alone.
    if (info.FreeBlockCount >= 0 && info.FreeBlockCount <= info.TotalBlockCount)
        drive->aFreeSize = info.FreeBlockCount * info.BlockSize;
    drive->VolumeName = name;
    return true;
}
