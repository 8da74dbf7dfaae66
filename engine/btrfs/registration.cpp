// The Btrfs row of the reader table.
#include "engine/btrfs/e_uBtrfs.h"
#include "engine/drives/e_uRaidLayouts.h"
#include "engine/analysis/e_uReaderMethods.h"
#include "engine/analysis/e_uReaderTable.h"

namespace {
static_assert(std::size(TBtrfsDamage{}.NodeFaults) == BTRFS_STATUS_COUNT);

TDamageReport DamageOf(const TDriveInfo& drive)
{
    TDamageReport report;
    const TBtrfsInfo* info = Btrfs.Volumes.Find(drive);
    if (!info) return report;
    const TBtrfsDamage& d = info->Damage;
    report.DamagedRecords = d.DamagedNodes + d.BadChunkItems;
    std::string reason;
    const auto add = [&](const std::string& text) { reason += (reason.empty() ? "" : "; ") + text; };
    if (d.DamagedNodes > 0)
        add(std::to_string(d.DamagedNodes) + " damaged tree nodes" + DamageCauses(d.NodeFaults, BtrfsStatusName));
    if (d.BadChunkItems > 0) add(std::to_string(d.BadChunkItems) + " bad chunk items");
    if (d.UnmappedReads > 0) add(std::to_string(d.UnmappedReads) + " unmapped or unreadable ranges");
    report.Damaged = d.DamagedNodes > 0 || d.BadChunkItems > 0;
    report.Reason = reason;
    return report;
}

void CopyLayout(const TBtrfsInfo& from, TBtrfsInfo& to)
{
    to = from;
    to.Damage = TBtrfsDamage();
}

}  // namespace

void RegisterBtrfsReader()
{
    TFileSystemReader reader;
    reader.Variants = {{fsBtrfs, "Btrfs"}};
    reader.MountTypes = {{"btrfs", fsBtrfs}};
    reader.AllocationUnit = auNone;
    reader.FilesHaveAttributes = true;
    reader.Probes.push_back(MakeProbe(50, 65536, fsBtrfs, &TBtrfs::IsPartition,
                                      {{0, int64_t(64) << 20, false}, {0, int64_t(256) << 30, false}}));
    reader.Probes.back().Signatures = {{ProbeBytes(kBtrfsMagicOffset, "_BHRfS_M")}};
    reader.CopyDriveState = [](const TDriveInfo& from, TDriveInfo& to) {
        const TBtrfsInfo* source = Btrfs.Volumes.Find(from);
        if (!source) return;
        TBtrfsInfo& dest = Btrfs.Volumes.For(to);
        dest = TBtrfsInfo();
        CopyLayout(*source, dest);
    };
    reader.ForgetDrive = [](uint64_t identity) { Btrfs.Volumes.Forget(identity); };
    UseSavedBtrfsBlock(reader);
    UseReaderMethods(reader, Btrfs);
    reader.GetDamage = DamageOf;

    reader.ScanOrder = 60;
    reader.PartRecProbe = BtrfsPartRecProbe;
    reader.PartRecDoBeforeAnalyse = BtrfsPartRecDoBeforeAnalyse;
    reader.PartRecAnalyseSectors = BtrfsPartRecAnalyseSectors;
    reader.PartRecWindowSignatures = BtrfsPartRecWindowSignatures;
    reader.PartRecDoAfterAnalyse = BtrfsPartRecDoAfterAnalyse;
    AddFileSystemReader(std::move(reader));
    RegisterRaidLayoutReader(fsBtrfs, [](TDriveContext drive) { return Btrfs.HasRaidInfo(&drive.Drive, drive.Number); });
}
