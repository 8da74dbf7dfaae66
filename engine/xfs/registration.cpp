// The XFS row of the reader table.
#include "engine/e_uReaderTable.h"
#include "engine/xfs/e_uXFS.h"

namespace {

TDamageReport DamageOf(const TDriveInfo& drive)
{
    TDamageReport report;
    const TXFSInfo* info = XFS.Volumes.Find(drive);
    if (!info) return report;
    const TXFSDamage& d = info->Damage;
    report.DamagedRecords = d.DamagedInodes + d.DamagedDirectoryBlocks;
    report.UnreadableSectors = d.UnreadableBytes / 512;
    std::string reason;
    const auto add = [&](const std::string& text) { reason += (reason.empty() ? "" : "; ") + text; };
    if (d.DamagedInodes > 0) add(std::to_string(d.DamagedInodes) + " damaged inodes");
    if (d.DamagedDirectoryBlocks > 0) add(std::to_string(d.DamagedDirectoryBlocks) + " damaged directory blocks");
    if (d.DirectoryLoop) add("directory loop");
    if (d.SectorSizeMismatch) add("sector size differs from the superblock's");
    if (d.UnreadableBytes > 0) add(std::to_string(d.UnreadableBytes) + " unreadable bytes");
    report.Damaged = d.DirectoryLoop;
    report.Reason = reason;
    return report;
}

void CopyLayout(const TXFSInfo& from, TXFSInfo& to)
{
    to = from;
    to.Damage = TXFSDamage();
}

}  // namespace

void RegisterXFSReader()
{
    TFileSystemReader reader;
    reader.Variants = {{fsXFS, "XFS"}};
    reader.MountTypes = {{"xfs", fsXFS}};
    reader.AllocationUnit = auBlocks;
    reader.FilesHaveAttributes = false;
    reader.Probes.push_back(MakeProbe(40, 0, fsXFS, &TXFS::IsPartition));
    UsePerDriveState(reader, XFS.Volumes, &TXFSInfo::SectorsPerBlock, CopyLayout);
    reader.ClearMemory = [] { XFS.ClearMemory(); };
    reader.GetDamage = DamageOf;

    reader.AnalyseSystem = [](TDriveContext drive) { XFS.AnalyseSystem(drive); };
    reader.GetDriveInfo = [](TDriveContext drive) { return XFS.GetDriveInfo(&drive.Drive); };
    reader.DoBeforeAnalyse = [](TDriveContext drive) { XFS.DoBeforeAnalyse(drive); };
    reader.DoAfterAnalyse = [](TDriveContext drive) { XFS.DoAfterAnalyse(drive); };
    reader.GetFiles = [](TDriveContext drive, TFileArray& result, bool rootDirOnly, const TOnFilesGotten& onFilesGotten) {
        XFS.GetFiles(&drive.Drive, result, rootDirOnly, onFilesGotten);
    };
    reader.GetFileData = [](TDriveContext drive, TByteDynArray& result, const TFile& file, int64_t start, int64_t size,
                            int32_t, int32_t incDataSector, TReadReport* report) {
        XFS.GetFileData(&drive.Drive, result, file, start, size, incDataSector, report);
    };
    reader.GetFileFragments = [](TDriveContext drive, const TFile& file, TFileFragments& result, bool& resident,
                                 int32_t) {
        resident = false;
        XFS.GetFileFragments(&drive.Drive, file, result);
    };
    reader.GetSizeOnDisk = [](TDriveContext drive, const TFile& file) { return XFS.GetSizeOnDisk(&drive.Drive, file); };
    reader.ScanOrder = 50;
    reader.PartRecProbe = XFSPartRecProbe;
    reader.FoundStructureSector = XFSFoundSuperblockSector;
    AddFileSystemReader(std::move(reader));
}
