// Intel firmware RAID: the configuration block ("Intel Raid ISM Cfg Sig. ")
// starts in the second-to-last sector of every member; a longer block goes on
// in the sectors before it. All numbers little-endian; only the first volume
// record is read.
#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>

#include "engine/drives/e_uDrives.h"
#include "engine/sectors/e_uReadSectors.h"
#include "engine/raid/e_uRaidVendors.h"

namespace {

constexpr int32_t kBlockSectors = 4;

struct TIntelRaid {
    TIntelBlock Block;
    TRaidInfo Info;
};

// The drive that carries the stored serial: exact first, then (for a deleted block) on its first 8 characters.
int32_t FindBySerial(const TDrives& drives, const std::string& serial, bool deleted)
{
    if (serial.empty()) return -1;
    for (int32_t k = 0; k < drives.Count(); ++k) {
        const TDriveInfo& d = drives.List[size_t(k)];
        if (d.HasDetails() && d.Details().Serial == serial) return k;
    }
    if (!deleted) return -1;
    const std::string head = serial.substr(0, 8);
    for (int32_t k = 0; k < drives.Count(); ++k) {
        const TDriveInfo& d = drives.List[size_t(k)];
        if (d.HasDetails() && d.Details().Serial.substr(0, 8) == head) return k;
    }
    return -1;
}

bool SameArray(const TRaidInfo& a, const TRaidInfo& b)
{
    if (a.RaidType != b.RaidType || a.BlockSize != b.BlockSize || a.Size != b.Size) return false;
    if (!a.Name.empty() && !b.Name.empty() && a.Name.size() != b.Name.size()) return false;
    if (a.Disks.size() != b.Disks.size()) return false;
    for (size_t i = 0; i < a.Disks.size(); ++i)
        if (a.Disks[i].DriveNumber != b.Disks[i].DriveNumber) return false;
    return true;
}

// The block as one buffer from the disk's cached end: the second-to-last
// sector first, then the sectors before it in disk order when the stored
// block size says how many there are, else from the nearest back.
std::vector<uint8_t> AssembleBlock(const std::vector<uint8_t>& end, int32_t m)
{
    const auto sector = [&](int32_t fromEnd) { return end.data() + size_t(TRaidVendors::kDiskEndSectors - fromEnd) * size_t(m); };
    std::vector<uint8_t> block(size_t(m) * kBlockSectors, 0);
    std::memcpy(block.data(), sector(2), size_t(m));
    uint32_t blockBytes = 0;
    DecodeIntelBlockBytes(std::span(block).first(size_t(m)), 0, blockBytes);
    const uint64_t sectors = (blockBytes + uint64_t(m) - 1) / uint64_t(m);
    const bool known = sectors >= 2 && sectors <= uint64_t(kBlockSectors);
    for (int32_t j = 1; j < kBlockSectors; ++j) {
        const int32_t fromEnd = known ? (j < int32_t(sectors) ? 2 + int32_t(sectors) - j : 0) : 2 + j;
        if (fromEnd > 0) std::memcpy(block.data() + size_t(j) * size_t(m), sector(fromEnd), size_t(m));
    }
    return block;
}

}  // namespace

void AutodetectIntel(TRaidVendors& vendors, TDrives& drives, TRaidsInfo& raids)
{
    std::vector<TIntelRaid> copies;  // one per disk with a block
    vendors.ForEachMemberDiskEnd(drives, [&](TDriveInfo&, int32_t, const std::vector<uint8_t>& end, int32_t m) {
        const std::vector<uint8_t> block = AssembleBlock(end, m);
        TIntelBlock intel;
        if (!DecodeIntelBlock(block, 0, intel)) return;

        TRaidInfo info;
        TRaid::ClearInfo(info);
        info.Manufacturer = rmIntel;
        const int32_t n = intel.Members;
        info.DisksInGroup = n;
        switch (intel.Level) {
            case 0: info.RaidType = rt0; break;
            case 1:
                info.RaidType = n < 4 ? rt1 : rt10;
                if (n >= 4) info.DisksInGroup = n / 2;
                break;
            case 5: info.RaidType = rt5; info.BlockOrder = rboLeftAsynchronous; break;
            default: info.RaidType = rtAuto;
        }
        if (TRaidVendors::IsWrongBlockSize(intel.Strip) && TRaid::HasBlockSizes(info.RaidType)) info.BlockSize = -1;
        else info.BlockSize = int32_t(intel.Strip) * m;
        // A volume larger than any disk could be is damage: no size is taken from it.
        const int64_t size = intel.VolumeSectors <= uint64_t(INT64_MAX / m) ? int64_t(intel.VolumeSectors) * m : 0;
        info.Size = size;
        int64_t member = 0;
        switch (info.RaidType) {
            case rt0: member = n > 0 ? size / n : 0; break;
            case rt1: member = size; break;
            case rt5: member = n > 1 ? size / (n - 1) : 0; break;
            case rt10: member = n >= 2 ? size / (n / 2) : 0; break;
            default: member = 0;
        }
        info.Name = intel.Name;
        char family[16];
        // The family number changes with the set's members; the original one names the set for good.
        std::snprintf(family, sizeof family, "%08x", unsigned(intel.OrigFamily != 0 ? intel.OrigFamily : intel.Family));
        info.Uuid = family;
        for (int32_t i = 0; i < n; ++i) {
            const int32_t record = intel.Order.empty() ? i : intel.Order[size_t(i)];
            const int32_t number = record < int32_t(intel.Serials.size())
                                       ? FindBySerial(drives, intel.Serials[size_t(record)], intel.Deleted)
                                       : -1;
            info.Disks.push_back({number, 0, member});
        }
        info.Status = TRaid::GetStatus(info);
        copies.push_back({intel, info});
    });
    // A member that failed or was removed keeps the block as it was then: an older
    // generation of the same set, naming members that are gone. The newest copies
    // of a set describe it.
    const auto set = [](const TIntelBlock& b) { return b.OrigFamily != 0 ? b.OrigFamily : b.Family; };
    std::vector<TIntelRaid> found;
    for (const TIntelRaid& copy : copies) {
        if (std::any_of(copies.begin(), copies.end(), [&](const TIntelRaid& o) {
                return set(o.Block) == set(copy.Block) && o.Block.Generation > copy.Block.Generation;
            }))
            continue;
        bool merged = false;
        for (auto it = found.rbegin(); it != found.rend(); ++it)
            if (SameArray(it->Info, copy.Info)) {
                if (it->Info.Name.empty()) it->Info.Name = copy.Info.Name;
                merged = true;
                break;
            }
        if (!merged) found.push_back(copy);
    }
    for (const TIntelRaid& r : found) {
        raids.push_back(r.Info);
        vendors.AddEngineerItem({"Intel", std::to_string(r.Block.Level), -1, r.Info, r.Block.Version, false});
    }
}
