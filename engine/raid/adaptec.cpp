// Old Adaptec (HostRAID) metadata: an anchor in the last sector of every
// member names the disk's identifier and the sector of a configuration area,
// which describes the array and lists its members by identifier. All numbers
// big-endian; no checksum.
#include <algorithm>
#include <cstdio>

#include "engine/drives/e_uDrives.h"
#include "engine/sectors/e_uReadSectors.h"
#include "engine/raid/e_uRaidVendors.h"

namespace {

constexpr int32_t kAreaSectors = 4;

// value x sectorSize bytes; 0 when the product does not fit.
int64_t Bytes(uint64_t sectors, int32_t sectorSize)
{
    if (sectorSize <= 0 || sectors > uint64_t(INT64_MAX) / uint64_t(sectorSize)) return 0;
    return int64_t(sectors) * sectorSize;
}

struct TAdaptecDrive {
    int32_t DriveNumber = -1;
    uint32_t ID = 0;
};

struct TAdaptecRaid {
    TAdaptecConfig Config;
    int32_t SectorSize = 512;  // of the disk that supplied the area
};

}  // namespace

TRaidInfo AdaptecRaidInfo(const TAdaptecConfig& config, int32_t sectorSize)
{
    TRaidInfo info;
    TRaid::ClearInfo(info);
    info.Manufacturer = rmAdaptec;
    switch (config.Type) {
        case 0: info.RaidType = rt0; break;
        case 1: info.RaidType = rt1; break;
        default: info.RaidType = rtAuto;
    }
    // The stored block size is in bytes: one that is not a whole power-of-two
    // number of sectors is damage, and leaves the block size to be found.
    const bool wrong = sectorSize <= 0 || config.BlockSize % uint32_t(sectorSize) != 0 ||
                       TRaidVendors::IsWrongBlockSize(config.BlockSize / uint32_t(sectorSize));
    if (!wrong) info.BlockSize = int32_t(config.BlockSize);
    else if (TRaid::HasBlockSizes(info.RaidType)) info.BlockSize = -1;
    info.DisksInGroup = int32_t(config.Members.size());
    info.Name = config.Name;
    info.Size = Bytes(config.Sectors, sectorSize);
    char id[16];
    std::snprintf(id, sizeof id, "%08x", unsigned(config.ID));
    info.Uuid = id;
    for (const auto& [memberId, sectors] : config.Members) info.Disks.push_back({-1, 0, Bytes(sectors, sectorSize)});
    return info;
}

void AutodetectAdaptecOld(TRaidVendors& vendors, TDrives& drives, TRaidsInfo& raids)
{
    std::vector<TAdaptecDrive> disks;
    std::vector<TAdaptecRaid> found;
    std::vector<uint8_t> area;
    vendors.ForEachMemberDiskEnd(drives, [&](TDriveInfo& drive, int32_t k, const std::vector<uint8_t>& end, int32_t m) {
        TAdaptecAnchor anchor;
        const size_t last = size_t(TRaidVendors::kDiskEndSectors - 1) * size_t(m);
        if (!DecodeAdaptecAnchor(std::span(end).subspan(last, size_t(m)), 0, anchor)) return;
        if (std::none_of(disks.begin(), disks.end(), [&](const TAdaptecDrive& d) { return d.ID == anchor.ID; }))
            disks.push_back({k, anchor.ID});
        // The area must lie within the drive; the disk stays recorded for other disks' arrays.
        if (drive.SectorsCount <= 0 || anchor.ConfigSector > uint64_t(drive.SectorsCount - 1)) return;
        area.assign(size_t(m) * kAreaSectors, 0);
        if (ReadSectors(&drive, drive.FirstSector + int64_t(anchor.ConfigSector), kAreaSectors, area.data()) <= 0)
            return;
        TAdaptecConfig config;
        if (!DecodeAdaptecConfig(area, 0, config)) return;
        // Every member carries a copy of the area: the first one read stands.
        if (std::any_of(found.begin(), found.end(), [&](const TAdaptecRaid& r) { return r.Config.ID == config.ID; }))
            return;
        found.push_back({std::move(config), m});
    });
    for (const TAdaptecRaid& r : found) {
        TRaidInfo info = AdaptecRaidInfo(r.Config, r.SectorSize);
        for (size_t i = 0; i < info.Disks.size(); ++i)
            for (const TAdaptecDrive& d : disks)
                if (d.ID == r.Config.Members[i].first) {
                    info.Disks[i].DriveNumber = d.DriveNumber;
                    break;
                }
        info.Status = TRaid::GetStatus(info);
        raids.push_back(info);
        vendors.AddEngineerItem({"AdaptecOld", std::to_string(r.Config.Type), -1, info, {}, true});
    }
}
