// The UFS row of the reader table.
#include "engine/e_uReaderTable.h"
#include "engine/ufs/e_uUFS.h"

namespace {

TDamageReport DamageOf(const TDriveInfo& drive)
{
    TDamageReport report;
    const TUFSInfo* info = UFS.Volumes.Find(drive);
    if (!info) return report;
    const TUFSDamage& d = info->Damage;
    report.DamagedRecords = d.DamagedInodes + d.DamagedDirectoryBlocks;
    report.UnreadableSectors = d.UnreadableBytes / 512;
    std::string reason;
    const auto add = [&](const std::string& text) { reason += (reason.empty() ? "" : "; ") + text; };
    if (d.DamagedInodes > 0) add(std::to_string(d.DamagedInodes) + " damaged inodes");
    if (d.DamagedDirectoryBlocks > 0) add(std::to_string(d.DamagedDirectoryBlocks) + " damaged directory blocks");
    if (d.DirectoryLoop) add("directory loop");
    if (d.UnreadableBytes > 0) add(std::to_string(d.UnreadableBytes) + " unreadable bytes");
    report.Damaged = d.DirectoryLoop;
    report.Reason = reason;
    return report;
}

void CopyLayout(const TUFSInfo& from, TUFSInfo& to)
{
    to = from;
    to.Damage = TUFSDamage();
}

}  // namespace

void RegisterUFSReader()
{
    TFileSystemReader reader;
    reader.Variants = {{fsUFS1, "UFS1"}, {fsUFS2, "UFS2"}};
    reader.GroupName = "UFS";
    reader.MountTypes = {{"ufs", fsUFS2}};
    reader.AllocationUnit = auBlocks;
    reader.FilesHaveAttributes = false;
    reader.Probes.push_back(MakeProbe(70, kUFS1SuperblockOffset, fsUFS1, &TUFS::IsPartitionUFS1));
    reader.Probes.push_back(MakeProbe(80, kUFS2SuperblockOffset, fsUFS2, &TUFS::IsPartitionUFS2));
    reader.Probes.push_back(MakeProbe(81, kUFS1SuperblockOffset, fsUFS2, &TUFS::IsPartitionUFS2AtUFS1Place));
    UsePerDriveState(reader, UFS.Volumes, &TUFSInfo::SectorsPerFragment, CopyLayout);
    reader.GetDamage = DamageOf;
    UseUnixReaderMethods(reader, UFS);
    reader.PartRecProbe = UFSPartRecProbe;
    reader.ScanOrder = 80;
    AddFileSystemReader(std::move(reader));
}
