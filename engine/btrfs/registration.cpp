// The Btrfs row of the reader table.
#include "engine/btrfs/e_uBtrfs.h"
#include "engine/drives/e_uRaidLayouts.h"
#include "engine/base/e_uReaderMethods.h"
#include "engine/base/e_uReaderTable.h"
#include "engine/sectors/e_uReadSectors.h"
#include "engine/sectors/e_uSourceExtent.h"

namespace {

// Turns the counters gathered while reading the volume into reasons and a single damaged flag.
TDamageReport DamageOf(const TBtrfsInfo& info, const TDriveInfo& drive)
{
    TDamageReport report;
    const int64_t bps = DriveSectorSize(drive);
    const bool cut = info.DevItem.TotalBytes > 0 && ReachesPastSource(drive, info.DevItem.TotalBytes / bps);
    const TBtrfsDamage& d = info.Damage;
    report.DamagedRecords = d.DamagedNodes + d.BadChunkItems;
    // Unsound is tested first because it can hold for copy 0 as well, where the copy number alone
    // would show nothing wrong.
    if (d.SuperblockUnsound)
        report.AddReason("no superblock copy holds its checksum and tree roots, copy " +
                         std::to_string(d.SuperblockCopy) + " read as it stands");
    else if (d.SuperblockCopy > 0)
        report.AddReason("superblock damaged, copy " + std::to_string(d.SuperblockCopy) + " used");
    report.AddCount(d.DamagedNodes, "damaged tree nodes" + DamageCauses(d.NodeFaults, BtrfsStatusName));
    report.AddCount(d.NodesFromCopy, "tree nodes damaged in their first copy, read from another");
    report.AddCount(d.BadChunkItems, "bad chunk items");
    report.AddCount(d.UnmappedReads, "unmapped or unreadable ranges");
    report.AddCount(d.LostInodes, "entries whose inode item is gone (listed deleted, size unknown)");
    report.AddCount(d.LostExtents, "files whose extent items are gone");
    report.AddCount(d.DataSumFailures, "data sectors failing their checksum in every copy");
    if (cut) report.AddReason("device reaches past the end of its source");
    // Unmapped reads are listed above but do not set the flag by themselves. Nodes read from
    // another copy do set it, though they are not among DamagedRecords.
    report.Damaged = d.SuperblockCopy > 0 || d.SuperblockUnsound || d.DamagedNodes > 0 || d.NodesFromCopy > 0 || d.BadChunkItems > 0 || d.LostInodes > 0 || d.LostExtents > 0 || d.DataSumFailures > 0 || cut;
    return report;
}

}  // namespace

void RegisterBtrfsReader()
{
    TFileSystemReader reader;
    reader.Variants = {{fsBtrfs, "Btrfs"}};
    reader.MountTypes = {{"btrfs", fsBtrfs}};
    reader.AllocationUnit = auNone;
    reader.FilesHaveAttributes = true;
    // 64 << 20 is 64 MiB and 256 << 30 is 256 GiB, the places of the two superblock mirrors.
    reader.Probes.push_back(MakeProbe(50, 65536, fsBtrfs, &TBtrfs::IsPartition,
                                      {{0, int64_t(64) << 20, false}, {0, int64_t(256) << 30, false}}));
    // Applies to the probe just added, so it has to follow the push_back.
    reader.Probes.back().Signatures = {{ProbeBytes(kBtrfsMagicOffset, "_BHRfS_M")}};
    UsePerDriveLayout(reader, Btrfs.Volumes, CopyAllButDamage<TBtrfsInfo>);
    UseSavedBtrfsBlock(reader);
    UseReaderMethods(reader, Btrfs);
    UseDamageReport(reader, Btrfs.Volumes, DamageOf);

    reader.ScanOrder = 60;
    reader.PartRecProbe = BtrfsPartRecProbe;
    UseWindowPass(reader, BtrfsPartRecDoBeforeAnalyse, BtrfsPartRecAnalyseSectors, BtrfsPartRecWindowSignatures,
                  BtrfsPartRecDoAfterAnalyse);
    reader.GetAreas = BtrfsAreas;
    // The reader is moved away here: every field and hook must be set before this call.
    AddFileSystemReader(std::move(reader));
    // Registered apart from the reader row, under the same file system id. The lambda needs no
    // capture because Btrfs is a global.
    RegisterRaidLayoutReader(fsBtrfs, [](TDriveContext drive) { return Btrfs.HasRaidInfo(&drive.Drive, drive.Number); });
}
