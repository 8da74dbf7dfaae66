/*
 * Answers questions about how drives relate to RAID layouts, physical disks and partition styles,
 * working from the global drive list. Layout readers are registered per file system in one shared
 * map, which HasRaidLayout consults for drives that are not RAIDs themselves. Failures there are
 * noted and reported as "no layout".
 */
#include "engine/drives/e_uRaidLayouts.h"

#include <algorithm>
#include <map>

#include "engine/drives/e_uDrives.h"
#include "engine/base/e_uReaderTable.h"
#include "engine/base/e_uCaught.h"

namespace {
std::map<TFileSystem, TRaidLayoutReader>& LayoutReaders()
{
    // Built on first use, so a registration made during static initialisation finds the map ready.
    static std::map<TFileSystem, TRaidLayoutReader> readers;
    return readers;
}
}  // namespace

void RegisterRaidLayoutReader(TFileSystem fileSystem, TRaidLayoutReader reader)
{
    // A second registration for the same file system replaces the first.
    LayoutReaders()[fileSystem] = std::move(reader);
}

bool HasRaidLayout(TDriveInfo& drive, bool& canEdit, int32_t driveNumber)
{
    canEdit = false;
    if (TDrives::IsRaid(drive)) {
        canEdit = true;
        return true;
    }
    try {
        // The readers register their layouts with the reader table.
        if (!GetFileSystemReader(drive.FileSystem)) return false;
        const auto it = LayoutReaders().find(drive.FileSystem);
        // A layout found by a reader returns true but leaves canEdit false; RAID drives alone set
        // it.
        return it != LayoutReaders().end() && it->second && it->second({drive, driveNumber});
    } catch (...) {
        NoteCaughtException("engine", "HasRaidLayout");
        return false;
    }
}

std::vector<int32_t> GetParentPhysicalDrives(int32_t n)
{
    std::vector<int32_t> result;
    if (Drives.IsWrongNumber(n)) return result;
    for (size_t i = 0; i < Drives.List.size(); ++i) {
        const TDriveInfo& d = Drives.List[i];
        // Volumes holds indexes into the same list, so a volume spread over several disks yields
        // several parents.
        if (TDrives::IsPhysical(d) && std::find(d.Volumes.begin(), d.Volumes.end(), n) != d.Volumes.end())
            result.push_back(int32_t(i));
    }
    return result;
}

std::string GetPhysicalPartitionStyle(const TDriveInfo& drive)
{
    if (TDrives::IsRaid(drive)) return std::string();
    for (const TPhysicalDrive& disk : Drives.FPhysicalDrives) {
        if (disk.Drive != drive.Drive) continue;
        switch (disk.PartitionStyle) {
        case PARTITION_STYLE_MBR: return "MBR";
        case PARTITION_STYLE_GPT: return "GPT";
        case PARTITION_STYLE_APM: return "APM";
        default: return "RAW";
        }
    }
    return std::string();
}
