// The APFS row of the reader table.
#include "engine/apfs/e_uAPFS.h"
#include "engine/base/e_uReaderMethods.h"
#include "engine/base/e_uReaderTable.h"

namespace {

TDamageReport DamageOf(const TAPFSInfo& info, const TDriveInfo&)
{
    const TAPFSDamage& d = info.Damage;
    std::vector<std::string> more;
    if (d.BadCheckpoints > 0) more.push_back("container superblock copies failing their checksum");
    if (d.UnmappedObjects > 0) more.push_back("tree nodes missing from the object map");
    if (d.BadExtents > 0) more.push_back("file extents outside the container");
    TUnixDamageCounts counts;
    counts.DamagedDirectoryBlocks = d.DamagedNodes;
    counts.DirectoryBlockCauses = DamageCauses(d.NodeFaults);
    counts.UnreadableBytes = d.UnreadableBytes;
    return UnixDamageReport(counts, more);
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
    reader.Probes.back().Signatures = {{ProbeBytes(32, "NXSB")}, {ProbeBytes(32, "APSB")}};
    UsePerDriveState(reader, APFS.Volumes, &TAPFSInfo::SectorsPerBlock, CopyAllButDamage<TAPFSInfo>);
    UseSavedAPFSBlock(reader);
    UseDamageReport(reader, APFS.Volumes, DamageOf);
    UseReaderMethods(reader, APFS);
    reader.CaptionDetail = [](const TDriveInfo& drive) { return TAPFS::GetContainerCaption(drive); };
    // A container placed from a volume superblock is recognised there.
    reader.FoundStructureSector = [](const TDriveInfo& drive) -> int64_t {
        const TAPFSInfo* info = APFS.Volumes.Find(drive);
        if (!info || !info->IsContainerBroken || info->Volumes.empty()) return 0;
        return info->Volumes.front().SuperBlockSector;
    };
    reader.ScanOrder = 20;
    reader.PartRecProbe = APFSPartRecProbe;
    reader.PartRecWindowSignatures = TAPFS::PartRecWindowSignatures;
    reader.GetAreas = APFSAreas;
    AddFileSystemReader(std::move(reader));
}
