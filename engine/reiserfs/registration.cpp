// The ReiserFS row of the reader table.
#include "engine/e_uReaderTable.h"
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
    if (d.RejectedNodes > 0) add(std::to_string(d.RejectedNodes) + " damaged tree nodes");
    if (d.UnreadableBlocks > 0) add(std::to_string(d.UnreadableBlocks) + " unreadable blocks");
    if (d.UnnamedObjects > 0) add(std::to_string(d.UnnamedObjects) + " objects without a name");
    report.Damaged = d.RejectedNodes > 0;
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
    reader.FilesHaveAttributes = false;
    reader.Probes.push_back(MakeProbe(60, kReiserFSSuperblockOffset, fsReiserFS, &TReiserFS::IsPartition));
    UsePerDriveState(reader, ReiserFS.Volumes, &TReiserFSInfo::SectorsPerBlock, CopyLayout);
    reader.ClearMemory = [] { ReiserFS.ClearMemory(); };
    reader.GetDamage = DamageOf;

    reader.AnalyseSystem = [](TDriveContext drive) { ReiserFS.AnalyseSystem(drive); };
    reader.GetDriveInfo = [](TDriveContext drive) { return ReiserFS.GetDriveInfo(&drive.Drive); };
    reader.DoBeforeAnalyse = [](TDriveContext drive) { ReiserFS.DoBeforeAnalyse(drive); };
    reader.DoAfterAnalyse = [](TDriveContext drive) { ReiserFS.DoAfterAnalyse(drive); };
    reader.GetFiles = [](TDriveContext drive, TFileArray& result, bool rootDirOnly, const TOnFilesGotten& onFilesGotten) {
        ReiserFS.GetFiles(&drive.Drive, result, rootDirOnly, onFilesGotten);
    };
    reader.GetFileData = [](TDriveContext drive, TByteDynArray& result, const TFile& file, int64_t start, int64_t size,
                            int32_t, int32_t incDataSector, TReadReport* report) {
        ReiserFS.GetFileData(&drive.Drive, result, file, start, size, incDataSector, report);
    };
    reader.GetFileFragments = [](TDriveContext drive, const TFile& file, TFileFragments& result, bool& resident,
                                 int32_t) {
        resident = false;
        ReiserFS.GetFileFragments(&drive.Drive, file, result);
    };
    reader.GetSizeOnDisk = [](TDriveContext drive, const TFile& file) { return ReiserFS.GetSizeOnDisk(&drive.Drive, file); };
    reader.PartRecProbe = ReiserFSPartRecProbe;
    reader.ScanOrder = 70;
    AddFileSystemReader(std::move(reader));
}
