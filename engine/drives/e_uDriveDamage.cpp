#include "engine/drives/e_uDriveDamage.h"

#include <string>

#include "engine/base/e_uCaught.h"
#include "engine/base/e_uReaderTable.h"
#include "engine/sectors/e_uSourceExtent.h"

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
    for (const TFault& fault : NotedFaults()) {
        if (fault.Drive != drive.Identity) continue;
        report.Damaged = true;
        report.Reason += (report.Reason.empty() ? "" : "; ") + DescribeFault(fault);
    }
    return report;
}
