// The FAT row of the reader table.
#include "engine/base/e_uReaderMethods.h"
#include "engine/base/e_uReaderTable.h"
#include "engine/fat/e_uFAT.h"
#include "engine/sectors/e_uSourceExtent.h"
#include "platform/MountPoints.h"

namespace {

// Puts the marks and counters of info.Damage into words and sets the overall flag. StatedFATSize,
// StatedFATCount and TableFoundAt hold -1 when ParseBootSector found nothing wrong, so they are
// tested with >= 0: a stated copy count of 0 is damage too and has to show.
TDamageReport DamageOf(const TFATInfo& info, const TDriveInfo& drive)
{
    TDamageReport report;
    const TFATDamage& d = info.Damage;
    // The end is that of the last whole cluster, counted from the volume's start: data from sector
    // 100 with 1000 clusters of 8 sectors ends at 8100. Without clusters there is no layout to
    // measure.
    const bool cut = info.ClusterCount > 0 &&
                     ReachesPastSource(drive, info.DataFirstSector + info.ClusterCount * info.SectorsPerCluster);
    report.DamagedRecords = d.DamagedEntries;
    report.UnreadableSectors = d.UnreadableSectors;
    if (d.BootFromBackup) report.AddReason("boot sector damaged, backup used");
    if (d.FAT16SizeOnFAT32) report.AddReason("FAT32 boot sector with a 16-bit FAT size, the size ignored");
    // FillTable also leaves this set when the table reads as zeros only, without even the media
    // byte, because such a table does not tell which clusters are free.
    if (d.TableMissing) report.AddReason("allocation table unreadable");
    if (d.StatedFATSize >= 0)
        report.AddReason("table size damaged (" + std::to_string(d.StatedFATSize) + " sectors), its copy's place used");
    if (d.StatedFATCount >= 0)
        report.AddReason("table copy count damaged (" + std::to_string(d.StatedFATCount) + "), the copies found used");
    if (d.TableFoundAt >= 0)
        report.AddReason("reserved sector count wrong, allocation table found at sector " + std::to_string(d.TableFoundAt));
    report.AddCount(d.DamagedFolderStarts, "folders whose \".\" or \"..\" entry is damaged");
    if (cut) report.AddReason("volume reaches past the end of its source");
    report.AddCount(d.TableSectorsDiffering, "table sectors the two copies hold differently, read from the copy the entries agree with");
    // This can overlap the count before it: FillTable raises it for a sector only the second copy
    // could give, and for a differing sector where the second copy was chosen.
    report.AddCount(d.TableSectorsRepaired, "table sectors taken from the second copy");
    report.AddCount(d.DamagedEntries, "damaged directory entries");
    report.AddCount(d.LostFolders, "folders whose first cluster holds no folder");
    report.AddCount(d.UnreadableSectors, "unreadable sectors");
    report.AddCount(d.ChainsFromOtherCopy, "files whose chain only the other table copy gives whole");
    // CheckFATChain tells these faults apart. For a file of 3 clusters, an end mark in the second
    // is short, an entry of 0 is free, and a link onward from the third is too long.
    report.AddCount(d.ChainsShort, "files whose chain ends before their size");
    report.AddCount(d.ChainsLooping, "files whose chain comes back to itself");
    report.AddCount(d.ChainsIntoFree, "files whose chain meets a free cluster");
    report.AddCount(d.ChainsTooLong, "files whose chain goes on past their size");
    report.AddCount(d.FolderChainsFromOtherCopy, "folders whose chain only the other table copy gives whole");
    report.AddCount(d.FolderChainsLooping, "folders whose chain comes back to itself");
    report.AddCount(d.UnlinkedFolderChains, "pieces of folder no chain links to, read as the rest of folders whose chain ends early");
    report.AddCount(d.LostFolderChains, "folders in use that no entry reaches, listed under lost and found");
    report.AddCount(d.UnreachedClusters, "clusters in use that no entry reaches");
    const int64_t chains = d.ChainsFromOtherCopy + d.ChainsShort + d.ChainsLooping + d.ChainsIntoFree +
                           d.ChainsTooLong + d.FolderChainsFromOtherCopy + d.FolderChainsLooping + d.UnlinkedFolderChains;
    // Entries of live folders skipped as damaged cost the listing what they held.
    report.Damaged = d.BootFromBackup || d.FAT16SizeOnFAT32 || d.TableMissing || d.DamagedLiveEntries > 0 || d.LostFolders > 0 ||
                     d.TableFoundAt >= 0 || d.StatedFATCount >= 0 || d.StatedFATSize >= 0 || d.DamagedFolderStarts > 0 || cut || chains > 0 ||
                     d.LostFolderChains > 0 || d.UnreachedClusters > 0 || d.TableSectorsDiffering > 0;
    return report;
}

// The layout only: the table is loaded again for the drive that reads it.
void CopyLayout(const TFATInfo& from, TFATInfo& to)
{
    // ParseBootSector keeps a cluster size above 0 but works out the table and data places anew.
    // It loads a table only where FATTable is empty, so the table must not be copied here.
    to.SectorsPerCluster = from.SectorsPerCluster;
    to.FATCount = from.FATCount;
    to.FATFirstSector = from.FATFirstSector;
    to.FATSize = from.FATSize;
    to.DataFirstSector = from.DataFirstSector;
    to.RootDirFirstSector = from.RootDirFirstSector;
    to.RootDirFirstCluster = from.RootDirFirstCluster;
    to.RootDirMaxFiles = from.RootDirMaxFiles;
    to.ClusterCount = from.ClusterCount;
}

}  // namespace

void RegisterFATReader()
{
    TFileSystemReader reader;
    reader.Variants = {{fsFAT12, "FAT12"}, {fsFAT16, "FAT16"}, {fsFAT32, "FAT32"}};
    reader.GroupName = "FAT";
    reader.MountTypes = {{"fat12", fsFAT12}, {"fat16", fsFAT16}, {"fat", fsFAT16}, {"fat32", fsFAT32},
                         {"vfat", fsFAT32}, {"msdos", fsFAT32}};
    // vfat and msdos do not say which FAT: the cluster count does.
    reader.RefineMounted = [](const std::string& mountPoint, TFileSystem named) {
        int64_t freeBytes = 0, clusters = 0;
        // Only names mapped to FAT32 are refined, "fat32" among them; if the space cannot be read,
        // the named type stands.
        if (named != fsFAT32 || !GetFileSystemSpace(mountPoint, freeBytes, clusters)) return named;
        // The limits are exclusive: 4084 clusters give FAT12, 4085 give FAT16 and 65525 give
        // FAT32. The first limit is the one TFAT::GetFileSystem uses.
        if (clusters < 4085) return fsFAT12;
        if (clusters < 65525) return fsFAT16;
        return fsFAT32;
    };
    // Each type from 0x11 up gives the same system as the one 0x10 below it, as 0x1B and 0x0B both
    // give FAT32.
    reader.MBRTypes = {{0x01, fsFAT12}, {0x11, fsFAT12}, {0x04, fsFAT16}, {0x06, fsFAT16}, {0x0E, fsFAT16},
                       {0x14, fsFAT16}, {0x16, fsFAT16}, {0x1E, fsFAT16}, {0x0B, fsFAT32}, {0x0C, fsFAT32},
                       {0x1B, fsFAT32}, {0x1C, fsFAT32}};
    reader.AllocationUnit = auClusters;
    // Must agree with kMaxClusterBytes, by which ParseBootSector refuses larger clusters; 128
    // sectors of 512 bytes just reach it.
    reader.MaxAllocationBytes = int64_t(64) * 1024;  // the largest cluster the reader takes
    reader.FilesHaveAttributes = true;
    {
        TRecognitionProbe probe;
        probe.Order = 130;
        probe.StructureOffset = 0;
        // GetFileSystem does not call the signature test itself, so IsPartition has to come first.
        probe.Test = [](std::span<const uint8_t> buf, int64_t at) { return TFAT::IsPartition(buf, at) ? TFAT::GetFileSystem(buf, at) : fsUnknown; };
        probe.Copies = {{6, 0, false}};
        // The end mark, a sector size of whole 512s, some sectors per cluster.
        probe.Signatures = {{ProbeBytes(510, "\x55\xAA"), ProbeValue(11, 1, 0), ProbeNotValue(13, 1, 0)}};
        reader.Probes.push_back(std::move(probe));
    }

    // A SectorsPerCluster of 0 stands for a layout not yet known: ParseBootSector fills it in only
    // then, and a saved block without it is refused.
    UsePerDriveState(reader, FAT.Volumes, &TFATInfo::SectorsPerCluster, CopyLayout);
    UseSavedFATBlock(reader);
    UseReaderMethods(reader, FAT);
    UseDamageReport(reader, FAT.Volumes, DamageOf);
    reader.PrepareRecovery = [](TDriveContext drive, TFile& file) {
        FAT.ChangeFileFirstCluster(&drive.Drive, file.FileInfo);
    };

    // Tries the first sector, then the backup. A table already loaded is kept, so asking again
    // does not read it anew.
    reader.GetDriveInfo = [](TDriveContext drive) { return FAT.GetDriveInfo(&drive.Drive, true); };
    reader.ScanOrder = 1;
    reader.ScanSubDriveSystem = fsFAT32;
    // A hit on the FAT32 copy still yields the volume's start: found at sector 5006 with a backup
    // field of 6 and equal sector sizes, it gives 5000, provided the table is there.
    reader.PartRecProbe = FATPartRecProbe;
    reader.PartRecAnalyseSector = [](const TByteDynArray& buf, int64_t offset, TDriveContext sub, int64_t sector, bool) {
        FAT.PartRecAnalyseSector(buf, offset, sub, sector);
    };
    reader.PartRecDoAfterAnalyse = [](TDriveContext scanned) { FAT.PartRecDoAfterAnalyse(scanned); };
    // A folder's first sector: its "." and ".." entries.
    reader.ScanSectorSignatures = {{ProbeBytes(0, ".       "), ProbeBytes(32, "..      ")}};
    reader.GetAreas = FATAreas;
    // The reader is moved away here, so every field has to be set before this call.
    AddFileSystemReader(std::move(reader));
}
