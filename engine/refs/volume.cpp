// The ReFS volume: header (main or copy), geometry, pages and their check,
// superblock and checkpoint.
#include <algorithm>

#include "engine/analysis/e_uAnalyse.h"
#include "engine/e_uGeneral.h"
#include "engine/sectors/e_uReadSectors.h"
#include "engine/refs/e_uReFS.h"

// Opening a volume runs in a fixed order: the header gives geometry and version, a superblock
// gives two checkpoint blocks, a checkpoint gives the table pointers, and these lead to the
// container table, object IDs and volume name. The stages share the drive's TReFSInfo record, so
// page sizes and sector addresses are meaningful only once a header has been parsed. Above major
// version 1, block numbers not marked absolute pass through the container table. Superblocks and
// checkpoints are read by absolute number, because that table is reached through them.
TReFS ReFS;

TReFSInfo& ReFSInfoOf(const TDriveInfo& drive) { return ReFS.Volumes.For(drive); }

// ReadCheckpoint copies pointers from the decoded record to the volume's record with one shared
// index, so the two arrays must be equally long.
static_assert(REFS_POINTERS == REFS_CHECKPOINT_POINTERS);

namespace {

bool V1(const TReFSInfo& info) { return info.FSMajorVersion <= 1; }

}  // namespace

int64_t TReFS::PageSize(const TDriveInfo& drive)
{
    const TReFSInfo& info = ReFSInfoOf(drive);
    const int64_t cluster = int64_t(info.SectorsPerCluster) * drive.BytesPerSector;
    // Above version 1 the page grows with the cluster up to 65536 bytes: 128 sectors of 512 bytes
    // give a 65536-byte page, and larger clusters still give 65536.
    if (V1(info) || cluster < REFS_PAGE_BYTES) return REFS_PAGE_BYTES;
    return std::min<int64_t>(cluster, 65536);
}

int64_t TReFS::PageHeaderSize(const TDriveInfo& drive)
{
    return V1(ReFSInfoOf(drive)) ? REFS_PAGE_HEADER_V1 : REFS_PAGE_HEADER_V3;
}

int64_t TReFS::MaxPages(const TDriveInfo& drive)
{
    // No tree has more pages than the volume; the cap keeps a damaged size sane.
    const TReFSInfo& info = ReFSInfoOf(drive);
    // Both divisors are kept at 1 or more, so the count can be taken before the geometry is known.
    // With 16384-byte pages and 512-byte sectors a page is 32 sectors, and 2097152 sectors give
    // 65536 pages.
    const int64_t sectorsPerPage = std::max<int64_t>(PageSize(drive) / std::max<int64_t>(drive.BytesPerSector, 512), 1);
    return std::clamp<int64_t>(std::max(info.VolumeSectors, drive.SectorsCount) / sectorsPerPage, 16, int64_t(1) << 22);
}

int64_t TReFS::BlockToSector(const TDriveInfo& drive, bool absolute, int64_t block)
{
    const TReFSInfo& info = ReFSInfoOf(drive);
    const int64_t spc = info.SectorsPerCluster;
    if (spc <= 0 || block < 0) return -1;
    if (!absolute && !V1(info)) block = TranslateBlock(drive, block);
    // Checked after translation, since the container table can yield a different number. The bound
    // keeps the product within half the int64 range, which leaves ReadPage room to add the
    // volume's first sector.
    if (block < 0 || block > INT64_MAX / spc / 2) return -1;
    return block * spc;
}

bool TReFS::ReadPage(PDriveInfo drive, bool absolute, int64_t block, std::vector<uint8_t>& buf)
{
    const int64_t size = PageSize(*drive), bps = drive->BytesPerSector;
    // Sized and zeroed before anything can fail, so a reused buffer never keeps bytes of an
    // earlier page.
    buf.assign(static_cast<size_t>(size), 0);
    const int64_t sector = BlockToSector(*drive, absolute, block);
    if (sector < 0 || bps <= 0 || sector > INT64_MAX / 2 - drive->FirstSector) return false;
    return ReadSectors(drive, drive->FirstSector + sector, size / bps, buf.data()) > 0;
}

bool TReFS::CheckPage(const TDriveInfo& drive, std::span<const uint8_t> buf, uint32_t signature, int64_t& addr,
                      int64_t& objId)
{
    // The larger header size is required for both versions. addr and objId are written only when
    // the page passes.
    if (buf.size() < size_t(REFS_PAGE_HEADER_V3)) return false;
    TReFSPageHeader h;
    // Version 1 pages carry no signature; a full scan checks their fixed words instead.
    const TReFSPageStatus status = V1(ReFSInfoOf(drive))
                                       ? DecodeReFSPageHeaderV1(buf, 0, PartRecAnalyseInfo.FullAnalyse, h)
                                       : DecodeReFSPageHeaderV3(buf, 0, signature, h);
    if (status != TReFSPageStatus::Ok) return false;
    addr = h.Address;
    objId = h.Object;
    return true;
}

int64_t TReFS::TranslateBlock(const TDriveInfo& drive, int64_t block)
{
    const TReFSContainerTable& table = ReFSInfoOf(drive).ContainerTable;
    // With no table loaded the block is returned unchanged, as it is below when its band is not
    // listed.
    if (table.BandSize <= 0 || table.Values.empty() || block < 0) return block;
    // The key is the block's band number halved, while the offset is taken within a single band.
    // With BandSize 16384, block 100000 lies in band 6, so the key is 3 and the offset 1696; an
    // entry with BandID 3 and Offset 50000 gives block 51696.
    const int64_t key = block / table.BandSize / 2;
    // The binary search relies on Values being sorted by BandID; in an unsorted table, bands that
    // are present could be missed.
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
    // Adjacent blocks can map to distant places once a band ends, so a run is cut there. With
    // BandSize 16384, block 16380 and most 10, the result is 4.
    return std::min(most, table.BandSize - block % table.BandSize);
}

// --- Header ------------------------------------------------------------------------

bool TReFS::ParseHeader(PDriveInfo drive, std::span<const uint8_t> buf, int64_t at)
{
    // Everything is checked into locals first: a bad header leaves the drive as it was.
    TReFSHeader h;
    if (!DecodeReFSHeader(buf, at, h)) return false;
    // A sector size already known for the drive must match the header's, otherwise the header is
    // refused.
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
    // Like sector size and sector count above, the cluster size is filled in only when unset; the
    // versions and VolumeSectors below are replaced by each accepted header.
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
    // Cleared before the new checkpoint is read, because ReadCheckpoint leaves pointers absent
    // from the page untouched and would otherwise keep those of an earlier load.
    std::fill(std::begin(info.Pointers), std::end(info.Pointers), 0);
    info.ContainerTable = TReFSContainerTable();
    info.ObjectIDTable.clear();
    info.Damage.NoCheckpoint = false;
    if (!FindSuperblock(drive)) {
        // A valid header is enough to accept the volume; the flag records that no usable
        // checkpoint was found.
        info.Damage.NoCheckpoint = true;
        return true;
    }
    if (V1(info)) {
        // The container table must precede the object ID table and the name, whose blocks may need
        // translating. The copy is tried only if the first load fails; if both fail, the volume is
        // accepted without either.
        ReadAllocatorFreeSize(drive);
    } else if (!LoadContainerTable(drive, info.Pointers[rpContainer]) &&
               !LoadContainerTable(drive, info.Pointers[rpContainerCopy])) {
        return true;
    }
    LoadObjectIDTable(drive);
    LoadVolumeName(drive);
    return true;
}

bool TReFS::GetDriveInfo(PDriveInfo drive)
{
    if (!drive) return false;
    const int64_t bps = std::max<int64_t>(DriveSectorSize(*drive), 512);
    std::vector<uint8_t> buf(static_cast<size_t>(bps));
    TReFSInfo& info = ReFSInfoOf(*drive);
    // Once the volume is marked as opened from its copy, the main header is skipped and the copy
    // is tried first.
    if (!info.IsVolumeHeaderCopy && ReadSectors(drive, drive->FirstSector, 1, buf.data()) >= REFS_HEADER_SIZE &&
        GetDriveInfo(drive, buf, 0)) {
        info.Damage.HeaderFromCopy = false;
        return true;
    }
    // The copy: the volume's last sector, never past it.
    if (drive->SectorsCount <= 0) return false;
    std::fill(buf.begin(), buf.end(), 0);
    if (ReadSectors(drive, drive->FirstSector + drive->SectorsCount - 1, 1, buf.data()) < REFS_HEADER_SIZE)
        return false;
    const bool wasCopy = info.IsVolumeHeaderCopy;
    // Set before parsing, so the flag already holds while the volume loads, and withdrawn below if
    // the copy fails.
    info.IsVolumeHeaderCopy = true;
    if (GetDriveInfo(drive, buf, 0)) {
        info.Damage.HeaderFromCopy = true;
        return true;
    }
    info.IsVolumeHeaderCopy = false;
    // The flag is now clear, so this call tries the main header and finds wasCopy false, which
    // ends the recursion.
    if (wasCopy) return GetDriveInfo(drive);  // the main header again
    return false;
}

void TReFS::GetFirstSector(PDriveInfo parent, PDriveInfo drive, int64_t sector)
{
    // The given sector is taken as the volume's last, so it must be at least SectorsCount - 1 or
    // the start would be negative. Sector 10239 with 8192 sectors gives start 2048.
    if (!parent || !drive || drive->SectorsCount <= 0 || sector < drive->SectorsCount - 1) return;
    const int64_t start = sector - drive->SectorsCount + 1;
    std::vector<uint8_t> buf(static_cast<size_t>(std::max<int64_t>(DriveSectorSize(*parent), 512)));
    TReFSHeader h;
    // The start is adopted only if a header there states the same sector count; otherwise
    // FirstSector stays as it was.
    if (ReadSectors(parent, start, 1, buf.data()) >= REFS_HEADER_SIZE && DecodeReFSHeader(buf, 0, h) &&
        h.SectorsCount == drive->SectorsCount)
        drive->FirstSector = start;
}

// --- Superblock and checkpoint --------------------------------------------------------

bool TReFS::ReadSuperblock(PDriveInfo drive, int64_t block, int64_t refs[2])
{
    std::vector<uint8_t> page;
    // Rejecting block 0 and below also covers the end-relative places FindSuperblock computes for
    // a tiny volume.
    if (block <= 0 || !ReadPage(drive, true, block, page)) return false;
    int64_t addr = 0, objId = 0;
    TReFSSuperblock sb;
    if (!CheckPage(*drive, page, REFS_SIG_SUPERBLOCK, addr, objId) ||
        !DecodeReFSSuperblock(page, PageHeaderSize(*drive), sb))
        return false;
    refs[0] = sb.Checkpoints[0];
    refs[1] = sb.Checkpoints[1];
    return true;
}

bool TReFS::ReadCheckpoint(PDriveInfo drive, int64_t block)
{
    std::vector<uint8_t> page;
    if (block <= 0 || !ReadPage(drive, true, block, page)) return false;
    int64_t addr = 0, objId = 0;
    if (!CheckPage(*drive, page, REFS_SIG_CHECKPOINT, addr, objId)) return false;
    TReFSInfo& info = ReFSInfoOf(*drive);
    TReFSCheckpointRecord cp;
    if (!DecodeReFSCheckpoint(page, PageHeaderSize(*drive), V1(info), cp) || cp.Count == 0) return false;
    bool any = false;
    for (int32_t i = 0; i < REFS_POINTERS; ++i) {
        if (!cp.Present[i]) continue;  // a pointer outside the page keeps its value
        info.Pointers[i] = cp.Pointers[i];
        // A checkpoint counts as usable only if it supplies at least one positive pointer;
        // otherwise the caller moves on to the other one.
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
    // The first place that decodes wins. A volume of 1048576 sectors with 8 per cluster has 131072
    // clusters, so the later places are blocks 131069 and 131070.
    for (const int64_t block : {REFS_SUPERBLOCK_BLOCK, clusters - 3, clusters - 2}) {
        if (ReadSuperblock(drive, block, refs)) {
            found = true;
            break;
        }
    }
    if (!found) return false;
    info.Checkpoints[0] = refs[0];
    info.Checkpoints[1] = refs[1];
    // The second checkpoint is read only when the first gives no usable pointer.
    return ReadCheckpoint(drive, refs[0]) || ReadCheckpoint(drive, refs[1]);
}
