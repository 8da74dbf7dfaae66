// The ReiserFS row of the reader table.
#include "engine/base/e_uReaderMethods.h"
#include "engine/base/e_uReaderTable.h"
#include "engine/reiserfs/e_uReiserFS.h"
#include "engine/sectors/e_uSourceExtent.h"

namespace {

// Reports what the tree walk found wrong with a ReiserFS volume, and enters the reader in the
// table. Registration fills one row with the probe, per-drive state, saved block and window pass,
// then hands it over. DamageOf is only passed along there as a callback; it reads the counters
// that the walk left in the volume's TReiserFSInfo.
TDamageReport DamageOf(const TReiserFSInfo& info, const TDriveInfo& drive)
{
    TDamageReport report;
    const TReiserFSDamage& d = info.Damage;
    report.DamagedRecords = d.RejectedNodes;
    // Blocks become sectors: 3 unreadable blocks of 8 sectors count as 24.
    report.UnreadableSectors = d.UnreadableBlocks * info.SectorsPerBlock;
    // A superblock at any other byte offset than the usual one was a copy. Sector 0 or an unknown
    // sector size proves nothing, so neither counts as one.
    const bool fromJournal = info.SuperBlockSector > 0 && drive.BytesPerSector > 0 &&
                             info.SuperBlockSector * drive.BytesPerSector != kReiserFSSuperblockOffset;
    if (info.LooseLeaves) report.AddReason("superblock lost, files taken from loose leaves");
    if (fromJournal) report.AddReason("superblock lost, taken from its copy in the journal");
    if (d.RejectedNodes > 0) {
        std::string why;
        // The first nonzero count opens the bracket and later ones add a comma; the bracket is
        // closed below only if one was opened.
        const auto count = [&](int64_t n, TReiserFSStatus status) {
            if (n > 0) why += std::string(why.empty() ? " (" : ", ") + DamageStatusName(status) + " " + std::to_string(n);
        };
        count(d.NodesBadValue, TReiserFSStatus::BadValue);
        count(d.NodesOutOfRange, TReiserFSStatus::OutOfRange);
        report.AddReason(std::to_string(d.RejectedNodes) + " damaged tree nodes" + (why.empty() ? "" : why + ")"));
    }
    // RootLevel is set only on a mismatch: with a tree height of 4, a root of level 2 is reported
    // as not 3.
    if (d.RootLevel > 0)
        report.AddReason("root block holds a node of level " + std::to_string(d.RootLevel) + ", not " +
                         std::to_string(info.TreeHeight - 1) + " as the tree height says");
    if (d.ChildrenPastVolume > 0)
        report.AddReason(std::to_string(d.ChildrenPastVolume) + " tree child pointers past the volume, " +
                         std::to_string(d.ChildrenFound) + " of their nodes found again by their keys");
    report.AddCount(d.UnreadableBlocks, "unreadable blocks");
    report.AddCount(d.UnnamedObjects, "objects without a name");
    // The block count says how far the volume goes: a source that ends before is cut, or the count damaged.
    const int64_t bps = drive.BytesPerSector;
    // The division tests the block count before it is multiplied, so a damaged count cannot
    // overflow. 1000 blocks of 4096 bytes reach sector 8000 at 512 bytes each.
    const bool cut = !info.LooseLeaves && bps > 0 && info.BlockSize > 0 && info.TotalBlockCount > 0 &&
                     info.TotalBlockCount <= INT64_MAX / info.BlockSize &&
                     ReachesPastSource(drive, info.TotalBlockCount * info.BlockSize / bps);
    if (cut) report.AddReason("volume reaches past the end of its source");
    // Unreadable blocks and unnamed objects are listed above but do not by themselves mark the
    // volume damaged.
    report.Damaged =
        d.RejectedNodes > 0 || info.LooseLeaves || fromJournal || d.RootLevel > 0 || cut || d.ChildrenPastVolume > 0;
    return report;
}

}  // namespace

void RegisterReiserFSReader()
{
    TFileSystemReader reader;
    reader.Variants = {{fsReiserFS, "ReiserFS"}};
    reader.MountTypes = {{"reiserfs", fsReiserFS}};
    reader.AllocationUnit = auBlocks;
    reader.MaxAllocationBytes = int64_t(0xFFFF);  // the superblock holds the block size in 16 bits
    reader.FilesHaveAttributes = false;
    reader.Probes.push_back(MakeProbe(60, kReiserFSSuperblockOffset, fsReiserFS, &TReiserFS::IsPartition));
    // The magic may sit anywhere in its field: the fields around it instead. Some
    // blocks, a block size of 512 to 32768 bytes, a tree height of 1 to 32, a version.
    reader.Probes.back().Signatures = {{ProbeNotValue(0, 4, 0), ProbeValue(44, 1, 0), ProbeNotValue(45, 1, 0),
                                        ProbeValue(68, 2, 0, 0xFFC0), ProbeNotValue(68, 2, 0), ProbeNotValue(72, 2, 0)}};
    UsePerDriveState(reader, ReiserFS.Volumes, &TReiserFSInfo::SectorsPerBlock, CopyAllButDamage<TReiserFSInfo>);
    UseSavedReiserFSBlock(reader);
    // Takes the same Volumes as the per-drive state above, so the report sees the walk's counters.
    UseDamageReport(reader, ReiserFS.Volumes, DamageOf);
    UseUnixReaderMethods(reader, ReiserFS);
    reader.PartRecProbe = ReiserFSPartRecProbe;
    reader.ScanOrder = 70;
    UseWindowPass(reader, ReiserFSPartRecDoBeforeAnalyse, ReiserFSPartRecAnalyseSectors, ReiserFSPartRecWindowSignatures,
                  ReiserFSPartRecDoAfterAnalyse);
    reader.GetAreas = ReiserFSAreas;
    // The row is moved away here, so every field must be set before.
    AddFileSystemReader(std::move(reader));
}
