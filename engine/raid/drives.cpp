// Assembled arrays as drives: the array as a disk, the volumes found on it.
#include <algorithm>
#include <cstdint>
#include <functional>

#include "engine/base/e_uCaught.h"
#include "engine/drives/e_uDrives.h"
#include "engine/catalog/e_uFileSystems.h"
#include "engine/discovery/e_uDiskImages.h"
#include "engine/discovery/e_uDrivesFill.h"
#include "engine/discovery/e_uSubDrives.h"
#include "engine/drives/e_uPartitionTables.h"
#include "engine/drives/e_uRecognition.h"
#include "engine/raid/e_uRaid.h"
#include "foundation/uCommonLanguage.h"
#include "foundation/uMessageLoop.h"

namespace {

constexpr int64_t kSmallestVolume = 8 << 20;

// An array the RAID engine assembled, not a space or a logical volume made of segments.
bool IsAssembledArray(const TDriveInfo& d)
{
    return TDrives::IsPhysical(d) && TDrives::IsRaid(d) && !TDrives::IsWSS(d) && !TDrives::IsLVM(d) && d.HasDetails();
}

// The members two layouts of one array read from: the same drives in the same columns.
bool SamePresentMembers(const TRaidInfo& a, const TRaidInfo& b)
{
    if (a.Disks.size() != b.Disks.size()) return false;
    for (size_t k = 0; k < a.Disks.size(); ++k) {
        const bool present = TRaid::IsMemberPresent(a.Disks[k].DriveNumber);
        if (present != TRaid::IsMemberPresent(b.Disks[k].DriveNumber) ||
            (present && a.Disks[k].DriveNumber != b.Disks[k].DriveNumber))
            return false;
    }
    return true;
}

// A volume found again: the same place and length, a gap again or a volume of the same file system.
bool SameVolume(const TDriveInfo& listed, const TDriveInfo& found)
{
    const bool listedGap = listed.ReceivedType == rtByUnallocatedSpace;
    return listed.FirstSector == found.FirstSector && listed.SectorsCount == found.SectorsCount &&
           listedGap == (found.ReceivedType == rtByUnallocatedSpace) &&
           (listedGap || listed.DefaultSystem == found.FileSystem);
}

}  // namespace

void TRaid::DescribeVolume(TDriveInfo& volume)
{
    // Recognition may read a sector size of its own; an array volume keeps the array's.
    const int32_t bytesPerSector = volume.BytesPerSector;
    const int64_t sectors = volume.SectorsCount;
    GetInfo(volume, false, true, false);
    volume.BytesPerSector = bytesPerSector;
    volume.SectorsCount = sectors;
    TDrives::SetDefaultInfo(volume);
    if (!volume.VolumeName.empty()) AddCaptionSuffix(volume.Caption, volume.VolumeName);
}

TFileArray TRaid::FindRootFiles(TDriveInfo& volume)
{
    TFileArray files;
    if (volume.FileSystem == fsUnknown) return files;
    DescribeVolume(volume);
    GetDriveFiles(&volume, files, true, {});
    return files;
}

TDriveInfo TRaid::GetRaidPhysical(const TRaidInfo& info)
{
    TDriveInfo d;
    TDrives::ClearInfo(d);
    d.Caption = d.Drive = GetType(info.RaidType, true, false);
    d.DriveTypes = {dtPhysical, dtRaid};
    d.DriveIcon = DiskNormal;
    d.FirstSector = 0;
    d.BytesPerSector = info.BytesPerSector >= 1 ? info.BytesPerSector : 512;
    d.SectorsCount = (info.Size > 0 ? info.Size : GetSize(info)) / d.BytesPerSector;
    d.Details().RaidInfo = info;
    TDrives::SetDefaultInfo(d);
    return d;
}

bool TRaid::AddSubDrive(TDriveInfo& parent, int64_t offset, int64_t size, std::vector<TDriveInfo>& result,
                        bool ifPartitionOnly)
{
    if (offset < 0 || size <= 0 || offset > parent.SectorsCount - size) return false;
    if (size * parent.BytesPerSector < kSmallestVolume) return false;
    TDriveInfo v;
    TDrives::ClearInfo(v);
    v.Caption = FormatLang(Lang_e_Raid[30], std::to_string(result.size()));
    v.Drive = parent.Drive;
    v.DriveTypes = {dtVolume, dtRaid};
    v.DriveIcon = DiskNormal;
    v.FirstSector = offset;
    v.BytesPerSector = parent.BytesPerSector;
    v.SectorsCount = size;
    v.Details().RaidInfo = parent.Details().RaidInfo;
    // The probe reads through the volume's own record, so through the array.
    if (!RecognizeFileSystem(v)) {
        if (ifPartitionOnly) return false;
        v.FileSystem = fsUnknown;
    }
    TDrives::SetDefaultInfo(v);
    result.push_back(std::move(v));
    return true;
}

std::vector<TDriveInfo> TRaid::FindDrives(TDriveInfo& array, bool addUnallocatedSpaceToEmptyDisk)
{
    std::vector<TDriveInfo> result;
    try {
        // Each table entry, its position counted in `scale` array sectors per sector of the table.
        const auto addVolumes = [&](const TVolumes& volumes, int64_t scale) {
            for (const TVolume& v : volumes) {
                if (v.StartingSector > uint64_t(INT64_MAX / scale) || v.SectorCount > uint64_t(INT64_MAX / scale)) continue;
                const int64_t start = int64_t(v.StartingSector) * scale;
                const int64_t count = start == 0 ? array.SectorsCount : int64_t(v.SectorCount) * scale;
                AddSubDrive(array, start, count, result, false);
                ProcessMessages();
            }
        };
        addVolumes(PartitionsInfo.GetVolumes(array), 1);
        // A stripe whose table reads only on its first member: the table read
        // there (as a mirror reads it), its positions scaled by the data members.
        const TRaidInfo& info = array.Details().RaidInfo;
        const auto members = int64_t(info.Disks.size());
        const int64_t data = info.RaidType == rt0 ? members : info.RaidType == rt5 ? members - 1 : 0;
        if (result.empty() && data > 0) {
            TDriveInfo first = array;
            first.Details().RaidInfo.RaidType = rt1;
            // Only a table the member shows: a member without one is not searched for a GPT header again.
            if (PartitionsInfo.GetPartitionStyle(first).Style != PARTITION_STYLE_RAW)
                addVolumes(PartitionsInfo.GetVolumes(first), data);
        }
        if (result.empty()) AddSubDrive(array, 0, array.SectorsCount, result, true);
        if (addUnallocatedSpaceToEmptyDisk || !result.empty()) AddUnallocatedSpaces(array, result);
    } catch (...) {
        NoteCaughtException("engine", "TRaid::FindDrives");
    }
    return result;
}

std::vector<TDriveInfo> TRaid::FindDrives(const TRaidInfo& info, bool addUnallocatedSpaceToEmptyDisk)
{
    TDriveInfo array = GetRaidPhysical(info);
    return FindDrives(array, addUnallocatedSpaceToEmptyDisk);
}

int32_t TRaid::AddRaid(const TRaidFound& raid, TDrives& drives, bool canAddToTreeView)
{
    TDriveInfo rec = GetRaidPhysical(raid.Info);
    // A kind without a size rule, or members without sizes: nothing to read.
    if (rec.SectorsCount <= 0) return -1;
    rec.Caption = rec.Drive = TDrives::AddRaidManufacturer(
        raid.Info, drives.GetRaidName(raid.Info, true, drives.PhysicalRaidsCount, drives.PhysicalJbodsCount));
    rec.VolumeName = rec.Caption;
    const int32_t n = drives.Add(rec, canAddToTreeView);
    AddVolumes(raid, drives, n, canAddToTreeView);
    return n;
}

void TRaid::AddVolumes(const TRaidFound& raid, TDrives& drives, int32_t array, bool canAddToTreeView)
{
    if (drives.IsWrongNumber(array)) return;
    const TDriveInfo* arrayRecord = &drives.List[size_t(array)];
    for (const TDriveInfo& found : raid.Drives) {
        TDriveInfo volume = found;
        volume.Drive = arrayRecord->Drive;
        volume.Caption = arrayRecord->Caption + " " + found.Caption;
        int32_t v = drives.Add(volume, false);
        if (drives.IsWrongNumber(v)) continue;
        TDriveInfo* volumeRecord = &drives.List[size_t(v)];
        DescribeVolume(*volumeRecord);
        // Adding and reading let messages run, which may renumber the list or drop drives.
        array = drives.List.IndexOf(arrayRecord);
        if (array < 0) return;
        v = drives.List.IndexOf(volumeRecord);
        if (v < 0) continue;
        drives.List[size_t(array)].Volumes.push_back(v);
        if (canAddToTreeView && drives.OnAdded) drives.OnAdded(v);
    }
}

int32_t TRaid::UpdateRaid(const TRaidFound& raid, TDrives& drives, int32_t listed, bool canAddToTreeView)
{
    TDriveInfo& array = drives.List[size_t(listed)];
    const uint64_t identity = array.Identity;
    // The layout the listed volumes were worked out with, and its status then.
    const TRaidInfo before = array.Details().RaidInfo;
    const TDriveInfo fresh = GetRaidPhysical(raid.Info);
    array.SectorsCount = fresh.SectorsCount;
    array.Details().RaidInfo = raid.Info;
    TDrives::SetDefaultInfo(array);
    // What was read of a volume while the array could not be read whole is not
    // kept once other members give other data.
    ReplaceVolumes(raid, drives, listed, !IsRaidBroken(before) || SamePresentMembers(before, raid.Info),
                   canAddToTreeView);
    return drives.FindByIdentity(identity);
}

void TRaid::RefreshVolumes(TDrives& drives, int32_t listed, bool canAddToTreeView)
{
    if (drives.IsWrongNumber(listed) || !IsAssembledArray(drives.List[size_t(listed)])) return;
    TDriveInfo& array = drives.List[size_t(listed)];
    TRaidInfo& info = array.Details().RaidInfo;
    const TRaidInfo before = info;  // as the listed volumes were worked out
    info.Status = GetStatus(info);
    TRaidFound found;
    found.Info = info;
    if (!HasUndetectedFields(info)) {
        TDriveInfo record = array;
        found.Drives = FindDrives(record, true);
    }
    ReplaceVolumes(found, drives, listed, SamePresentMembers(before, info) || !IsRaidBroken(before), canAddToTreeView);
}

void TRaid::RefreshArrays(TDrives& drives, bool canAddToTreeView)
{
    std::vector<uint64_t> arrays;
    for (const TDriveInfo& d : drives.List)
        if (IsAssembledArray(d)) arrays.push_back(d.Identity);
    for (const uint64_t identity : arrays) RefreshVolumes(drives, drives.FindByIdentity(identity), canAddToTreeView);
}

void TRaid::ReplaceVolumes(const TRaidFound& raid, TDrives& drives, int32_t listed, bool keepAnalyses,
                           bool canAddToTreeView)
{
    // A listed volume found again where it stands keeps its number and what was analysed of it.
    std::vector<bool> found(raid.Drives.size(), false);
    std::vector<uint64_t> stale;
    for (const int32_t v : drives.List[size_t(listed)].Volumes) {
        if (drives.IsWrongNumber(v)) continue;
        TDriveInfo& volume = drives.List[size_t(v)];
        size_t k = 0;
        while (k < raid.Drives.size() && (found[k] || !keepAnalyses || !SameVolume(volume, raid.Drives[k]))) ++k;
        if (k == raid.Drives.size()) {
            stale.push_back(volume.Identity);
            continue;
        }
        found[k] = true;
        volume.Details().RaidInfo = raid.Info;
        volume.Details().DefaultRaidInfo = raid.Info;
    }
    TRaidFound added;
    added.Info = raid.Info;
    for (size_t k = 0; k < raid.Drives.size(); ++k)
        if (!found[k]) added.Drives.push_back(raid.Drives[k]);
    AddVolumes(added, drives, listed, canAddToTreeView);
    // The others leave through the list's own removal, which renumbers every
    // holder; it serves the program's list (a list filled aside keeps them).
    if (stale.empty() || &drives != &Drives) return;
    std::vector<int32_t> numbers;
    for (const uint64_t identity : stale)
        if (const int32_t n = drives.FindByIdentity(identity); !drives.IsWrongNumber(n)) numbers.push_back(n);
    if (numbers.empty()) return;
    std::sort(numbers.begin(), numbers.end(), std::greater<>());
    const bool updating = drives.IsUpdating;
    drives.IsUpdating = true;
    for (const int32_t n : numbers) DeleteDrive(n);
    drives.IsUpdating = updating;
    if (!updating && drives.OnDeleted) drives.OnDeleted(numbers.back());
}
