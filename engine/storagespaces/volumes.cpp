// Storage Spaces on the drive list: the databases of the listed partitions
// joined into pools, each space a drive whose rows of slabs are read through
// the RAID engine.
#include <algorithm>
#include <cstring>
#include <exception>

#include "engine/drives/e_uDrives.h"
#include "engine/discovery/e_uDrivesFill.h"
#include "engine/drives/e_uPartitionTables.h"
#include "engine/sectors/e_uReadSectors.h"
#include "engine/drives/e_uRecognition.h"
#include "engine/base/e_uVolumeLayers.h"
#include "engine/raid/e_uRaid.h"
#include "engine/raid/e_uRaidVendors.h"
#include "engine/storagespaces/e_uWSS.h"

// Holds only the text of the last failure. The map of each space lives in its drive's details, and
// ReadSectors works from that alone.
TWSS WSS;

namespace {

constexpr int64_t kRequestSectors = 64;

struct TDiskGUID {
    // Index in the drive list of the partition whose database names this disk as its own.
    int32_t DriveNumber = -1;
    std::string GUID;
};

// Bytes from the partition's first sector, in requests of 64 sectors.
bool ReadHead(TDrives& drives, int32_t n, int64_t bytes, std::vector<uint8_t>& out)
{
    TDriveInfo& d = drives.List[size_t(n)];
    const int64_t s = DriveSectorSize(d);
    // Rounded up to whole sectors and cut to the partition: 72192 bytes at 4096 a sector take 18
    // sectors.
    const int64_t sectors = std::min<int64_t>((bytes + s - 1) / s, d.SectorsCount);
    if (sectors <= 0) return false;
    out.assign(size_t(sectors * s), 0);
    for (int64_t at = 0; at < sectors; at += kRequestSectors) {
        const int64_t count = std::min(kRequestSectors, sectors - at);
        // Only a failure of the first request fails the read. After a later one the rest is still
        // read, so a database with a bad spot can give the chains that came through whole.
        if (ReadSectors(&d, d.FirstSector + at, count, out.data() + at * s) <= 0 && at == 0) return false;
    }
    return true;
}

// Joins the database of one more disk to the pools found so far. The pool's own fields stay those
// of the database read first; from later ones only the disks, spaces and slabs not yet known are
// added.
void Merge(std::vector<TWSS::TPool>& pools, TWSS::TPool&& pool)
{
    auto same = std::find_if(pools.begin(), pools.end(), [&](const TWSS::TPool& p) { return p.GUID == pool.GUID; });
    if (same == pools.end()) {
        pools.push_back(std::move(pool));
        return;
    }
    for (TWSS::TPhysicalDisk& d : pool.PhysicalDisks)
        if (std::none_of(same->PhysicalDisks.begin(), same->PhysicalDisks.end(),
                         [&](const TWSS::TPhysicalDisk& o) { return o.GUID == d.GUID; }))
            same->PhysicalDisks.push_back(std::move(d));
    for (TWSS::TVolume& v : pool.Volumes)
        if (std::none_of(same->Volumes.begin(), same->Volumes.end(),
                         [&](const TWSS::TVolume& o) { return o.GUID == v.GUID; }))
            same->Volumes.push_back(std::move(v));
    // A slab is known by its space, its row and its column, not by where it lies on a disk.
    for (const TWSS::TSlab& s : pool.Slabs)
        if (std::none_of(same->Slabs.begin(), same->Slabs.end(), [&](const TWSS::TSlab& o) {
                return o.VolumeID == s.VolumeID && o.VirtualDisk == s.VirtualDisk && o.Offset == s.Offset;
            }))
            same->Slabs.push_back(s);
}

// The layout that all rows of a space share, without members; BuildSegments copies it into each
// segment and fills in the disks.
TRaidInfo VolumeLayout(const TWSS::TVolume& v, int32_t bytesPerSector)
{
    TRaidInfo r;
    TRaid::ClearInfo(r);
    r.Manufacturer = rmWindows;
    r.RaidType = v.RaidType;
    r.BlockSize = TWSS::kBlockSize;
    // The general answer for the type; rt01 and rt10 replace it below, from the copies of the
    // space.
    r.DisksInGroup = TRaid::GetDisksInGroup(v.RaidType, v.ColumnsCount).front();
    r.BytesPerSector = bytesPerSector;
    r.ByteOrder = rboStandard;
    // The size on disk is unsigned; what does not fit a signed number is cut to the largest one.
    r.Size = int64_t(std::min<uint64_t>(v.Size, uint64_t(INT64_MAX)));
    r.Name = v.Name;
    if (v.RaidType == rt5) r.BlockOrder = rboLeftSynchronous;
    if (v.RaidType == rt1e) r.BlockOrder = rboNear;
    // VolumeKind multiplied the columns by the copies, so dividing gives the stripe width back: 4
    // members in 2 copies make groups of 2.
    if (v.RaidType == rt01) r.DisksInGroup = v.ColumnsCount / std::max(v.CopiesCount, 1);
    // Here a group is one mirrored set, so it has as many disks as there are copies.
    if (v.RaidType == rt10) r.DisksInGroup = v.CopiesCount;
    return r;
}

// The partitions of a space as its volumes; they read through the space's map too.
void AddSpaceVolumes(TDrives& drives, int32_t space, bool canAddToTreeView)
{
    const TVolumes parts = PartitionsInfo.GetVolumes(drives.List[size_t(space)]);
    int counter = 0;
    for (const TVolume& v : parts) {
        // Looked up anew in each round, because drives.Add below changes the list this refers
        // into.
        const TDriveInfo& sp = drives.List[size_t(space)];
        const auto start = int64_t(v.StartingSector), count = int64_t(v.SectorCount);
        // Comparing the count with what is left after start avoids a sum that could overflow. A
        // partition that starts at sector 0 is left out as well.
        if (start <= 0 || count <= 0 || start > sp.SectorsCount || count > sp.SectorsCount - start) continue;
        TDriveInfo d;
        TDrives::ClearInfo(d);
        d.Caption = sp.Caption + " Volume " + std::to_string(counter++);
        d.Drive = sp.Drive;
        d.DriveTypes = {dtVolume, dtWSS};
        d.DriveIcon = DiskNormal;
        d.PartitionType = v.PartitionType;
        d.FirstSector = start;
        d.SectorsCount = count;
        d.BytesPerSector = sp.BytesPerSector;
        // The volume gets its own copy of the map, so FillDrives must renew it here too when the
        // space's map changes.
        d.Details().WSSInfo = sp.Details().WSSInfo;
        d.Details().RaidInfo = sp.Details().RaidInfo;
        GetInfo(d, true, true, false);
        // Set again after the probe, so that the place and size from the partition table hold
        // whatever GetInfo put there.
        d.FirstSector = start;
        d.SectorsCount = count;
        d.BytesPerSector = drives.List[size_t(space)].BytesPerSector;
        TDrives::SetDefaultInfo(d);
        const int32_t n = drives.Add(d, canAddToTreeView);
        // The numbers kept here are how FillDrives later finds the volumes whose maps it must
        // renew.
        drives.List[size_t(space)].Volumes.push_back(n);
    }
}

// Finds the drive of a space from an earlier run by the GUID that FillDrives stored as its Serial;
// -1 when there is none.
int32_t ListedSpace(TDrives& drives, const std::string& guid)
{
    for (int32_t k = drives.Count() - 1; k >= 0; --k) {
        const TDriveInfo& d = drives.List[size_t(k)];
        if (TDrives::IsWSS(d) && d.HasDetails() && d.Details().Serial == guid) return k;
    }
    return -1;
}

}  // namespace

std::vector<TWSSSegment> TWSS::BuildSegments(const TVolume& volume, const TPool& pool, int32_t bytesPerSector,
                                             int64_t sectors, const TDrives& drives)
{
    std::vector<TWSSSegment> segments;
    if (bytesPerSector <= 0 || volume.ColumnsCount <= 0 || volume.ColumnsCount > 64) return segments;
    const TRaidInfo layout = VolumeLayout(volume, bytesPerSector);
    // Rows by offset, each taking the slabs that name it.
    std::vector<const TSlab*> slabs;
    for (const TSlab& s : pool.Slabs)
        if (s.VolumeID == volume.ID) slabs.push_back(&s);
    // Brings the slabs of a row together; being stable, it keeps those of one row in the order
    // they were read, which the choice between repeats below depends on.
    std::stable_sort(slabs.begin(), slabs.end(), [](const TSlab* a, const TSlab* b) { return a->Offset < b->Offset; });
    // A slab is 65536 sectors of 4096 bytes. A space of 100000 such sectors gives 1 + 1 = 2 rows,
    // the last one only partly used.
    const auto rows = uint64_t(sectors) / uint64_t(kSlabSize / bytesPerSector) + 1;
    for (size_t i = 0; i < slabs.size();) {
        const uint64_t o = slabs[i]->Offset;
        size_t j = i;
        while (j < slabs.size() && slabs[j]->Offset == o) ++j;
        if (o >= rows) break;  // past the space's size: sorted, so all the rest are too
        TWSSSegment seg;
        // In sectors of the pool: row 3 at 4096 bytes a sector starts at 196608.
        seg.Offset = int64_t(o) * (kSlabSize / bytesPerSector);
        seg.Raid = layout;
        seg.Raid.Disks.clear();
        // Other types place members by column, so all places exist from the start and one without
        // a slab stays a missing member. A mirror collects its members as they come.
        if (volume.RaidType != rt1) seg.Raid.Disks.assign(size_t(volume.ColumnsCount), TRaidDisk{});
        // Goes from the last slab of the row to the first. With the test at the end of the loop,
        // the earliest slab whose disk is present wins its column, and a missing disk does not
        // push out a present one.
        for (size_t k = j; k-- > i;) {
            const TSlab& s = *slabs[k];
            TRaidDisk member;
            for (const TPhysicalDisk& d : pool.PhysicalDisks)
                if (d.NumberInPool == s.PhysicalDisk) {
                    // Set by FillDrives from the databases it found, which is why it must do so
                    // before it builds segments; a pool disk that was not found still has -1.
                    member.DriveNumber = d.DriveNumber;
                    break;
                }
            if (!drives.IsWrongNumber(member.DriveNumber)) {
                const TDriveInfo& part = drives.List[size_t(member.DriveNumber)];
                const int64_t partBytes = part.SectorsCount * int64_t(DriveSectorSize(part));
                // The slab lies inside its partition, or the member is missing.
                if (s.Slab > uint64_t(partBytes / kSlabSize) || (int64_t(s.Slab) + 3) * kSlabSize > partBytes) {
                    member.DriveNumber = -1;
                } else {
                    // Slab 1 starts at 768 MiB from the partition's start.
                    member.Offset = (int64_t(s.Slab) + 2) * kSlabSize;
                    member.Size = partBytes - member.Offset;
                }
            } else {
                member.DriveNumber = -1;
            }
            if (volume.RaidType == rt1) {
                // A mirror takes each drive once. Missing members all have -1, so at most one of
                // them is added here.
                const bool present = std::any_of(seg.Raid.Disks.begin(), seg.Raid.Disks.end(), [&](const TRaidDisk& m) {
                    return m.DriveNumber == member.DriveNumber;
                });
                if (!present) seg.Raid.Disks.push_back(member);
            } else if (s.VirtualDisk >= 0 && s.VirtualDisk < volume.ColumnsCount) {
                TRaidDisk& at = seg.Raid.Disks[size_t(s.VirtualDisk)];
                if (drives.IsWrongNumber(at.DriveNumber) || !drives.IsWrongNumber(member.DriveNumber)) at = member;
            }
        }
        // Brings the mirror to its number of copies: with 3 copies and 2 members found, an empty
        // third is added, so the row's status is worked out from the full set.
        if (volume.RaidType == rt1) seg.Raid.Disks.resize(size_t(volume.CopiesCount), TRaidDisk{});
        // A member's size covers one slab of the row.
        for (TRaidDisk& m : seg.Raid.Disks)
            if (m.Size > kSlabSize) m.Size = kSlabSize;
        if (segments.empty() || segments.back().Offset != seg.Offset) segments.push_back(std::move(seg));
        i = j;
    }
    for (size_t k = 0; k < segments.size(); ++k) {
        const int64_t end = k + 1 < segments.size() ? segments[k + 1].Offset : sectors;
        // A segment runs up to the next one, and the last to the end of the space. When the size
        // is an exact number of rows, the extra row allowed above starts at that end or gets size
        // 0 there, never a negative one.
        segments[k].Size = std::max<int64_t>(end - segments[k].Offset, 0);
        // Worked out for each row, since the rows of one space can lie on different disks.
        segments[k].Raid.Status = TRaid::GetStatus(segments[k].Raid);
    }
    return segments;
}

void TWSS::FillDrives(TDrives& drives, bool canAddToTreeView)
{
    // Cleared first, so that Failure() speaks of this run only.
    FFailure.clear();
    try {
        std::vector<TDiskGUID> disks;
        std::vector<TPool> pools;
        for (int32_t n = 0; n < drives.Count(); ++n) {
            const TDriveInfo& d = drives.List[size_t(n)];
            // Databases are looked for in partitions only; the drives made from spaces, and their
            // volumes, carry dtWSS and are passed over when this runs again.
            if (TDrives::IsPhysical(d) || TDrives::IsWSS(d) || TDrives::IsLVM(d) || TDrives::IsRaid(d)) continue;
            if (d.ReceivedType == rtByUnallocatedSpace) continue;
            const int32_t s = DriveSectorSize(d);
            const int64_t partBytes = d.SectorsCount * s;
            std::vector<uint8_t> head;
            // Two reads: the head alone tells how long the database is, and only then is all of it
            // read.
            if (!ReadHead(drives, n, 16 * int64_t(s), head)) continue;
            const int64_t bytes = DatabaseBytes(head.data(), head.size(), s, partBytes);
            if (bytes < 0) continue;
            std::vector<uint8_t> all;
            if (!ReadHead(drives, n, bytes, all)) continue;
            TDatabase db;
            if (!ParseDatabase(all.data(), all.size(), s, partBytes, db)) continue;
            // When two partitions claim the same disk, the first in the list stands for it.
            if (std::none_of(disks.begin(), disks.end(), [&](const TDiskGUID& g) { return g.GUID == db.DiskGUID; }))
                disks.push_back({n, db.DiskGUID});
            Merge(pools, std::move(db.Pool));
        }
        // Starts only when all partitions have been read, since a pool's records name disks whose
        // partitions may come anywhere in the list.
        for (TPool& pool : pools) {
            for (TPhysicalDisk& d : pool.PhysicalDisks)
                for (const TDiskGUID& g : disks)
                    if (g.GUID == d.GUID) {
                        d.DriveNumber = g.DriveNumber;
                        break;
                    }
            for (const TVolume& v : pool.Volumes) {
                TDriveInfo rec;
                TDrives::ClearInfo(rec);
                rec.Caption = rec.Drive = v.Name;
                rec.Details().Serial = v.GUID;
                rec.DriveTypes = {dtPhysical, dtWSS, dtRaid};
                rec.DriveIcon = DiskNormal;
                rec.BytesPerSector = pool.BytesPerSector;
                // Whole sectors only; the limit leaves room to add sector numbers without
                // overflow.
                rec.SectorsCount = int64_t(std::min<uint64_t>(v.Size / uint64_t(pool.BytesPerSector), INT64_MAX / 2));
                rec.Details().RaidInfo = VolumeLayout(v, pool.BytesPerSector);
                rec.Details().WSSInfo.Segments = BuildSegments(v, pool, pool.BytesPerSector, rec.SectorsCount, drives);
                if (!rec.Details().WSSInfo.Segments.empty()) {
                    TRaidInfo& r = rec.Details().RaidInfo;
                    // The drive shows the members and status of its first row; reads go by the
                    // segments, each with its own.
                    r = rec.Details().WSSInfo.Segments.front().Raid;
                    r.Size = int64_t(std::min<uint64_t>(v.Size, INT64_MAX));
                    r.Name = v.Name;
                }
                // Must come before the drive is added, or the search would find the new entry
                // itself.
                const int32_t listed = ListedSpace(drives, v.GUID);
                TRaidVendors::TEngineerItem item;
                item.ReceivedFunction = "Windows Storage Spaces";
                item.OndiskRaidType = std::to_string(v.OnDiskRaidType);
                item.RaidInfo = rec.Details().RaidInfo;
                TRaidFound found;
                found.Info = rec.Details().RaidInfo;
                if (listed >= 0) {
                    // Seen before: a pool disk may have arrived since.
                    TDriveInfo& old = drives.List[size_t(listed)];
                    old.Details().WSSInfo = rec.Details().WSSInfo;
                    old.Details().RaidInfo = rec.Details().RaidInfo;
                    // Volumes hold copies of the map, so without this they would go on reading
                    // through the old one.
                    for (const int32_t k : old.Volumes)
                        if (!drives.IsWrongNumber(k)) drives.List[size_t(k)].Details().WSSInfo = rec.Details().WSSInfo;
                    // A space that showed no partitions before may show them now that more of its
                    // disks are there.
                    if (old.Volumes.empty()) AddSpaceVolumes(drives, listed, canAddToTreeView);
                    continue;
                }
                RaidVendors.AddAutodetected(found, item);
                // The probe reads through the space's own map; the sector size stays the pool's.
                GetInfo(rec, true, true, false);
                rec.BytesPerSector = pool.BytesPerSector;
                rec.FirstSector = 0;
                if (!rec.VolumeName.empty()) rec.Caption = v.Name + " (" + rec.VolumeName + ")";
                TDrives::SetDefaultInfo(rec);
                AddSpaceVolumes(drives, drives.Add(rec, canAddToTreeView), canAddToTreeView);
            }
        }
    } catch (const std::exception& e) {
        // What was added before stays listed.
        FFailure = e.what();
    }
}

int64_t TWSS::ReadSectors(PDriveInfo drive, int64_t startingSector, int64_t sectorCount, void* buffer,
                          TReadReport* report)
{
    if (!drive || !buffer || sectorCount <= 0 || startingSector < 0 || !drive->HasDetails()) return 0;
    const std::vector<TWSSSegment>& segments = drive->Details().WSSInfo.Segments;
    if (segments.empty()) return 0;
    // One sector size serves the whole space; it sets both the places in the buffer and the number
    // of bytes returned.
    const int32_t b = segments.front().Raid.BytesPerSector > 0 ? segments.front().Raid.BytesPerSector : 512;
    auto* out = static_cast<uint8_t*>(buffer);
    // The segment holding the first sector: the last one that starts at or before it.
    auto it = std::upper_bound(segments.begin(), segments.end(), startingSector,
                               [](int64_t s, const TWSSSegment& seg) { return s < seg.Offset; });
    // The read starts before the first segment, where nothing is mapped.
    if (it == segments.begin()) return 0;
    --it;
    int64_t s = startingSector, remaining = sectorCount, done = 0;
    for (; it != segments.end() && remaining > 0; ++it) {
        if (s < it->Offset || s > it->Offset + it->Size - 1) break;  // a gap ends the read
        // With rows of 65536 sectors, a read of 10 sectors from 65530 takes 6 from the first
        // segment and then 4 from the second, placed 6 sectors into the buffer.
        const int64_t n = std::min(remaining, it->Offset + it->Size - s);
        TReadReport got;
        Raid.ReadSectors(it->Raid, s - it->Offset, n, out + done * b, b, &got);
        // The engine reports damage relative to this part; the part's place in the buffer is
        // passed along to shift it to the caller's read.
        if (got.Damaged()) AddUnreadableOfPart(report, got, done * b, n * b);
        // Counted in full even when sectors could not be read: the report tells of those, while
        // the return value tells how far the map reached.
        done += n;
        remaining -= n;
        s += n;
    }
    return done * b;
}

void RegisterWSSLayer(TVolumeLayers& layers) { UseVolumeLayer(layers, &TVolumeLayers::ReadWSS, WSS); }
