// The ReiserFS row of the reader table.
#include "engine/analysis/e_uReaderTable.h"
#include "engine/reiserfs/e_uReiserFS.h"

namespace {

TDamageReport DamageOf(const TDriveInfo& drive)
{
    TDamageReport report;
    const TReiserFSInfo* info = ReiserFS.Volumes.Find(drive);
    if (!info) return report;
    const TReiserFSDamage& d = info->Damage;
    report.DamagedRecords = d.RejectedNodes;
    report.UnreadableSectors = d.UnreadableBlocks * info->SectorsPerBlock;
    std::string reason;
    const auto add = [&](const std::string& text) { reason += (reason.empty() ? "" : "; ") + text; };
    const bool fromJournal = info->SuperBlockSector > 0 && drive.BytesPerSector > 0 &&
                             info->SuperBlockSector * drive.BytesPerSector != kReiserFSSuperblockOffset;
    if (info->LooseLeaves) add("superblock lost, files taken from loose leaves");
    if (fromJournal) add("superblock lost, taken from its copy in the journal");
    if (d.RejectedNodes > 0) {
        std::string why;
        const auto count = [&](int64_t n, TReiserFSStatus status) {
            if (n > 0) why += std::string(why.empty() ? " (" : ", ") + ReiserFSStatusName(status) + " " + std::to_string(n);
        };
        count(d.NodesBadValue, TReiserFSStatus::BadValue);
        count(d.NodesOutOfRange, TReiserFSStatus::OutOfRange);
        add(std::to_string(d.RejectedNodes) + " damaged tree nodes" + (why.empty() ? "" : why + ")"));
    }
    if (d.UnreadableBlocks > 0) add(std::to_string(d.UnreadableBlocks) + " unreadable blocks");
    if (d.UnnamedObjects > 0) add(std::to_string(d.UnnamedObjects) + " objects without a name");
    report.Damaged = d.RejectedNodes > 0 || info->LooseLeaves || fromJournal;
    report.Reason = reason;
    return report;
}

void CopyLayout(const TReiserFSInfo& from, TReiserFSInfo& to)
{
    to = from;
    to.Damage = TReiserFSDamage();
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
    UsePerDriveState(reader, ReiserFS.Volumes, &TReiserFSInfo::SectorsPerBlock, CopyLayout);
    UseSavedReiserFSBlock(reader);
    reader.GetDamage = DamageOf;
    UseUnixReaderMethods(reader, ReiserFS);
    reader.PartRecProbe = ReiserFSPartRecProbe;
    reader.ScanOrder = 70;
    reader.PartRecDoBeforeAnalyse = ReiserFSPartRecDoBeforeAnalyse;
    reader.PartRecAnalyseSectors = ReiserFSPartRecAnalyseSectors;
    reader.PartRecDoAfterAnalyse = ReiserFSPartRecDoAfterAnalyse;
    AddFileSystemReader(std::move(reader));
}
