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
    reader.ClearMemory = [] { UFS.ClearMemory(); };
    reader.GetDamage = DamageOf;

    reader.AnalyseSystem = [](TDriveContext drive) { UFS.AnalyseSystem(drive); };
    reader.GetDriveInfo = [](TDriveContext drive) { return UFS.GetDriveInfo(&drive.Drive); };
    reader.DoBeforeAnalyse = [](TDriveContext drive) { UFS.DoBeforeAnalyse(drive); };
    reader.DoAfterAnalyse = [](TDriveContext drive) { UFS.DoAfterAnalyse(drive); };
    reader.GetFiles = [](TDriveContext drive, TFileArray& result, bool rootDirOnly, const TOnFilesGotten& onFilesGotten) {
        UFS.GetFiles(&drive.Drive, result, rootDirOnly, onFilesGotten);
    };
    reader.GetFileData = [](TDriveContext drive, TByteDynArray& result, const TFile& file, int64_t start, int64_t size,
                            int32_t, int32_t incDataSector, TReadReport* report) {
        UFS.GetFileData(&drive.Drive, result, file, start, size, incDataSector, report);
    };
    reader.GetFileFragments = [](TDriveContext drive, const TFile& file, TFileFragments& result, bool& resident,
                                 int32_t) {
        resident = false;
        UFS.GetFileFragments(&drive.Drive, file, result);
    };
    reader.GetSizeOnDisk = [](TDriveContext drive, const TFile& file) { return UFS.GetSizeOnDisk(&drive.Drive, file); };
    reader.PartRecProbe = UFSPartRecProbe;
    reader.ScanOrder = 80;
    AddFileSystemReader(std::move(reader));
}
