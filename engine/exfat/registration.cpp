// The exFAT row of the reader table.
#include "engine/e_uReaderTable.h"
#include "engine/exfat/e_uexFAT.h"

namespace {

TDamageReport DamageOf(const TDriveInfo& drive)
{
    TDamageReport report;
    const TexFATInfo* info = exFAT.Volumes.Find(drive);
    if (!info) return report;
    const TexFATDamage& d = info->Damage;
    report.DamagedRecords = d.DamagedEntries;
    report.UnreadableSectors = d.UnreadableSectors;
    std::string reason;
    const auto add = [&](const std::string& text) { reason += (reason.empty() ? "" : "; ") + text; };
    if (d.BootFromBackup) add("boot sector damaged, backup used");
    if (d.DamagedEntries > 0) add(std::to_string(d.DamagedEntries) + " damaged entry sets");
    if (d.UnreadableSectors > 0) add(std::to_string(d.UnreadableSectors) + " unreadable sectors");
    report.Reason = reason;
    return report;
}

}  // namespace

void RegisterExFATReader()
{
    TFileSystemReader reader;
    reader.Variants = {{fsExFAT, "exFAT"}};
    reader.MountTypes = {{"exfat", fsExFAT}};
    reader.AllocationUnit = auClusters;
    reader.FilesHaveAttributes = true;
    {
        TRecognitionProbe probe;
        probe.Order = 110;
        probe.StructureOffset = 0;
        probe.Test = [](std::span<const uint8_t> buf, int64_t at) { return TexFAT::IsPartition(buf, at) ? fsExFAT : fsUnknown; };
        probe.Copies = {{12, 0, false}};
        reader.Probes.push_back(std::move(probe));
    }

    reader.CopyDriveState = [](const TDriveInfo& from, TDriveInfo& to) {
        const TexFATInfo* source = exFAT.Volumes.Find(from);
        if (!source) return;
        TexFATInfo& dest = ExFATInfoOf(to);
        dest = TexFATInfo();
        dest.SectorsPerCluster = source->SectorsPerCluster;
        dest.FATCount = source->FATCount;
        dest.FATFirstSector = source->FATFirstSector;
        dest.FATSize = source->FATSize;
        dest.DataFirstSector = source->DataFirstSector;
        dest.ClusterCount = source->ClusterCount;
        dest.RootDirFirstCluster = source->RootDirFirstCluster;
        dest.RootDirFirstSector = source->RootDirFirstSector;
        dest.PercentInUse = source->PercentInUse;
    };
    reader.ForgetDrive = [](uint64_t identity) { exFAT.Volumes.Forget(identity); };
    reader.ClearMemory = [] { exFAT.ClearMemory(); };
    reader.GetSectorsPerCluster = [](const TDriveInfo& drive, int64_t& result) {
        const TexFATInfo* state = exFAT.Volumes.Find(drive);
        result = state ? state->SectorsPerCluster : 0;
        return true;
    };
    reader.SetSectorsPerCluster = [](TDriveInfo& drive, int64_t perCluster) {
        ExFATInfoOf(drive).SectorsPerCluster = static_cast<int32_t>(perCluster);
    };
    reader.GetDamage = DamageOf;

    reader.AnalyseSystem = [](TDriveContext drive) { exFAT.AnalyseSystem(drive); };
    reader.GetDriveInfo = [](TDriveContext drive) { return exFAT.GetDriveInfo(&drive.Drive); };
    reader.DoBeforeAnalyse = [](TDriveContext drive) { exFAT.DoBeforeAnalyse(drive); };
    reader.DoAfterAnalyse = [](TDriveContext drive) { exFAT.DoAfterAnalyse(drive); };
    reader.GetFiles = [](TDriveContext drive, TFileArray& result, bool rootDirOnly,
                         const TOnFilesGotten& onFilesGotten) {
        exFAT.GetFiles(&drive.Drive, result, rootDirOnly, onFilesGotten);
    };
    reader.GetFileData = [](TDriveContext drive, TByteDynArray& result, const TFile& file, int64_t start,
                            int64_t size, int32_t, int32_t incDataSector, TReadReport*) {
        exFAT.GetFileData(&drive.Drive, result, file, start, size, incDataSector);
    };
    reader.GetFileFragments = [](TDriveContext drive, const TFile& file, TFileFragments& result, bool& resident,
                                 int32_t) {
        resident = false;
        exFAT.GetFileFragments(&drive.Drive, file, result);
    };
    reader.GetSizeOnDisk = [](TDriveContext drive, const TFile& file) {
        return exFAT.GetSizeOnDisk(drive.Drive, file);
    };
    reader.ScanOrder = 2;
    reader.ScanSubDriveSystem = fsExFAT;
    AddFileSystemReader(std::move(reader));
}
