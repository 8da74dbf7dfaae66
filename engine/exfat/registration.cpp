// The exFAT row of the reader table.
#include "engine/base/e_uReaderMethods.h"
#include "engine/base/e_uReaderTable.h"
#include "engine/exfat/e_uexFAT.h"
#include "engine/sectors/e_uSourceExtent.h"

namespace {

// Makes exFAT available to the engine by filling one reader record with recognition probes, scan
// hooks, per-drive state and a damage report, then adding it to the reader table.
// RegisterExFATReader does the wiring. DamageOf and CopyLayout are handed over as callbacks, and
// both work on the TexFATInfo kept per drive in exFAT.Volumes. DamageOf turns the findings
// recorded there into readable reasons and one overall verdict, while CopyLayout carries over the
// geometry alone.
TDamageReport DamageOf(const TexFATInfo& info, const TDriveInfo& drive)
{
    TDamageReport report;
    const TexFATDamage& d = info.Damage;
    // The heap's end counts from the volume's start: a heap at sector 2048 with 1000 clusters of 8
    // sectors ends at 10048. With no clusters known there is no end to test, so the volume is not
    // called cut.
    const bool cut = info.ClusterCount > 0 &&
                     ReachesPastSource(drive, info.DataFirstSector + info.ClusterCount * info.SectorsPerCluster);
    report.DamagedRecords = d.DamagedEntries;
    report.UnreadableSectors = d.UnreadableSectors;
    if (d.BootFromBackup) report.AddReason("boot sector damaged, backup used");
    if (d.BootChecksumWrong) report.AddReason("boot region fails its checksum");
    if (d.BootMerged) report.AddReason("both boot regions damaged, boot sector put together from the two by their checksum");
    if (d.NoBootSector) report.AddReason("boot sectors lost, layout taken from the root folder");
    // This flag sits in the layout, not in Damage, because SetGeometry sets it when it infers the
    // geometry.
    if (info.LooseLayout) report.AddReason("boot sectors and root lost, layout inferred from loose folders");
    if (d.ClusterCountWrong) report.AddReason("cluster count does not fit the volume length");
    if (d.FatLengthWrong) report.AddReason("allocation table length does not fit the cluster count");
    if (d.RootTablesMissing) report.AddReason("root folder damaged: it holds no allocation bitmap or up-case table entry");
    report.AddCount(d.DamagedEntries, "damaged entry sets");
    report.AddCount(d.EntriesPastEnd, "folders with entries after an end mark");
    report.AddCount(d.FolderChainsCut, "folders whose chain meets a free cluster, read up to it");
    report.AddCount(d.ControlNames, "names with control characters, kept as they are");
    report.AddCount(d.ChainsLooping, "files whose chain comes back to itself");
    report.AddCount(d.ChainsShort, "files whose chain ends before their size");
    report.AddCount(d.ChainsIntoFree, "files whose chain meets a free cluster");
    report.AddCount(d.FolderAttributesLost, "folders whose entry lost its folder attribute, listed as folders");
    report.AddCount(d.UnreachedClusters, "clusters in use that no entry reaches");
    report.AddCount(int64_t(info.UnreadFolders.size()), "folders whose entries could not be read");
    report.AddCount(d.UnreadableSectors, "unreadable sectors");
    if (cut) report.AddReason("volume reaches past the end of its source");
    // The verdict is worked out apart from the reasons, so a new kind of damage has to be added in
    // both places. Damaged entry sets count here only through DamagedLiveEntries, and unreadable
    // sectors are reported without setting the verdict by themselves.
    report.Damaged = d.BootFromBackup || d.NoBootSector || info.LooseLayout || d.FatLengthWrong || d.ClusterCountWrong ||
                     d.BootChecksumWrong || d.BootMerged || d.DamagedLiveEntries > 0 ||
                     d.EntriesPastEnd > 0 || d.ControlNames > 0 || d.FolderChainsCut > 0 || d.RootTablesMissing || cut ||
                     d.ChainsLooping > 0 || d.ChainsShort > 0 || d.ChainsIntoFree > 0 || d.FolderAttributesLost > 0 ||
                     d.UnreachedClusters > 0 || !info.UnreadFolders.empty();
    return report;
}

// The layout only: not the table window nor the damage found on the drive.
void CopyLayout(const TexFATInfo& from, TexFATInfo& to)
{
    to.SectorsPerCluster = from.SectorsPerCluster;
    // A count of 0 goes with a loose layout, where chains are read as consecutive clusters.
    to.FATCount = from.FATCount;
    to.FATFirstSector = from.FATFirstSector;
    to.FATSize = from.FATSize;
    to.DataFirstSector = from.DataFirstSector;
    to.ClusterCount = from.ClusterCount;
    to.RootDirFirstCluster = from.RootDirFirstCluster;
    to.RootDirFirstSector = from.RootDirFirstSector;
    to.PercentInUse = from.PercentInUse;
    to.LayoutFromScan = from.LayoutFromScan;
    // ExFATLooseFolder walks folders on its placeholder only while this is set, and
    // WalkInFoundVolume skips volumes that have it, so it must travel with the geometry.
    to.LooseLayout = from.LooseLayout;
}

}  // namespace

void RegisterExFATReader()
{
    TFileSystemReader reader;
    reader.Variants = {{fsExFAT, "exFAT"}};
    reader.MountTypes = {{"exfat", fsExFAT}};
    reader.AllocationUnit = auClusters;
    reader.MaxAllocationBytes = int64_t(1) << 25;  // clusters up to 32 MiB
    reader.FilesHaveAttributes = true;
    {
        TRecognitionProbe probe;
        probe.Order = 110;
        probe.StructureOffset = 0;
        probe.Test = [](std::span<const uint8_t> buf, int64_t at) { return TexFAT::IsPartition(buf, at) ? fsExFAT : fsUnknown; };
        // The backup boot region starts at sector 12, right after the twelve sectors of the main
        // one.
        probe.Copies = {{12, 0, false}};
        // The jump, the first eight of the bytes that must be zero, and the end signature: part of
        // what the full test checks.
        probe.Signatures = {{ProbeBytes(0, "\xEB\x76\x90"), ProbeValue(11, 8, 0), ProbeBytes(510, "\x55\xAA")}};
        reader.Probes.push_back(std::move(probe));
    }

    // A SectorsPerCluster above zero is also how the loose folder search tells that a geometry is
    // known.
    UsePerDriveState(reader, exFAT.Volumes, &TexFATInfo::SectorsPerCluster, CopyLayout);
    UseSavedExFATBlock(reader);
    UseReaderMethods(reader, exFAT);
    UseDamageReport(reader, exFAT.Volumes, DamageOf);

    reader.ScanOrder = 2;
    reader.ScanSubDriveSystem = fsExFAT;
    reader.PartRecProbe = ExFATPartRecProbe;
    // Handles sectors where no boot sector helps: a root folder gives the layout directly, other
    // folders by inference. The signatures below match these two ways: twelve for the ordered
    // pairs of different slots (4 x 3), one for a file entry set. With the bitmap in slot 1 and
    // the up-case table in slot 2, byte 32 is 0x81, bit 0 of byte 33 is clear and byte 64 is 0x82.
    reader.PartRecAnalyseSector = ExFATPartRecAnalyseSector;
    reader.PartRecDoAfterAnalyse = ExFATPartRecDoAfterAnalyse;
    // A root folder: among its first four slots, the first allocation bitmap's
    // entry and the up-case table's.
    for (int32_t bitmap = 0; bitmap < 4; ++bitmap)
        for (int32_t upCase = 0; upCase < 4; ++upCase)
            if (upCase != bitmap)
                reader.ScanSectorSignatures.push_back({ProbeValue(32 * bitmap, 1, 0x81),
                                                       ProbeValue(32 * bitmap + 1, 1, 0, 1),
                                                       ProbeValue(32 * upCase, 1, 0x82)});
    // A folder cluster of a volume whose root is lost: a file entry set, live or deleted.
    reader.ScanSectorSignatures.push_back(
        {ProbeValue(0, 1, 0x05, 0x7F), ProbeValue(32, 1, 0x40, 0x7F), ProbeValue(64, 1, 0x41, 0x7F)});
    reader.GetAreas = ExFATAreas;
    // Must stay last: the reader is moved from here, so a field set afterwards would not reach the
    // table.
    AddFileSystemReader(std::move(reader));
}
