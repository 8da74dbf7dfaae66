// ReiserFS superblock: recognition, bounds, and the drive's layout.
#include <algorithm>
#include <bit>
#include <cctype>
#include <climits>

#include "engine/e_uGeneral.h"
#include "engine/e_uReadSectors.h"
#include "engine/reiserfs/e_uReiserFS.h"
#include "foundation/uFunctions.h"

TReiserFS ReiserFS;

TReiserFSInfo& ReiserFSInfoOf(const TDriveInfo& drive) { return ReiserFS.Volumes.For(drive); }

namespace {
constexpr int64_t kSuperblockBytes = 204;
constexpr int64_t kMaxTreeHeight = 32;
}  // namespace

bool DecodeReiserFSSuperblock(std::span<const uint8_t> buf, int64_t p, TReiserFSInfo& info, std::string* volumeName)
{
    if (p < 0 || p + kSuperblockBytes > static_cast<int64_t>(buf.size())) return false;
    auto le = [&](int64_t at, int64_t n) { return ReadBufferValue(buf, boLittleEndian, p + at, n); };
    // Most sectors fail here: the magic holds an 'R' or 'r'.
    if (std::none_of(buf.begin() + p + 52, buf.begin() + p + 64, [](uint8_t c) { return c == 'R' || c == 'r'; }))
        return false;
    std::string magic(buf.begin() + p + 52, buf.begin() + p + 64);
    std::transform(magic.begin(), magic.end(), magic.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    if (magic.find("REISER") == std::string::npos) return false;
    TReiserFSInfo parsed;
    parsed.TotalBlockCount = le(0, 4);
    parsed.FreeBlockCount = le(4, 4);
    parsed.RootBlock = le(8, 4);
    parsed.JournalBlock = le(12, 4);
    parsed.JournalSize = le(20, 4);
    parsed.BlockSize = le(44, 2);
    parsed.TreeHeight = le(68, 2);
    parsed.BitmapNumber = le(70, 2);
    parsed.Version = le(72, 2);
    const int64_t bs = parsed.BlockSize;
    if (bs < 512 || bs > 65536 || !std::has_single_bit(uint64_t(bs))) return false;
    if (parsed.TotalBlockCount <= 0 || parsed.TreeHeight <= 0 || parsed.TreeHeight > kMaxTreeHeight ||
        parsed.BitmapNumber <= 0 || parsed.Version <= 0)
        return false;
    if (parsed.RootBlock <= 0 || parsed.RootBlock >= parsed.TotalBlockCount) return false;
    // A journal on another device, or one past the volume's end, is not read.
    if (le(16, 4) != 0 || parsed.JournalBlock + parsed.JournalSize > parsed.TotalBlockCount)
        parsed.JournalBlock = parsed.JournalSize = 0;
    parsed.SuperBlockSector = info.SuperBlockSector;
    parsed.Damage = info.Damage;
    info = parsed;
    if (volumeName) {
        std::string name = DecodeBufferText(teUTF8, buf, p + 100, 16);
        if (name.find('\0') != std::string::npos) name.resize(name.find('\0'));
        *volumeName = name;
    }
    return true;
}

bool TReiserFS::IsPartition(std::span<const uint8_t> buf, int64_t p)
{
    try {
        TReiserFSInfo scratch;
        return DecodeReiserFSSuperblock(buf, p, scratch);
    } catch (...) {
        return false;
    }
}

bool TReiserFS::IsSystemFilled(const TDriveInfo& drive)
{
    const TReiserFSInfo* info = Volumes.Find(drive);
    return info && drive.BytesPerSector > 0 && info->TotalBlockCount && info->BlockSize && info->TreeHeight &&
           info->BitmapNumber && info->Version;
}

bool TReiserFS::GetDriveInfo(PDriveInfo drive)
{
    try {
        if (!drive) return false;
        TReiserFSInfo& info = ReiserFSInfoOf(*drive);
        if (drive->BytesPerSector <= 0) {
            drive->BytesPerSector = DriveSectorSize(*drive);
            drive->Details().DefaultBytesPerSector = drive->BytesPerSector;
        }
        const TBlockGeometry g = BlockGeometryOf(*drive, 1);
        if (!g.Valid()) return false;
        const int64_t at = info.SuperBlockSector > 0 ? info.SuperBlockSector * drive->BytesPerSector
                                                     : kReiserFSSuperblockOffset;
        std::vector<uint8_t> buf(kSuperblockBytes);
        if (ReadVolumeBytes(drive, g, at, kSuperblockBytes, buf.data()) > 0) return false;
        TReiserFSInfo parsed = info;
        std::string name;
        if (!DecodeReiserFSSuperblock(buf, 0, parsed, &name)) return false;
        parsed.SuperBlockSector = at / drive->BytesPerSector;
        parsed.SectorsPerBlock = parsed.BlockSize >= drive->BytesPerSector ? parsed.BlockSize / drive->BytesPerSector : 0;
        info = parsed;
        if (drive->SectorsCount <= 0) {
            drive->SectorsCount = info.TotalBlockCount * info.BlockSize / drive->BytesPerSector;
            drive->Details().DefaultSectorsCount = drive->SectorsCount;
        }
        if (info.SectorsPerBlock > 0) drive->Details().DefaultSectorsPerCluster = info.SectorsPerBlock;
        if (info.FreeBlockCount >= 0 && info.FreeBlockCount <= info.TotalBlockCount)
            drive->aFreeSize = info.FreeBlockCount * info.BlockSize;
        drive->VolumeName = name;
        return true;
    } catch (...) {
        return false;
    }
}
