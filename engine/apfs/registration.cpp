// The APFS row of the reader table.
#include "engine/apfs/e_uAPFS.h"
#include "engine/base/e_uReaderMethods.h"
#include "engine/base/e_uReaderTable.h"

namespace {

// Registers the APFS reader and turns a container's damage counters into a report.
// RegisterAPFSReader fills one reader description with names, probes, saved-block support and
// callbacks, then hands it to the reader table. The callbacks work on the per-drive records in
// APFS.Volumes, and DamageOf is called with such a record to build the report.
TDamageReport DamageOf(const TAPFSInfo& info, const TDriveInfo&)
{
    const TAPFSDamage& d = info.Damage;
    TDamageReport report;
    report.DamagedRecords = d.DamagedNodes;
    // Counted in units of 512 bytes whatever the drive's sector size, rounded down: 1000 bytes
    // give 1.
    report.UnreadableSectors = d.UnreadableBytes / 512;
    report.AddCount(d.DamagedNodes, "damaged tree nodes" + DamageCauses(d.NodeFaults));
    report.AddCount(d.BadObjectMaps, "object maps that do not decode");
    report.AddCount(d.BadCheckpoints, "container superblock copies failing their checksum");
    report.AddCount(d.SkippedCheckpoints, "newer checkpoints whose volumes could not be read, an older one used");
    report.AddCount(d.SearchedVolumes, "volume superblocks found by a search, the container's object map not naming them");
    report.AddCount(d.LostVolumes, "volumes the container lists that could not be found");
    report.AddCount(d.BadVolumeSuperblocks, "volume superblocks failing their checksum or object id, used as they are");
    report.AddCount(d.ReplacedVolumes, "damaged volume superblocks replaced by a sound copy found by a search");
    report.AddCount(d.UnmappedObjects, "tree nodes missing from the object map");
    report.AddCount(d.BadExtents, "file extents outside the container");
    report.AddCount(d.UnreadableBytes, "unreadable bytes");
    // Unreadable bytes are reported above but do not by themselves mark the container as damaged.
    report.Damaged = d.DamagedNodes > 0 || d.BadObjectMaps > 0 || d.BadCheckpoints > 0 || d.SkippedCheckpoints > 0 ||
                     d.SearchedVolumes > 0 || d.LostVolumes > 0 || d.BadVolumeSuperblocks > 0 ||
                     d.ReplacedVolumes > 0 || d.UnmappedObjects > 0 || d.BadExtents > 0;
    return report;
}

}  // namespace

void RegisterAPFSReader()
{
    TFileSystemReader reader;
    reader.Variants = {{fsAPFS, "APFS"}};
    reader.MountTypes = {{"apfs", fsAPFS}};
    reader.PartitionCaption = 40;
    reader.SubDriveCaptions = {38, 39};
    reader.AllocationUnit = auBlocks;
    reader.MaxAllocationBytes = int64_t(64) * 1024;  // blocks of 4 KiB to 64 KiB
    reader.FilesHaveAttributes = false;
    reader.Probes.push_back(MakeProbe(10, 0, fsAPFS, &TAPFS::IsPartition));
    // Applies to the probe just added, so it must follow the push_back. The two signatures are the
    // container's and the volume's magic, the same two kinds IsPartition accepts, each after the
    // 32-byte object header.
    reader.Probes.back().Signatures = {{ProbeBytes(32, "NXSB")}, {ProbeBytes(32, "APSB")}};
    UsePerDriveState(reader, APFS.Volumes, &TAPFSInfo::SectorsPerBlock, CopyAllButDamage<TAPFSInfo>);
    UseSavedAPFSBlock(reader);
    UseDamageReport(reader, APFS.Volumes, DamageOf);
    UseReaderMethods(reader, APFS);
    reader.CaptionDetail = [](const TDriveInfo& drive) { return TAPFS::GetContainerCaption(drive); };
    // A container placed from a volume superblock is recognised there.
    reader.FoundStructureSector = [](const TDriveInfo& drive) -> int64_t {
        const TAPFSInfo* info = APFS.Volumes.Find(drive);
        // 0 means there is no such sector: a container read from its own superblock, or one
        // without volumes, gives none.
        if (!info || !info->IsContainerBroken || info->Volumes.empty()) return 0;
        return info->Volumes.front().SuperBlockSector;
    };
    reader.ScanOrder = 20;
    reader.PartRecProbe = APFSPartRecProbe;
    reader.PartRecWindowSignatures = TAPFS::PartRecWindowSignatures;
    reader.GetAreas = APFSAreas;
    // The description is moved away here, so everything must be set before this call.
    AddFileSystemReader(std::move(reader));
}
