// The exFAT volume: the layout from the boot sector (or its backup), the
// label, the free size and the allocation table read through a window.
#include <algorithm>

#include "engine/drives/e_uDrives.h"
#include "engine/e_uGeneral.h"
#include "engine/sectors/e_uReadSectors.h"
#include "engine/exfat/e_uexFAT.h"
#include "foundation/uMessageLoop.h"
#include "foundation/uUnicode.h"

TexFAT exFAT;

TexFATInfo& ExFATInfoOf(const TDriveInfo& drive) { return exFAT.Volumes.For(drive); }

namespace {
// Sectors of the allocation table read at once.
constexpr int64_t kWindowSectors = 128;
constexpr int64_t kMaxClusters = 0xFFFFFFF5;
}  // namespace

bool TexFAT::BootRegionSound(PDriveInfo drive, int64_t sector)
{
    const int64_t driveBps = std::max<int64_t>(DriveSectorSize(*drive), 512);
    std::vector<uint8_t> first(static_cast<size_t>(driveBps));
    if (ReadSectors(drive, sector, 1, first.data()) < 512 || !IsPartition(first, 0)) return false;
    TexFATBootSector boot;
    if (!DecodeExFATBootSector(first, 0, boot)) return false;
    const int64_t shift = boot.BytesPerSectorShift;
    if (shift < 9 || shift > 12) return false;
    // Twelve sectors of the boot sector's own size: eleven summed, the twelfth holding the sum.
    const int64_t bootBps = int64_t(1) << shift;
    const int64_t bytes = EXFAT_BOOT_REGION_SECTORS * bootBps;
    std::vector<uint8_t> region(static_cast<size_t>((bytes + driveBps - 1) / driveBps * driveBps));
    if (ReadSectors(drive, sector, (bytes + driveBps - 1) / driveBps, region.data()) < bytes) return false;
    const auto checksumSector = std::span<const uint8_t>(region).subspan(size_t(EXFAT_BOOT_SUMMED_SECTORS * bootBps));
    return ExFATBootChecksum(region, bootBps) == ExFATChecksumSectorValue(checksumSector);
}

bool TexFAT::GetDriveInfo(PDriveInfo drive)
{
    if (!drive) return false;
    // The region whose checksum holds is taken first; one that fails it
    // is used only when no other parses, and the volume counts as damaged.
    const int64_t mainSector = drive->FirstSector, backupSector = drive->FirstSector + EXFAT_BOOT_REGION_SECTORS;
    const bool mainSound = BootRegionSound(drive, mainSector);
    const bool backupSound = BootRegionSound(drive, backupSector);
    struct Candidate {
        int64_t sector;
        bool backup, sound;
    };
    std::vector<Candidate> order;
    if (mainSound || !backupSound) order = {{mainSector, false, mainSound}, {backupSector, true, backupSound}};
    else order = {{backupSector, true, true}, {mainSector, false, false}};
    for (const Candidate& c : order) {
        // Two damaged regions: first the boot sector both together give whole.
        std::vector<uint8_t> merged;
        if (!c.sound && !mainSound && !backupSound && MergedBootSector(drive, merged) && UseBootSector(drive, merged)) {
            TexFATInfo& info = ExFATInfoOf(*drive);
            info.Damage.BootFromBackup = info.Damage.BootChecksumWrong = false;
            info.Damage.BootMerged = true;
            return true;
        }
        if (!ReadBootSector(drive, c.sector)) continue;
        TexFATInfo& info = ExFATInfoOf(*drive);
        info.Damage.BootFromBackup = c.backup;
        info.Damage.BootChecksumWrong = !c.sound;
        info.Damage.BootMerged = false;
        return true;
    }
    // A volume that partition search placed by its root folder keeps that layout.
    TexFATInfo& info = ExFATInfoOf(*drive);
    if (info.LayoutFromScan && info.SectorsPerCluster > 0 && info.ClusterCount > 0 && info.RootDirFirstCluster >= 2) {
        info.Damage.NoBootSector = true;
        return true;
    }
    return false;
}

bool TexFAT::MergedBootSector(PDriveInfo drive, std::vector<uint8_t>& out)
{
    // Bytes the two boot sectors may differ in, tried every way.
    constexpr size_t kMaxDiffering = 10;
    const int64_t driveBps = std::max<int64_t>(DriveSectorSize(*drive), 512);
    // The sector size may be the damaged byte: each the format allows.
    for (int64_t shift = 9; shift <= 12; ++shift) {
        const int64_t bootBps = int64_t(1) << shift, bytes = EXFAT_BOOT_REGION_SECTORS * bootBps;
        if (bootBps < driveBps) continue;
        std::vector<uint8_t> regions[2];
        bool read = true;
        for (int k = 0; k < 2; ++k) {
            regions[k].assign(size_t(bytes), 0);
            read = read && ReadSectors(drive, drive->FirstSector + k * bytes / driveBps, bytes / driveBps,
                                       regions[k].data()) >= bytes;
        }
        if (!read) continue;
        std::vector<size_t> differing;
        for (size_t i = 0; i < size_t(EXFAT_BOOT_SECTOR_SIZE); ++i)
            if (regions[0][i] != regions[1][i] && i != 0x6A && i != 0x6B && i != 0x70) differing.push_back(i);
        if (differing.empty() || differing.size() > kMaxDiffering) continue;
        const auto sumOf = [&](const std::vector<uint8_t>& r) {
            return ExFATChecksumSectorValue(std::span<const uint8_t>(r).subspan(size_t(EXFAT_BOOT_SUMMED_SECTORS * bootBps)));
        };
        const uint32_t sums[2] = {sumOf(regions[0]), sumOf(regions[1])};
        // The extended boot sectors of either region after the merged first one.
        for (int rest = 0; rest < 2; ++rest) {
            std::vector<uint8_t> region = regions[rest];
            for (uint32_t pick = 0; pick < (uint32_t(1) << differing.size()); ++pick) {
                for (size_t d = 0; d < differing.size(); ++d) region[differing[d]] = regions[(pick >> d) & 1][differing[d]];
                const uint32_t sum = ExFATBootChecksum(region, bootBps);
                if ((sum == sums[0] || sum == sums[1]) && region[0x6C] == shift && IsPartition(region, 0)) {
                    out.assign(region.begin(), region.begin() + bootBps);
                    return true;
                }
            }
        }
    }
    return false;
}

bool TexFAT::ReadBootSector(PDriveInfo drive, int64_t sector)
{
    std::vector<uint8_t> buf(static_cast<size_t>(std::max<int32_t>(DriveSectorSize(*drive), 512)));
    if (ReadSectors(drive, sector, 1, buf.data()) < 512) return false;
    return UseBootSector(drive, buf);
}

bool TexFAT::UseBootSector(PDriveInfo drive, std::span<const uint8_t> buf)
{
    if (!IsPartition(buf, 0)) return false;
    TexFATBootSector boot;
    if (!DecodeExFATBootSector(buf, 0, boot)) return false;
    // Sectors of 512 to 4096 bytes, clusters of at most 32 MiB.
    if (boot.BytesPerSectorShift < 9 || boot.BytesPerSectorShift > 12) return false;
    if (boot.BytesPerSectorShift + boot.SectorsPerClusterShift > 25) return false;
    if (boot.VolumeLength <= 0 || boot.FatLength <= 0 || boot.ClusterCount <= 0) return false;
    TexFATInfo& info = ExFATInfoOf(*drive);
    if (drive->BytesPerSector <= 0) {
        drive->BytesPerSector = 1 << boot.BytesPerSectorShift;
        drive->Details().DefaultBytesPerSector = drive->BytesPerSector;
    }
    // The layout is kept in the drive's sectors.
    const int64_t bootBps = int64_t(1) << boot.BytesPerSectorShift;
    if (bootBps % drive->BytesPerSector != 0) return false;
    const int64_t scale = bootBps / drive->BytesPerSector;
    // Its length in bytes must fit an int64_t.
    boot.VolumeLength = std::min<int64_t>(boot.VolumeLength, INT64_MAX / bootBps) * scale;
    boot.FatOffset *= scale;
    boot.FatLength *= scale;
    boot.ClusterHeapOffset *= scale;
    if (info.SectorsPerCluster <= 0) {
        info.SectorsPerCluster = static_cast<int32_t>((int64_t(1) << boot.SectorsPerClusterShift) * scale);
        drive->Details().DefaultSectorsPerCluster = info.SectorsPerCluster;
    }
    if (drive->SectorsCount <= 0) {
        drive->SectorsCount = boot.VolumeLength;
        drive->Details().DefaultSectorsCount = boot.VolumeLength;
    }
    const int64_t spc = info.SectorsPerCluster;
    if (boot.ClusterHeapOffset >= boot.VolumeLength) return false;
    info.FATFirstSector = boot.FatOffset;
    info.FATSize = boot.FatLength;
    info.FATCount = boot.NumberOfFats == 2 ? 2 : 1;
    info.DataFirstSector = boot.ClusterHeapOffset;
    // The count is exactly what the heap holds. No more clusters than that;
    // a count below what both the heap and the drive hold is the damaged
    // field, and the clusters the drive holds are read.
    const int64_t heapClusters = std::min((boot.VolumeLength - boot.ClusterHeapOffset) / spc, kMaxClusters);
    info.ClusterCount = std::min(boot.ClusterCount, heapClusters);
    const bool countWrong = boot.ClusterCount != heapClusters;
    if (countWrong && drive->SectorsCount > boot.ClusterHeapOffset)
        info.ClusterCount = std::max(info.ClusterCount, std::min(heapClusters, (drive->SectorsCount - boot.ClusterHeapOffset) / spc));
    if (info.ClusterCount <= 0) return false;
    // A table length that cannot hold the clusters, or runs into the heap, is
    // damage: the table is read over the room before the heap instead.
    const int64_t bps = drive->BytesPerSector;
    const int64_t needed = ((info.ClusterCount + 2) * 4 + bps - 1) / bps;
    const int64_t room = boot.ClusterHeapOffset - boot.FatOffset;
    const bool lengthWrong = boot.FatLength < needed || (room > 0 && boot.FatLength > room);
    if (lengthWrong) {
        if (room <= 0) return false;
        info.FATSize = std::min(needed, room);
        info.ClusterCount = std::min(info.ClusterCount, info.FATSize * bps / 4 - 2);
        if (info.ClusterCount <= 0) return false;
    }
    if (boot.RootCluster < 2 || boot.RootCluster > info.ClusterCount + 1) return false;
    info.RootDirFirstCluster = boot.RootCluster;
    info.RootDirFirstSector = info.DataFirstSector + (boot.RootCluster - 2) * spc;
    info.PercentInUse = boot.PercentInUse;
    info.WindowFirst = -1;
    info.Window.clear();
    info.BitmapFirstCluster = info.BitmapLength = 0;
    info.BitmapLoaded = false;
    info.Bitmap.clear();
    if (lengthWrong) info.Damage.FatLengthWrong = true;
    if (countWrong) info.Damage.ClusterCountWrong = true;

    if (drive->VolumeName.empty()) {
        std::vector<uint8_t> root(static_cast<size_t>(drive->BytesPerSector));
        if (ReadSectors(drive, drive->FirstSector + info.RootDirFirstSector, 1, root.data()) > 0) {
            TexFATLabelEntry label;
            for (int64_t at = 0; DecodeExFATLabelEntry(root, at, label); at += EXFAT_ENTRY_SIZE) {
                const uint8_t type = root[size_t(at)];
                if (type == 0) break;
                if (type != EXFAT_ENTRY_LABEL) continue;
                drive->VolumeName = Utf16ToUtf8(label.Label);
                break;
            }
        }
    }
    // A mounted volume: the operating system knows what is free; else the boot sector's share in use.
    if (drive->aFreeSize < 0) TDrives::GetFreeSize(drive->DriveLetter, drive->aFreeSize);
    if (drive->aFreeSize < 0 && info.PercentInUse <= 100 && drive->SectorsCount <= INT64_MAX / drive->BytesPerSector) {
        const int64_t freePercent = 100 - info.PercentInUse;
        const int64_t freeSectors = drive->SectorsCount / 100 * freePercent + drive->SectorsCount % 100 * freePercent / 100;
        drive->aFreeSize = freeSectors * drive->BytesPerSector;
    }
    return true;
}

// The allocation table's entry of a cluster; false when it could not be read.
bool TexFAT::ChainEntry(PDriveInfo drive, uint32_t cluster, uint32_t& entry)
{
    TexFATInfo& info = ExFATInfoOf(*drive);
    entry = 0;
    if (cluster < 2 || cluster > info.ClusterCount + 1) return false;
    const int64_t bps = drive->BytesPerSector;
    if (bps <= 0) return false;
    const int64_t perWindow = kWindowSectors * bps / 4;
    if (info.WindowFirst >= 0 && cluster >= info.WindowFirst && cluster < info.WindowFirst + int64_t(info.Window.size())) {
        entry = info.Window[cluster - info.WindowFirst];
        return true;
    }
    const int64_t first = cluster / perWindow * perWindow;
    const int64_t sectors = std::min(kWindowSectors, info.FATSize - first * 4 / bps);
    if (sectors <= 0) return false;
    bool known = false;
    std::vector<uint8_t> buf(static_cast<size_t>(sectors * bps));
    const int64_t at = drive->FirstSector + info.FATFirstSector + first * 4 / bps;
    const int64_t got = ReadSectors(drive, at, sectors, buf.data());
    if (got == sectors * bps) {
        info.WindowFirst = first;
        info.Window.resize(static_cast<size_t>(sectors * bps / 4));
        for (size_t i = 0; i < info.Window.size(); ++i)
            info.Window[i] = ExFATFatEntry(buf, int64_t(i));
        entry = info.Window[cluster - first];
        known = true;
    } else {
        // A failed window is not kept; the entry's own sector may still read.
        std::vector<uint8_t> one(static_cast<size_t>(bps));
        const int64_t offset = (cluster - first) * EXFAT_FAT_ENTRY_SIZE;
        if (ReadSectors(drive, at + offset / bps, 1, one.data()) == bps) {
            entry = ExFATFatEntry(one, offset % bps / EXFAT_FAT_ENTRY_SIZE);
            known = true;
        } else {
            ++info.Damage.UnreadableSectors;
        }
    }
    ProcessMessages();
    return known;
}

uint32_t TexFAT::GetNextCluster(PDriveInfo drive, uint32_t cluster, bool* free)
{
    if (free) *free = false;
    const TexFATInfo& info = ExFATInfoOf(*drive);
    if (cluster < 2 || cluster > info.ClusterCount + 1) return 0;
    uint32_t entry = 0;
    const bool known = ChainEntry(drive, cluster, entry);
    if (free) *free = known && entry == 0;
    if (!known || entry == 0) return cluster + 1 <= info.ClusterCount + 1 ? cluster + 1 : 0;
    if (entry >= EXFAT_FAT_BAD || entry < 2 || entry > info.ClusterCount + 1) return 0;
    return entry;
}
