// HP Smart Array: near the end of every member the controller keeps a disk
// mark ("HPSA_RIS" with the disk's slot number) and a table of logical-drive
// records, each naming its members by slot. All numbers little-endian except
// the two sizes, which are big-endian. No checksum guards either area.
//
// A slot number alone does not identify a disk: disks of two controllers (or
// of two logical drives) use the same slot numbers. A member is therefore a
// marked disk with the slot that carries the logical drive's own record.
#include <algorithm>
#include <climits>
#include <cstdio>

#include "engine/drives/e_uDrives.h"
#include "engine/sectors/e_uReadSectors.h"
#include "engine/raid/e_uRaidVendors.h"

namespace {

// Distances from the disk's end, in sectors.
constexpr int64_t kMarkAt[] = {63488, 63168};
constexpr int64_t kRecordsAt[] = {63432, 63112};
constexpr int32_t kRecords = 65;
constexpr int32_t kRecordSectors = 4;
constexpr int32_t kRotateRows = 16;

// Sectors [lba, lba + count) of the drive into `buffer`; what lies past the drive's end stays zeros.
bool ReadArea(TDriveInfo& drive, int64_t lba, int32_t count, int32_t m, std::vector<uint8_t>& buffer)
{
    buffer.assign(size_t(count) * size_t(m), 0);
    if (lba < 0 || lba >= drive.SectorsCount) return false;
    const int64_t n = std::min<int64_t>(count, drive.SectorsCount - lba);
    TReadReport report;
    return ReadSectors(&drive, drive.FirstSector + lba, n, buffer.data(), &report) > 0;
}

struct THPDisk {
    int32_t DiskNumber = -1;
    int32_t PosInSlot = 0;
    std::vector<size_t> Raids;  // the logical drives whose records this disk carries
};

struct THPRaid {
    THPRecord Record;
    TRaidInfo Kind;
    int32_t Variant = 0;  // records of the same identifier that differ: 1, 2, ... after the first
};

bool SameRecord(const THPRecord& a, const THPRecord& b)
{
    return a.ID == b.ID && a.Level == b.Level && a.StripCode == b.StripCode && a.ParityGroups == b.ParityGroups &&
           a.RaidSectors == b.RaidSectors && a.DiskSectors == b.DiskSectors && a.Slots == b.Slots;
}

// The records at one base of the disk; false when the base holds none.
bool ReadRecords(TDriveInfo& drive, int64_t base, int32_t m, size_t disk, std::vector<THPDisk>& disks,
                 std::vector<THPRaid>& raids)
{
    bool any = false;
    std::vector<uint8_t> buffer;
    for (int32_t i = 0; i < kRecords; ++i) {
        const int64_t start = (base + 4 * int64_t(i)) * m + 32 * int64_t(i);
        if (!ReadArea(drive, start / m, kRecordSectors, m, buffer)) break;
        THPRecord record;
        const size_t at = size_t(start % m);
        if (!DecodeHPRecord(buffer, int64_t(at), record)) break;
        any = true;
        size_t index = raids.size();
        int32_t variants = 0;
        for (size_t k = 0; k < raids.size(); ++k) {
            if (raids[k].Record.ID != record.ID) continue;
            ++variants;
            if (SameRecord(raids[k].Record, record)) {
                index = k;
                break;
            }
        }
        if (index == raids.size()) {
            THPRaid raid;
            raid.Record = record;
            raid.Variant = variants;
            HPRaidKind(record, raid.Kind);
            raids.push_back(raid);
        }
        std::vector<size_t>& carried = disks[disk].Raids;
        if (std::find(carried.begin(), carried.end(), index) == carried.end()) carried.push_back(index);
    }
    return any;
}

// The array as the drive list takes it; members are the marked disks of the slots that carry this logical drive.
TRaidInfo BuildInfo(const THPRaid& raid, size_t index, const std::vector<THPDisk>& disks, TDrives& drives)
{
    const THPRecord& r = raid.Record;
    TRaidInfo info;
    TRaid::ClearInfo(info);
    info.Manufacturer = rmHP;
    info.RaidType = raid.Kind.RaidType;
    info.BlockOrder = rboHP;
    info.BlockSize = raid.Kind.BlockSize;
    info.DisksInGroup = raid.Kind.DisksInGroup;
    info.Size = r.RaidSectors <= uint64_t(INT64_MAX / 512) ? int64_t(r.RaidSectors) * 512 : 0;
    if (TRaid::HasRotateParity(info.RaidType)) info.RotateParity = kRotateRows;
    char id[40];
    if (raid.Variant == 0) std::snprintf(id, sizeof id, "%016llx", static_cast<unsigned long long>(r.ID));
    else std::snprintf(id, sizeof id, "%016llx.%d", static_cast<unsigned long long>(r.ID), raid.Variant);
    info.Uuid = id;
    // Sizes that no sector size could hold are not taken.
    const bool sizeFits = r.DiskSectors <= uint64_t(INT64_MAX / 65536);
    std::vector<int32_t> used;
    for (const uint8_t slot : r.Slots) {
        TRaidDisk member{-1, 0, sizeFits ? int64_t(r.DiskSectors) * 512 : 0};
        for (const THPDisk& disk : disks) {
            // A slot named twice does not make one disk two members.
            if (disk.PosInSlot != slot ||
                std::find(disk.Raids.begin(), disk.Raids.end(), index) == disk.Raids.end() ||
                std::find(used.begin(), used.end(), disk.DiskNumber) != used.end())
                continue;
            used.push_back(disk.DiskNumber);
            const TDriveInfo& drive = drives.List[size_t(disk.DiskNumber)];
            const int64_t m = DriveSectorSize(drive);
            const int64_t whole = drive.SectorsCount * m;
            member.DriveNumber = disk.DiskNumber;
            // A member never reaches past its disk's end.
            member.Size = r.DiskSectors > 0 && sizeFits ? std::min(int64_t(r.DiskSectors) * m, whole) : whole;
            break;
        }
        info.Disks.push_back(member);
    }
    // A logical drive larger than its members can hold is damage: it is as large as they are.
    const int64_t capacity = TRaid::GetSize(info);
    if (capacity > 0 && (info.Size <= 0 || info.Size > capacity)) info.Size = capacity;
    info.Status = TRaid::GetStatus(info);
    return info;
}

}  // namespace

void HPRaidKind(const THPRecord& r, TRaidInfo& info)
{
    const auto m = int32_t(r.Slots.size());
    int32_t g = r.ParityGroups;
    switch (r.Level) {
        case 0: info.RaidType = rt0; break;
        case 2:
            if (m >= 4) {
                info.RaidType = rt01;
                g = 2;
            } else {
                info.RaidType = rt1;
            }
            break;
        case 3: info.RaidType = g > 1 ? rt50 : rt5; break;
        case 5: info.RaidType = g > 1 ? rt60 : rt6; break;
        default: info.RaidType = rtAuto;
    }
    info.DisksInGroup = g >= 1 && g <= m ? m / g : m;
    switch (r.StripCode) {
        case 1: info.BlockSize = 128 * 1024; break;
        case 2: info.BlockSize = 256 * 1024; break;
        case 4: info.BlockSize = 512 * 1024; break;
        case 8: info.BlockSize = 1024 * 1024; break;
        default: info.BlockSize = 64 * 1024;
    }
}

void AutodetectHP(TRaidVendors& vendors, TDrives& drives, TRaidsInfo& raids)
{
    std::vector<THPDisk> disks;
    std::vector<uint8_t> sector;
    for (int32_t k = 0; k < drives.Count(); ++k) {
        TDriveInfo& drive = drives.List[size_t(k)];
        if (!TDrives::IsPhysical(drive) || TDrives::IsRaid(drive)) continue;
        const int32_t m = DriveSectorSize(drive);
        if (m <= 0) continue;
        for (const int64_t back : kMarkAt) {
            const int64_t lba = drive.SectorsCount - back;
            int32_t slot = -1;
            if (lba < 0 || !ReadArea(drive, lba, 1, m, sector) || !DecodeHPMark(sector, 0, slot))
                continue;
            disks.push_back({k, slot, {}});
            break;
        }
    }

    std::vector<THPRaid> found;
    for (size_t d = 0; d < disks.size(); ++d) {
        TDriveInfo& drive = drives.List[size_t(disks[d].DiskNumber)];
        const int32_t m = DriveSectorSize(drive);
        for (const int64_t back : kRecordsAt) {
            const int64_t base = drive.SectorsCount - back;
            if (base >= 0 && ReadRecords(drive, base, m, d, disks, found)) break;
        }
    }

    for (size_t i = 0; i < found.size(); ++i) {
        const TRaidInfo info = BuildInfo(found[i], i, disks, drives);
        raids.push_back(info);
        vendors.AddEngineerItem({"HP", std::to_string(found[i].Record.Level), -1, info, {}, false});
    }
}
