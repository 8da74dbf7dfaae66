// Windows dynamic disks (Logical Disk Manager): every disk of a disk group
// carries the private header (PRIVHEAD), tables of contents (TOCBLOCK) and a
// copy of the group's database (VMDB, then fixed-size VBLK blocks of
// records). Multi-disk volumes become arrays; each partition is placed on its
// disk through the disk GUIDs. All numbers big-endian.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "engine/drives/e_uDrives.h"
#include "engine/sectors/e_uReadSectors.h"
#include "engine/raid/e_uRaidVendors.h"

namespace {

// ReadDatabase reads exactly this many sectors from the start of the database, 32 KiB at 512 bytes
// per sector, so the decoder gets nothing beyond that window.
constexpr int32_t kDatabaseSectors = 64;
constexpr int32_t kHeadSectors = 16;

// Sectors counted in the database as bytes; a count that cannot be bytes is damage and reads 0.
int64_t Bytes(uint64_t sectors, int32_t sectorSize)
{
    // Comparing with the quotient first means the product cannot overflow; the max keeps a sector
    // size of 0 out of the division. 2048 sectors of 512 bytes give 1048576.
    return sectors <= uint64_t(INT64_MAX / std::max(sectorSize, 1)) ? int64_t(sectors) * sectorSize : 0;
}

// DriveNumber is the index into TDrives::List, not the Drive value of the physical disk, and
// DiskGUID is the key that partitions are matched on.
struct TLdmDrive {
    int32_t DriveNumber = -1;
    int64_t Offset = 0;  // bytes to the logical disk area
    std::string DiskGUID;
};

// Collects results over the whole scan. A database found on one disk can name disks scanned later,
// so drives and arrays are joined only once the scan has ended.
struct TLdmRun {
    std::vector<TLdmDrive> Drives;
    std::vector<TLdmRaid> Raids;
};

bool ReadDisk(const TPhysicalDrive& disk, int32_t sectorSize, int64_t start, int32_t count, std::vector<uint8_t>& buffer)
{
    // The buffer is resized and zeroed before each read, so bytes that a read does not fill are
    // zeros and not leftovers of the previous call.
    buffer.assign(size_t(count) * size_t(sectorSize), 0);
    if (start < 0) return false;
    return ReadDeviceSectors(disk.Drive, buffer.data(), sectorSize, start, count, -1) > 0;
}

void RecordDisk(TDrives& drives, const TPhysicalDrive& disk, int32_t sectorSize, const TLdmPrivateHeader& h, TLdmRun& run)
{
    // The first disk recorded with a GUID keeps it; a later header with the same GUID changes
    // nothing.
    if (std::any_of(run.Drives.begin(), run.Drives.end(), [&](const TLdmDrive& d) { return d.DiskGUID == h.DiskGUID; }))
        return;
    // A disk without a matching physical, non-RAID entry in the list is not recorded, and its
    // partitions later keep drive number -1.
    for (int32_t k = 0; k < drives.Count(); ++k) {
        const TDriveInfo& d = drives.List[size_t(k)];
        if (!TDrives::IsPhysical(d) || TDrives::IsRaid(d) || d.Drive != disk.Drive) continue;
        run.Drives.push_back({k, Bytes(h.LogicalStart, sectorSize), h.DiskGUID});
        return;
    }
}

void ReadDatabase(const TPhysicalDrive& disk, int32_t sectorSize, int64_t lba, TLdmRun& run)
{
    std::vector<uint8_t> buffer;
    if (!ReadDisk(disk, sectorSize, lba, kDatabaseSectors, buffer)) return;
    TLdmDatabase db;
    // The disks of a group carry copies of one database, so this runs repeatedly for the same
    // volumes; BuildLdmVolumes drops those already in run.Raids.
    if (DecodeLdmDatabase(buffer, sectorSize, db)) BuildLdmVolumes(db, run.Raids);
}

void FindDatabase(TDrives& drives, const TPhysicalDrive& disk, TLdmRun& run)
{
    const auto s = int32_t(disk.DiskGeometry.BytesPerSector ? disk.DiskGeometry.BytesPerSector : 512);
    if (s < 512 || s > 65536) return;
    std::vector<uint8_t> buffer;
    TLdmPrivateHeader h;
    // On GPT disks the private header is the last sector of the metadata partition, and the table
    // of contents and database positions count from that partition's start. A partition at 34 with
    // 2048 sectors has its header at 2081.
    if (disk.PartitionStyle == PARTITION_STYLE_GPT) {
        for (const TVolume& v : disk.Volumes) {
            if (!v.PartitionType.Contains(ptLdmMetadata) || v.SectorCount == 0) continue;
            const auto start = int64_t(v.StartingSector);
            if (!ReadDisk(disk, s, start + int64_t(v.SectorCount) - 1, 1, buffer) ||
                !DecodeLdmPrivateHeader(buffer, 0, h))
                continue;
            RecordDisk(drives, disk, s, h, run);
            for (const uint64_t t : h.Toc) {
                // Limiting t to half the range leaves room for adding the partition start.
                if (t > uint64_t(INT64_MAX / 2) || !ReadDisk(disk, s, start + int64_t(t), 1, buffer)) continue;
                const int64_t db = DecodeLdmToc(buffer, 0);
                if (db <= 0) continue;
                if (db <= INT64_MAX / 2) ReadDatabase(disk, s, start + db, run);
                // The first table of contents that yields a positive position ends the search,
                // even when the database behind it cannot be read.
                break;
            }
        }
        return;
    }
    // Without GPT the header is looked for in the last whole sector, then sector by sector in the
    // first kHeadSectors. The search stops at the first hit, so h holds that header.
    const int64_t n = disk.DiskSize / s;
    if (n <= 0) return;
    bool found = ReadDisk(disk, s, n - 1, 1, buffer) && DecodeLdmPrivateHeader(buffer, 0, h);
    if (!found && ReadDisk(disk, s, 0, kHeadSectors, buffer))
        for (int32_t k = 0; k < kHeadSectors && !found; ++k)
            found = DecodeLdmPrivateHeader(std::span(buffer).subspan(size_t(k) * size_t(s), size_t(s)), 0, h);
    if (!found) return;
    RecordDisk(drives, disk, s, h, run);
    for (const uint64_t t : h.Toc) {
        // Here table of contents positions count backwards from the last sector: t = 1 reads
        // sector n - 2. The check against n keeps the result from going negative.
        if (t >= uint64_t(n) || !ReadDisk(disk, s, n - 1 - int64_t(t), 1, buffer)) continue;
        const int64_t db = DecodeLdmToc(buffer, 0);
        if (db <= 0) continue;
        if (disk.Volumes.empty()) return;
        // The metadata area starts where the header says; a header without
        // that field leaves it after the last partition.
        const TVolume& last = disk.Volumes.back();
        const uint64_t area = h.ConfigStart > 0 && h.ConfigStart < uint64_t(n) ? h.ConfigStart
                                                                                : last.StartingSector + last.SectorCount;
        // Comparing db with n - area tests that the database starts on the disk without forming a
        // sum that could overflow.
        if (area < uint64_t(n) && db < n - int64_t(area)) ReadDatabase(disk, s, int64_t(area) + db, run);
        return;
    }
}

}  // namespace

// Joins the records by object id: components to their volume, partitions to their component, disks
// to their partition. Volumes whose GUID is already in raids are skipped, so results from several
// disks can be gathered in one list.
void BuildLdmVolumes(const TLdmDatabase& db, std::vector<TLdmRaid>& raids)
{
    for (const TLdmVolume& v : db.Volumes) {
        if (std::any_of(raids.begin(), raids.end(), [&](const TLdmRaid& r) { return r.VolumeGUID == v.GUID; }))
            continue;
        TLdmRaid raid;
        raid.Kind.Size = v.Size;
        raid.VolumeGUID = v.GUID;
        raid.Name = v.Name;
        int32_t components = 0;
        for (const TLdmComponent& c : db.Components) {
            if (c.VolumeId != v.ObjectId) continue;
            ++components;
            // Layout, stripe size and width are taken from a component only while the type is
            // still rtAuto. Once a known layout has set it, further components add only their
            // partitions.
            if (raid.Kind.RaidType == rtAuto) {
                raid.OndiskRaidType = c.Layout;
                raid.Kind.BlockOrder = rboNone;
                switch (c.Layout) {
                    case 1: raid.Kind.RaidType = rt0; break;
                    case 2: raid.Kind.RaidType = rtJbod; break;
                    case 3: raid.Kind.RaidType = rt5; raid.Kind.BlockOrder = rboLeftSynchronous; break;
                    default: break;
                }
                raid.Kind.BlockSize = c.StripeSize;
                raid.Kind.DisksInGroup = c.Partitions;
            }
            std::vector<TLdmPartition> sorted;
            for (const TLdmPartition& p : db.Partitions) {
                if (p.ComponentId != c.ObjectId) continue;
                if (int32_t(sorted.size()) >= c.Partitions) break;
                const auto key = [](const TLdmPartition& x) { return std::make_pair(x.Column, x.OffsetInColumn); };
                // Insertion keeps the partitions ordered by column, then by offset within the
                // column: (1,0), (0,500), (0,0) end up as (0,0), (0,500), (1,0). This order
                // becomes the member order of the array.
                auto at = std::lower_bound(sorted.begin(), sorted.end(), p,
                                           [&](const TLdmPartition& a, const TLdmPartition& b) { return key(a) < key(b); });
                // A second partition at the same column and offset is dropped, so it takes up none
                // of the c.Partitions places.
                if (at != sorted.end() && key(*at) == key(p)) continue;
                TLdmPartition placed = p;
                for (const TLdmDisk& d : db.Disks)
                    if (d.ObjectId == p.DiskId) {
                        placed.DiskGUID = d.GUID;
                        break;
                    }
                sorted.insert(at, placed);
            }
            // Components are appended one after another, which is the column order PlaceBlock
            // expects for rt01: with two components of three partitions, column 4 mirrors column
            // 1.
            raid.Partitions.insert(raid.Partitions.end(), sorted.begin(), sorted.end());
        }
        // Several components are copies of one another: a stripe becomes rt01, RAID 5 keeps its
        // type, and the other types become rt1.
        if (components > 1) {
            if (raid.Kind.RaidType == rt0) raid.Kind.RaidType = rt01;
            else if (raid.Kind.RaidType != rt5) raid.Kind.RaidType = rt1;
        }
        raids.push_back(raid);
    }
}

void AutodetectWindows(TRaidVendors& vendors, TDrives& drives, TRaidsInfo& raids)
{
    TLdmRun run;
    // All disks are scanned before the first array is built, because the members are looked up in
    // run.Drives below.
    for (const TPhysicalDrive& disk : drives.FPhysicalDrives) {
        FindDatabase(drives, disk, run);
    }
    for (const TLdmRaid& r : run.Raids) {
        TRaidInfo info;
        TRaid::ClearInfo(info);
        info.Manufacturer = rmWindows;
        info.RaidType = r.Kind.RaidType;
        info.BlockOrder = r.Kind.BlockOrder;
        info.BlockSize = r.Kind.BlockSize;
        info.DisksInGroup = r.Kind.DisksInGroup;
        info.Size = r.Kind.Size;
        info.Uuid = r.VolumeGUID;
        if (info.BlockSize <= 0 && TRaid::HasBlockSizes(info.RaidType)) info.BlockSize = -1;
        for (const TLdmPartition& p : r.Partitions) {
            // A partition whose disk was not found still becomes a member, with drive number -1,
            // so the columns after it keep their numbers.
            TRaidDisk member{-1, p.Offset, p.Size};
            for (const TLdmDrive& d : run.Drives)
                if (!p.DiskGUID.empty() && d.DiskGUID == p.DiskGUID) {
                    member.DriveNumber = d.DriveNumber;
                    // Partition offsets count from the logical disk area, so its start is added:
                    // 32256 + 1048576 gives 1080832. The comparison keeps the sum from
                    // overflowing.
                    member.Offset = d.Offset <= INT64_MAX - p.Offset ? d.Offset + p.Offset : p.Offset;
                    break;
                }
            info.Disks.push_back(member);
        }
        // The status is computed from the finished info, so it has to come after the members are
        // filled in.
        info.Status = TRaid::GetStatus(info);
        raids.push_back(info);
        vendors.AddEngineerItem({"Windows", std::to_string(r.OndiskRaidType), -1, info, {}, true});
    }
}
