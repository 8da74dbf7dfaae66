#include "engine/drives/e_uDriveDamage.h"

#include <string>

#include "engine/base/e_uCaught.h"
#include "engine/base/e_uReaderTable.h"
#include "engine/drives/e_uPartitionTables.h"
#include "engine/sectors/e_uSourceExtent.h"

namespace {

// The length the table of the listed disk gives the partition that starts
// where the drive does (the table read again); -1 when the drive is none of
// its partitions.
int64_t TableEntrySectors(const TDriveInfo& drive)
{
    if (drive.ReceivedType != rtByMBR && drive.ReceivedType != rtBySystemAndMBR) return -1;
    for (const TDriveInfo& disk : Drives.List) {
        if (!TDrives::IsPhysical(disk) || disk.Drive != drive.Drive || disk.FirstSector != 0) continue;
        for (const TVolume& v : PartitionsInfo.GetVolumes(disk))
            if (static_cast<int64_t>(v.StartingSector) == drive.FirstSector) return static_cast<int64_t>(v.SectorCount);
        return -1;
    }
    return -1;
}

}  // namespace

// The reader's report, with the faults its methods raised on the drive.
TDamageReport GetDriveDamage(const TDriveInfo& drive)
{
    const TFileSystemReader* row = GetFileSystemReader(drive.FileSystem);
    TDamageReport report = row && row->GetDamage ? row->GetDamage(drive) : TDamageReport{};
    // A partition whose extent its source does not hold: a disk image cut
    // short, or a table entry that claims more than the disk has.
    if (drive.SectorsCount > 0 && report.Reason.find("reaches past the end of its source") == std::string::npos &&
        ReachesPastSource(drive, drive.SectorsCount)) {
        report.Damaged = true;
        report.AddReason(LiesPastSource(drive) ? "partition lies past the end of its source"
                                               : "partition reaches past the end of its source");
    }
    // A table entry shorter than the volume that starts there: the volume is read to its own size.
    if (const int64_t entry = TableEntrySectors(drive); entry >= 0 && entry < drive.SectorsCount) {
        report.Damaged = true;
        report.AddReason("volume runs past its partition entry (the entry holds " + std::to_string(entry) +
                         " sectors, the volume is read to " + std::to_string(drive.SectorsCount) + ")");
    }
    for (const TFault& fault : NotedFaults()) {
        if (fault.Drive != drive.Identity) continue;
        report.Damaged = true;
        report.Reason += (report.Reason.empty() ? "" : "; ") + DescribeFault(fault);
    }
    return report;
}
