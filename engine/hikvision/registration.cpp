// The Hikvision row of the reader table.
#include <climits>
#include <string>

#include "engine/base/e_uReaderMethods.h"
#include "engine/base/e_uReaderTable.h"
#include "engine/hikvision/e_uHikvisionFS.h"

namespace {

TDamageReport DamageOf(const THikvisionInfo& info, const TDriveInfo& drive)
{
    TDamageReport report;
    if (info.UnreadableIndexBlocks > 0) report.AddReason("index area unreadable");
    if (info.IndexMissing) report.AddReason("no index area found");
    if (info.LayoutFromIndex) report.AddReason("master sector and its copy lost, layout derived from the index");
    if (info.MasterSectorCopy) report.AddReason("master sector read from its copy");
    for (const int64_t size : {info.HikBtree1Size, info.HikBtree2Size})
        if (size > 0 && size < kHikvisionIndexBlock) {
            report.AddReason("index area smaller than one index block");
            break;
        }
    // The stated sizes against the drive: a disk cut short, a data area past the disk's end.
    const int64_t driveBytes = drive.SectorsCount > 0 && drive.BytesPerSector > 0 &&
                                       drive.SectorsCount <= INT64_MAX / drive.BytesPerSector
                                   ? drive.SectorsCount * drive.BytesPerSector
                                   : 0;
    if (driveBytes > 0 && info.DiskSize > driveBytes) report.AddReason("disk reaches past the end of its source");
    const int64_t diskBytes = info.DiskSize > 0 ? info.DiskSize : driveBytes;
    if (diskBytes > 0 && info.DataBlockSize > 0 && info.DataBlockCount > 0 &&
        (info.DataAreaOffset > diskBytes || info.DataBlockSize > diskBytes ||
         info.DataBlockCount > (diskBytes - info.DataAreaOffset) / info.DataBlockSize))
        report.AddReason("data area reaches past the disk's end");
    report.Damaged = !report.Reason.empty();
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
    UseDamageReport(reader, HikvisionFS.Volumes, DamageOf);
    UseReaderMethods(reader, HikvisionFS);
    reader.PartRecProbe = HikvisionPartRecProbe;
    reader.ScanOrder = 90;
    UseWindowPass(reader, HikvisionPartRecDoBeforeAnalyse, HikvisionPartRecAnalyseSectors,
                  HikvisionPartRecWindowSignatures, HikvisionPartRecDoAfterAnalyse);
    reader.GetAreas = HikvisionAreas;
    AddFileSystemReader(std::move(reader));
}
