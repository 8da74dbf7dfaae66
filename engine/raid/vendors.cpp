// Autodetection: every metadata reader over the drive list, each array found
// assembled and added once.
#include <algorithm>
#include <cstdio>
#include <exception>

#include "engine/drives/e_uDrives.h"
#include "engine/sectors/e_uReadSectors.h"
#include "engine/base/e_uVolumeLayers.h"
#include "engine/raid/RaidVendorNames.h"
#include "engine/raid/e_uRaidVendors.h"

TRaidVendors RaidVendors;

namespace {

// The metadata readers, in the order they run; other makers' formats join here.
const struct {
    const char* Name;
    TRaidVendors::TReader Read;
} kReaders[] = {{"Adaptec", AutodetectAdaptecOld}, {"Apple", AutodetectApple}, {"DDF", AutodetectDdf},
                {"HP", AutodetectHP},            {"Intel", AutodetectIntel}, {"Linux md", AutodetectLinux},
                {"Windows LDM", AutodetectWindows}};

// The listed array with the same maker and identifier; -1 when none.
int32_t FindListedArray(const TDrives& drives, const TRaidInfo& info)
{
    if (info.Uuid.empty()) return -1;
    for (int32_t k = 0; k < drives.Count(); ++k) {
        const TDriveInfo& d = drives.List[size_t(k)];
        if (!TDrives::IsPhysical(d) || !TDrives::IsRaid(d) || !d.HasDetails()) continue;
        const TRaidInfo& listed = d.Details().RaidInfo;
        if (listed.Manufacturer == info.Manufacturer && listed.Uuid == info.Uuid) return k;
    }
    return -1;
}

}  // namespace

void TRaidVendors::Clear()
{
    FEngineerItems.clear();
    FAutodetectedRaids.clear();
    FAutodetectedVendors.clear();
    FFillEngineerInfo = true;
}

void TRaidVendors::AddAutodetected(const TRaidFound& found, const TEngineerItem& item)
{
    FAutodetectedVendors.insert(found.Info.Manufacturer);
    FAutodetectedRaids.push_back(found);
    AddEngineerItem(item);
}

void TRaidVendors::AddEngineerItem(const TEngineerItem& item)
{
    if (FFillEngineerInfo) FEngineerItems.push_back(item);
}

void TRaidVendors::Autodetect(TDrives& drives, bool canAddToTreeView)
{
    // Each reader, and each array's assembly, is on its own: one that fails
    // (out of memory on a hostile size) is noted and the others go on.
    FFailures.clear();
    const auto guarded = [this](const std::string& what, const auto& step) {
        try {
            step();
        } catch (const std::exception& e) {
            FFailures.push_back(what + ": " + e.what());
        }
    };
    TRaidsInfo raids;
    guarded("reading the disks' ends", [&] { FillDiskEnds(drives); });
    for (const auto& reader : kReaders) guarded(reader.Name, [&] { reader.Read(*this, drives, raids); });
    ClearDiskEnds();
    FFillEngineerInfo = false;
    // Arrays still to assemble are renumbered with the list: an array whose
    // volumes change removes drives before the next one is assembled.
    FPendingRaids = std::move(raids);
    for (size_t k = 0; k < FPendingRaids.size(); ++k)
        guarded("assembling " + GetName(FPendingRaids[k].Manufacturer), [&] {
            const TRaidInfo info = FPendingRaids[k];
            FAutodetectedVendors.insert(info.Manufacturer);
            TRaidFound found;
            found.Info = info;
            const int32_t listed = FindListedArray(drives, info);
            if (listed >= 0 && TRaid::Same(drives.List[size_t(listed)].Details().RaidInfo, info)) {
                // Listed as it is: offered again, not assembled again.
                FAutodetectedRaids.push_back(found);
                return;
            }
            if (!TRaid::HasUndetectedFields(info)) found.Drives = Raid.FindDrives(info, true);
            FAutodetectedRaids.push_back(found);
            // Its volumes are worked out again whatever the list held: a member
            // that arrived may show what the members before it could not.
            if (listed >= 0) Raid.UpdateRaid(found, drives, listed, canAddToTreeView);
            else Raid.AddRaid(found, drives, canAddToTreeView);
        });
    FPendingRaids.clear();
}

void TRaidVendors::DriveRemoved(int32_t removed)
{
    const auto renumber = [removed](TRaidInfo& info) {
        for (TRaidDisk& member : info.Disks) {
            if (member.DriveNumber == removed) member.DriveNumber = -1;
            else if (member.DriveNumber > removed) --member.DriveNumber;
        }
    };
    for (TRaidFound& found : FAutodetectedRaids) renumber(found.Info);
    for (TRaidInfo& info : FPendingRaids) renumber(info);
}

void TRaidVendors::FillDiskEnds(TDrives& drives)
{
    FDiskEnds.clear();
    for (int32_t k = 0; k < drives.Count(); ++k) {
        TDriveInfo& d = drives.List[size_t(k)];
        if (!TDrives::IsPhysical(d) || TDrives::IsRaid(d)) continue;
        const int32_t m = DriveSectorSize(d);
        TDiskEnd end;
        end.DriveNumber = k;
        end.Bytes.assign(size_t(m) * kDiskEndSectors, 0);
        // A disk shorter than the cache keeps zeros before its first sector; a failed read keeps zeros.
        const int64_t count = std::min<int64_t>(d.SectorsCount, kDiskEndSectors);
        if (count > 0 && m > 0) {
            TReadReport report;
            ReadSectors(&d, d.FirstSector + d.SectorsCount - count, count,
                        end.Bytes.data() + size_t(kDiskEndSectors - count) * size_t(m), &report);
        }
        FDiskEnds.push_back(std::move(end));
    }
}

void TRaidVendors::ForEachMemberDiskEnd(TDrives& drives, const TDiskEndVisit& visit) const
{
    for (const TDiskEnd& end : FDiskEnds) {
        if (drives.IsWrongNumber(end.DriveNumber)) continue;
        TDriveInfo& drive = drives.List[size_t(end.DriveNumber)];
        if (!TDrives::IsPhysical(drive) || TDrives::IsRaid(drive)) continue;
        const int32_t sectorSize = DriveSectorSize(drive);
        if (sectorSize > 0 && end.Bytes.size() >= size_t(sectorSize) * kDiskEndSectors)
            visit(drive, end.DriveNumber, end.Bytes, sectorSize);
    }
}

bool TRaidVendors::IsWrongBlockSize(uint32_t value)
{
    if (value == 0 || value == 0xFFFFFFFF) return true;
    for (int i = 0; i <= 21; ++i)
        if (value == (1u << i)) return false;
    return true;
}

std::string TRaidVendors::GetUUIDText(const uint8_t* buffer, size_t size, size_t offset)
{
    std::string text;
    for (size_t i = 0; i < 16; ++i) {
        const size_t at = offset + i;
        char hex[3];
        std::snprintf(hex, sizeof hex, "%02x", unsigned(buffer && at < size ? buffer[at] : 0));
        text += hex;
        if (i % 4 == 3 && i < 15) text += '-';
    }
    return text;
}

std::string TRaidVendors::GetName(TRaidManufacturer manufacturer) { return GetRaidManufacturerName(manufacturer); }

void RegisterRaidLayers(TVolumeLayers& layers)
{
    layers.ReadRaid = [](PDriveInfo drive, int64_t start, int64_t count, void* buffer, TReadReport* report) {
        return Raid.ReadSectors(drive, start, count, buffer, report);
    };
    layers.Autodetect = [](TDrives& drives, bool canAddToTreeView) {
        RaidVendors.Autodetect(drives, canAddToTreeView);
    };
    layers.ClearAutodetected = [] { RaidVendors.Clear(); };
    layers.ManufacturerName = GetRaidManufacturerName;
    layers.LevelName = [](TRaidType type) { return type == rtAuto ? std::string() : TRaid::GetType(type, false, false); };
    layers.DriveRemoved = [](int32_t removed) { RaidVendors.DriveRemoved(removed); };
    layers.MembersLeft = [](TDrives& drives, const std::vector<uint64_t>& arrays) {
        for (const uint64_t identity : arrays) Raid.RefreshVolumes(drives, drives.FindByIdentity(identity), true);
    };
}
