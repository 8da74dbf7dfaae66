// The ReFS volume: header (main or copy), geometry, pages and their check,
// superblock and checkpoint.
#include <algorithm>

#include "engine/e_uAnalyse.h"
#include "engine/e_uGeneral.h"
#include "engine/e_uReadSectors.h"
#include "engine/refs/e_uReFS.h"

TReFS ReFS;

TReFSInfo& ReFSInfoOf(const TDriveInfo& drive) { return ReFS.Volumes.For(drive); }

namespace {

constexpr uint32_t kSigSuperblock = 0x42505553;  // "SUPB"
constexpr uint32_t kSigCheckpoint = 0x504B4843;  // "CHKP"

bool V1(const TReFSInfo& info) { return info.FSMajorVersion <= 1; }

int64_t Le(std::span<const uint8_t> buf, int64_t at, int64_t n) { return ReadBufferValue(buf, boLittleEndian, at, n); }

}  // namespace

int64_t TReFS::PageSize(const TDriveInfo& drive)
{
    const TReFSInfo& info = ReFSInfoOf(drive);
    const int64_t cluster = int64_t(info.SectorsPerCluster) * drive.BytesPerSector;
    if (V1(info) || cluster < 16384) return 16384;
    return std::min<int64_t>(cluster, 65536);
}

int64_t TReFS::PageHeaderSize(const TDriveInfo& drive) { return V1(ReFSInfoOf(drive)) ? 48 : 80; }

int64_t TReFS::MaxPages(const TDriveInfo& drive)
{
    // No tree has more pages than the volume; the cap keeps a damaged size sane.
    const TReFSInfo& info = ReFSInfoOf(drive);
    const int64_t sectorsPerPage = std::max<int64_t>(PageSize(drive) / std::max<int64_t>(drive.BytesPerSector, 512), 1);
    return std::clamp<int64_t>(std::max(info.VolumeSectors, drive.SectorsCount) / sectorsPerPage, 16, int64_t(1) << 22);
}

int64_t TReFS::BlockToSector(const TDriveInfo& drive, bool absolute, int64_t block)
{
    const TReFSInfo& info = ReFSInfoOf(drive);
    const int64_t spc = info.SectorsPerCluster;
    if (spc <= 0 || block < 0) return -1;
    if (!absolute && !V1(info)) block = TranslateBlock(drive, block);
    if (block < 0 || block > INT64_MAX / spc / 2) return -1;
    return block * spc;
}

bool TReFS::ReadPage(PDriveInfo drive, bool absolute, int64_t block, std::vector<uint8_t>& buf)
{
    const int64_t size = PageSize(*drive), bps = drive->BytesPerSector;
    buf.assign(static_cast<size_t>(size), 0);
    const int64_t sector = BlockToSector(*drive, absolute, block);
    if (sector < 0 || bps <= 0 || sector > INT64_MAX / 2 - drive->FirstSector) return false;
    return ReadSectors(drive, drive->FirstSector + sector, size / bps, buf.data()) > 0;
}

bool TReFS::CheckPage(const TDriveInfo& drive, std::span<const uint8_t> buf, uint32_t signature, int64_t& addr,
                      int64_t& objId)
{
    if (buf.size() < 80) return false;
    if (!V1(ReFSInfoOf(drive))) {
        if (Le(buf, 0, 4) != signature || Le(buf, 8, 4) != 0) return false;
        addr = ReadBufferValueSigned(buf, 32, 8);
        objId = ReadBufferValueSigned(buf, 72, 8);
        return true;
    }
    if (PartRecAnalyseInfo.FullAnalyse && (Le(buf, 16, 8) != 0 || Le(buf, 40, 8) != 0 || Le(buf, 32, 8) != 1))
        return false;
    addr = ReadBufferValueSigned(buf, 0, 8);
    objId = ReadBufferValueSigned(buf, 24, 8);
    return addr > 0;
}

int64_t TReFS::TranslateBlock(const TDriveInfo& drive, int64_t block)
{
    const TReFSContainerTable& table = ReFSInfoOf(drive).ContainerTable;
    if (table.BandSize <= 0 || table.Values.empty() || block < 0) return block;
    const int64_t key = block / table.BandSize / 2;
    const auto it = std::lower_bound(table.Values.begin(), table.Values.end(), key,
                                     [](const TReFSContainerValue& v, int64_t k) { return v.BandID < k; });
    if (it == table.Values.end() || it->BandID != key) return block;
    const int64_t offset = block % table.BandSize;
    if (it->Offset < 0 || it->Offset > INT64_MAX / 4 - offset) return block;
    return offset + it->Offset;
}

int64_t TReFS::ContiguousClusters(const TDriveInfo& drive, int64_t block, int64_t most)
{
    const TReFSInfo& info = ReFSInfoOf(drive);
    const TReFSContainerTable& table = info.ContainerTable;
    if (V1(info) || table.BandSize <= 0 || table.Values.empty() || block < 0) return most;
    return std::min(most, table.BandSize - block % table.BandSize);
}

// --- Header ------------------------------------------------------------------------

bool TReFS::ParseHeader(PDriveInfo drive, std::span<const uint8_t> buf, int64_t at)
{
    // Everything is checked into locals first: a bad header leaves the drive as it was.
    TReFSHeader h;
    if (!DecodeReFSHeader(buf, at, h)) return false;
    if (drive->BytesPerSector > 0 && drive->BytesPerSector != h.BytesPerSector) return false;
    TReFSInfo& info = ReFSInfoOf(*drive);
    if (drive->BytesPerSector <= 0) {
        drive->BytesPerSector = static_cast<int32_t>(h.BytesPerSector);
        drive->Details().DefaultBytesPerSector = h.BytesPerSector;
    }
    if (drive->SectorsCount <= 0) {
        drive->SectorsCount = h.SectorsCount;
        drive->Details().DefaultSectorsCount = h.SectorsCount;
    }
    if (info.SectorsPerCluster <= 0) {
        info.SectorsPerCluster = static_cast<int32_t>(h.SectorsPerCluster);
        drive->Details().DefaultSectorsPerCluster = h.SectorsPerCluster;
    }
    info.FSMajorVersion = h.MajorVersion;
    info.FSMinorVersion = h.MinorVersion;
    info.VolumeSectors = h.SectorsCount;
    return true;
}

bool TReFS::GetDriveInfo(PDriveInfo drive, std::span<const uint8_t> buf, int64_t at)
{
    if (!drive || !ParseHeader(drive, buf, at)) return false;
    TReFSInfo& info = ReFSInfoOf(*drive);
    std::fill(std::begin(info.Pointers), std::end(info.Pointers), 0);
    info.ContainerTable = TReFSContainerTable();
    info.ObjectIDTable.clear();
    info.Damage.NoCheckpoint = false;
    try {
        if (!FindSuperblock(drive)) {
            info.Damage.NoCheckpoint = true;
            return true;
        }
        if (V1(info)) {
            ReadAllocatorFreeSize(drive);
        } else if (!LoadContainerTable(drive, info.Pointers[rpContainer]) &&
                   !LoadContainerTable(drive, info.Pointers[rpContainerCopy])) {
            return true;
        }
        LoadObjectIDTable(drive);
        LoadVolumeName(drive);
    } catch (...) {
    }
    return true;
}

bool TReFS::GetDriveInfo(PDriveInfo drive)
{
    try {
        if (!drive) return false;
        const int64_t bps = std::max<int64_t>(DriveSectorSize(*drive), 512);
        std::vector<uint8_t> buf(static_cast<size_t>(bps));
        TReFSInfo& info = ReFSInfoOf(*drive);
        if (!info.IsVolumeHeaderCopy && ReadSectors(drive, drive->FirstSector, 1, buf.data()) >= 64 &&
            GetDriveInfo(drive, buf, 0)) {
            info.Damage.HeaderFromCopy = false;
            return true;
        }
        // The copy: the volume's last sector, never past it.
        if (drive->SectorsCount <= 0) return false;
        std::fill(buf.begin(), buf.end(), 0);
        if (ReadSectors(drive, drive->FirstSector + drive->SectorsCount - 1, 1, buf.data()) < 64) return false;
        const bool wasCopy = info.IsVolumeHeaderCopy;
        info.IsVolumeHeaderCopy = true;
        if (GetDriveInfo(drive, buf, 0)) {
            info.Damage.HeaderFromCopy = true;
            return true;
        }
        info.IsVolumeHeaderCopy = false;
        if (wasCopy) return GetDriveInfo(drive);  // the main header again
    } catch (...) {
    }
    return false;
}

void TReFS::GetFirstSector(PDriveInfo parent, PDriveInfo drive, int64_t sector)
{
    if (!parent || !drive || drive->SectorsCount <= 0 || sector < drive->SectorsCount - 1) return;
    const int64_t start = sector - drive->SectorsCount + 1;
    std::vector<uint8_t> buf(static_cast<size_t>(std::max<int64_t>(DriveSectorSize(*parent), 512)));
    TReFSHeader h;
    if (ReadSectors(parent, start, 1, buf.data()) >= 64 && DecodeReFSHeader(buf, 0, h) &&
        h.SectorsCount == drive->SectorsCount)
        drive->FirstSector = start;
}

// --- Superblock and checkpoint --------------------------------------------------------

bool TReFS::ReadSuperblock(PDriveInfo drive, int64_t block, int64_t refs[2])
{
    std::vector<uint8_t> page;
    if (block <= 0 || !ReadPage(drive, true, block, page)) return false;
    int64_t addr = 0, objId = 0;
    if (!CheckPage(*drive, page, kSigSuperblock, addr, objId)) return false;
    const int64_t at = Le(page, PageHeaderSize(*drive) + 32, 4);
    if (at <= 0 || at > static_cast<int64_t>(page.size()) - 17) return false;
    refs[0] = ReadBufferValueSigned(page, at, 8);
    refs[1] = ReadBufferValueSigned(page, at + 8, 8);
    return true;
}

bool TReFS::ReadCheckpoint(PDriveInfo drive, int64_t block)
{
    std::vector<uint8_t> page;
    if (block <= 0 || !ReadPage(drive, true, block, page)) return false;
    int64_t addr = 0, objId = 0;
    if (!CheckPage(*drive, page, kSigCheckpoint, addr, objId)) return false;
    const int64_t h = PageHeaderSize(*drive);
    const bool v1 = V1(ReFSInfoOf(*drive));
    const int64_t count = Le(page, h + (v1 ? 40 : 64), 4);
    if (count == 0) return false;
    TReFSInfo& info = ReFSInfoOf(*drive);
    bool any = false;
    for (int64_t i = 0; i < std::min<int64_t>(count, REFS_POINTERS); ++i) {
        const int64_t at = Le(page, h + (v1 ? 44 : 68) + 4 * i, 4);
        if (at <= 0 || at > static_cast<int64_t>(page.size()) - 9) continue;
        info.Pointers[i] = ReadBufferValueSigned(page, at, 8);
        any = any || info.Pointers[i] > 0;
    }
    return any;
}

bool TReFS::FindSuperblock(PDriveInfo drive)
{
    TReFSInfo& info = ReFSInfoOf(*drive);
    const int64_t clusters = info.VolumeSectors / std::max(info.SectorsPerCluster, 1);
    int64_t refs[2] = {0, 0};
    bool found = false;
    for (const int64_t block : {REFS_SUPERBLOCK_BLOCK, clusters - 3, clusters - 2}) {
        if (ReadSuperblock(drive, block, refs)) {
            found = true;
            break;
        }
    }
    if (!found) return false;
    info.Checkpoints[0] = refs[0];
    info.Checkpoints[1] = refs[1];
    return ReadCheckpoint(drive, refs[0]) || ReadCheckpoint(drive, refs[1]);
}
