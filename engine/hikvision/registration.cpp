// The Hikvision row of the reader table.
#include "engine/e_uReaderTable.h"
#include "engine/hikvision/e_uHikvisionFS.h"

namespace {

TDamageReport DamageOf(const TDriveInfo& drive)
{
    TDamageReport report;
    const THikvisionInfo* info = HikvisionFS.Volumes.Find(drive);
    if (!info) return report;
    if (info->UnreadableIndexBlocks > 0) report.Reason = "index area unreadable";
    if (info->LayoutFromIndex) report.Reason += std::string(report.Reason.empty() ? "" : "; ") + "master sector and its copy lost, layout derived from the index";
    if (info->MasterSectorCopy) report.Reason += std::string(report.Reason.empty() ? "" : "; ") + "master sector read from its copy";
    return report;
}

void CopyLayout(const THikvisionInfo& from, THikvisionInfo& to)
{
    to = from;
    to.UnreadableIndexBlocks = 0;
}

}  // namespace

void RegisterHikvisionReader()
{
    TFileSystemReader reader;
    reader.Variants = {{fsHikvisionFS, "HikvisionFS"}};
    reader.AllocationUnit = auNone;
    reader.FilesHaveAttributes = false;
    reader.Probes.push_back(MakeProbe(90, 512, fsHikvisionFS, &THikvisionFS::IsPartition));
    // The signature's first letter, or a blank before it (0x08-0x0F holds every
    // blank but the space), some data blocks, and the system logs' offset and
    // size, the data area's offset and the block size above zero (their sign bits clear).
    {
        const TProbeWord blocks = ProbeNotValue(144, 4, 0);
        const TProbeWord logsOffset = ProbeValue(103, 1, 0, 0x80), logsSize = ProbeValue(111, 1, 0, 0x80);
        const TProbeWord dataOffset = ProbeValue(127, 1, 0, 0x80), blockSize = ProbeValue(143, 1, 0, 0x80);
        for (const TProbeWord first : {ProbeValue(16, 1, 'H', 0xDF), ProbeValue(16, 1, ' '), ProbeValue(16, 1, 0x08, 0xF8)})
            reader.Probes.back().Signatures.push_back({first, blocks, logsOffset, logsSize, dataOffset, blockSize});
    }
    UsePerDriveState(reader, HikvisionFS.Volumes, &THikvisionInfo::SectorsPerBlock, CopyLayout);
    UseSavedHikvisionBlock(reader);
    reader.GetDamage = DamageOf;
    reader.AnalyseSystem = [](TDriveContext drive) { HikvisionFS.AnalyseSystem(drive); };
    reader.GetDriveInfo = [](TDriveContext drive) { return HikvisionFS.GetDriveInfo(&drive.Drive); };
    reader.GetFiles = [](TDriveContext drive, TFileArray& result, bool rootDirOnly, const TOnFilesGotten& onFilesGotten) {
        HikvisionFS.GetFiles(&drive.Drive, result, rootDirOnly, onFilesGotten);
    };
    reader.GetFileData = [](TDriveContext drive, TByteDynArray& result, const TFile& file, int64_t start, int64_t size,
                            int32_t, int32_t incDataSector, TReadReport*) {
        HikvisionFS.GetFileData(&drive.Drive, result, file, start, size, incDataSector);
    };
    reader.GetSizeOnDisk = [](TDriveContext drive, const TFile& file) { return HikvisionFS.GetSizeOnDisk(&drive.Drive, file); };
    reader.PartRecProbe = HikvisionPartRecProbe;
    reader.ScanOrder = 90;
    reader.PartRecDoBeforeAnalyse = HikvisionPartRecDoBeforeAnalyse;
    reader.PartRecAnalyseSectors = HikvisionPartRecAnalyseSectors;
    reader.PartRecDoAfterAnalyse = HikvisionPartRecDoAfterAnalyse;
    AddFileSystemReader(std::move(reader));
}
