// Drive enumeration: mounted volumes, unmounted partitions, gaps and disks,
// and device arrival.
#include "engine/discovery/e_uDrivesFill.h"
#include "engine/base/e_uVolumeLayers.h"

#include <fmt/printf.h>

#include <algorithm>
#include <memory>

#include "foundation/uCommonLanguage.h"
#include "foundation/uMessageLoop.h"
#include "engine/drives/e_uPartitionTables.h"
#include "engine/base/e_uReaderTable.h"
#include "engine/drives/e_uRecognition.h"
#include "engine/discovery/e_uSubDrives.h"
#include "engine/discovery/e_uPhysicalDriveTable.h"
#include "engine/sectors/e_uReadSectors.h"
#include "engine/sectors/e_uSourceExtent.h"
#include "foundation/uFunctions.h"
#include "platform/BlockDevices.h"
#include "engine/base/e_uCaught.h"

namespace {
// Taken from the geometry of the partition table record; FillLogicalDrives uses the system
// listing's own Removable flag instead.
bool IsRemovableMedia(const TPhysicalDrive& disk) { return disk.DiskGeometry.MediaType == 11; }

// Widened to 64 bits so that products of sector counts and this size are computed in 64 bits. It
// can be 0 when the geometry is unknown, so callers check before dividing by it.
int64_t DiskSectorSize(const TPhysicalDrive& disk) { return disk.DiskGeometry.BytesPerSector; }

// Call this last, once recognition and the fallbacks have settled the file system and the extent:
// a later change to those fields would leave the defaults behind.
void SetDefaults(TDriveInfo& d)
{
    d.DefaultSystem = d.FileSystem;
    d.Details().DefaultFirstSector = d.FirstSector;
    d.Details().DefaultBytesPerSector = d.BytesPerSector;
    d.Details().DefaultSectorsCount = d.SectorsCount;
}

std::string WithVolumeName(const std::string& caption, const std::string& volumeName)
{
    return volumeName.empty() ? caption : fmt::format("{} ({})", caption, volumeName);
}

// A mounted image's partitions read through the image's own block table.
void TakeImageData(const TDriveList& list, TDriveInfo& d)
{
    // The table comes from a record already in the list, so a mounted image has to be listed
    // before records of its regions are built. With no such record, as for an ordinary disk, the
    // region keeps its cleared image data.
    for (const TDriveInfo& other : list)
        if (other.Drive == d.Drive && TDrives::IsMounted(other) && other.Details().DiskImage.Compressed) {
            d.Details().DiskImage = other.Details().DiskImage;
            return;
        }
}

// A volume record for `count` sectors of the disk from `start`.
TDriveInfo RegionRecord(const TDriveList& list, const TPhysicalDrive& disk, bool isMountedDisk, int64_t start,
                        int64_t count, int64_t sectorSize)
{
    // Start and count are in the disk's own sectors, and the record reads from the disk's path,
    // not from a partition device. FirstSector is therefore an absolute position on that disk.
    TDriveInfo rec;
    TDrives::ClearInfo(rec);
    rec.Drive = disk.Drive;
    // The kind matters later: DeviceInserted deletes the records of a device that is gone but
    // spares those of kind dkImageFile.
    rec.DeviceKind = isMountedDisk ? dkImageFile : dkRegion;
    TakeImageData(list, rec);
    rec.DriveTypes = {dtVolume};
    rec.FirstSector = start;
    rec.SectorsCount = count;
    rec.BytesPerSector = static_cast<int32_t>(sectorSize);
    return rec;
}

// Removable or fixed (and mounted) disk flags and icon of a region of the disk.
void SetDiskKind(TDriveInfo& d, const TPhysicalDrive& disk, bool isMountedDisk)
{
    // Removable media takes precedence: a mounted disk gets dtMounted here only when its geometry
    // does not say removable.
    if (IsRemovableMedia(disk)) {
        d.DriveTypes.Include(dtRemovable);
        d.DriveIcon = DiskRemovable;
    } else {
        if (isMountedDisk) d.DriveTypes.Include(dtMounted);
        d.DriveIcon = DiskNormal;
    }
}
// Sectors read at a partition's start to find the volume there: room for
// every structure that lies behind a volume's first sector.
constexpr int64_t kVolumeStartSectors = 136;

// The sectors of the volume that starts where `region` does, as its own
// structures give them (the reader's probe of the partition search), read
// with `room` sectors from there to the disk's end and never past its
// source's end; 0 when no reader places a volume there.
int64_t OwnVolumeSectors(const TDriveInfo& region, int64_t room)
{
    TDriveInfo scanned = region;
    // Reader states are dropped by identity, so the trial runs under a new one and cannot disturb
    // states that belong to the caller's record. Both this identity and each candidate's are
    // forgotten again below.
    scanned.Identity = NewDriveIdentity();
    scanned.SectorsCount = room;
    const int64_t bps = scanned.BytesPerSector;
    if (bps <= 0 || room <= 0) return 0;
    // Zero-filled, because fewer sectors are read when less room is left, and the probes then see
    // zeros in the rest. With 512-byte sectors the buffer holds 136 * 512 = 69632 bytes.
    TByteDynArray buf(size_t(kVolumeStartSectors * bps), 0);
    ReadSectors(&scanned, scanned.FirstSector, std::min(kVolumeStartSectors, room), buf.data());
    int64_t sectors = 0;
    // The first probe that holds names the system, as recognition orders them.
    for (const TOrderedProbe& p : OrderedProbes()) {
        const int64_t at = p.probe->StructureOffset;
        // A probe whose structure would start past the buffer is skipped, which can happen for far
        // offsets on small sectors.
        if (!p.probe->Test || at >= int64_t(buf.size())) continue;
        const TFileSystem fs = p.probe->Test(buf, at);
        if (fs == fsUnknown || !p.reader->Serves(fs)) continue;
        TDriveInfo candidate = scanned;
        candidate.Identity = NewDriveIdentity();
        candidate.FileSystem = fs;
        // The reader gets the structure's position rounded down to a sector: offset 1080 with
        // 512-byte sectors becomes byte 1024, sector 2. Its answer counts only if the volume
        // starts exactly where the region does, so a structure belonging to a volume that starts
        // elsewhere gives no size.
        if (p.reader->PartRecProbe && p.reader->PartRecProbe(buf, at / bps * bps, {scanned, -1}, at / bps, candidate) &&
            candidate.FirstSector == scanned.FirstSector && candidate.SectorsCount > 0)
            sectors = SectorsInSource(&scanned, std::min(candidate.SectorsCount, room));
        ForgetReaderStates(candidate.Identity);
        // The search ends at the first recognised system even when its reader gave no usable size;
        // the result is then 0 rather than the answer of a later reader.
        break;
    }
    ForgetReaderStates(scanned.Identity);
    return sectors;
}
}  // namespace

// Finds the device among the listed disks and their partitions and gives at most one extent, in
// logical sectors of the disk. An unknown device gives an empty list. The disk number is the
// position in the system's listing, which MapVolumeToDiskPartition compares with DriveNumber.
std::vector<TDrives::TPhysicalDriveByVolume> GetVolumeDiskExtents(const std::string& device)
{
    std::vector<TDrives::TPhysicalDriveByVolume> extents;
    const std::vector<TSysDisk> disks = DeviceSource().ListDisks();
    for (size_t n = 0; n < disks.size(); ++n) {
        const TSysDisk& disk = disks[n];
        // The listing counts in units of 512 bytes. With 4096-byte sectors units is 8, so a
        // partition at Start512 2048 starts at sector 256. The lower bound of 1 prevents a
        // division by zero when the sector size is reported as 0.
        const int64_t units = std::max<int64_t>(disk.LogicalSectorSize / 512, 1);
        // A file system mounted straight from a disk covers all of it, so its extent starts at
        // sector 0.
        if (disk.DevicePath == device) {
            extents.push_back({static_cast<int32_t>(n), 0, disk.Size512 / units});
            return extents;
        }
        for (const TSysPartition& p : disk.Partitions)
            if (p.DevicePath == device) {
                extents.push_back({static_cast<int32_t>(n), p.Start512 / units, p.Size512 / units});
                return extents;
            }
    }
    return extents;
}

void TDrives::Fill()
{
    try {
        Clear();
        // The order matters: mapping volumes and finding gaps need the partition tables loaded
        // here, and the disk records made last collect the numbers of volumes already in the list.
        FillPartitions();
        ProcessMessages();
        FillVolumes(false);
        FillPhysicalDrives(false);
        // Arrays whose members are listed join as disks with their volumes.
        // Nothing is shown yet: the entries go before the first OnAdded.
        if (const auto& clear = VolumeLayers().ClearAutodetected) clear();
        // Detection comes after all volumes and disks are listed, since it works on this list. The
        // false tells it that nothing is displayed yet.
        if (const auto& autodetect = VolumeLayers().Autodetect) autodetect(*this, false);
        // Applies to the program's main list; a temporary TDrives, such as the one UpdateLanguage
        // fills, keeps these areas.
        if (this == &Drives) DropUnallocatedAreasOfMembers(false);
        // Announced in one pass at the end, so a listener sees the finished list with arrays
        // included and dropped areas already gone.
        if (OnAdded)
            for (int32_t n = 0; n < Count(); ++n) OnAdded(n);
    } catch (...) {
        NoteCaughtException("engine", "TDrives::Fill");
    }
}

void TDrives::FillPartitions() { SetMachineDisks(*this, PartitionsInfo.GetPhysicalDrives()); }

void TDrives::FillVolumes(bool canAddToTreeView)
{
    // Caption numbers start again at zero for each enumeration. They are used up in listing order,
    // so the same disks in the same order get the same numbers.
    FNextLocalNumber = FNextRemovableNumber = FNextSystemNumber = 0;
    FNextCaptionNumbers.fill(0);
    // Mounted volumes go first: their records and extents are what keeps AddUnlistedPartitions
    // from listing the same partition twice.
    FillLogicalDrives(canAddToTreeView);
    for (size_t i = 0; i < FPhysicalDrives.size(); ++i) {
        AddUnlistedPartitions(FPhysicalDrives[i], false, canAddToTreeView);
        // Gaps come after the disk's partitions, because whatever is not in the list or in a
        // mounted extent by now counts as free space.
        FillUnallocatedAreas(FPhysicalDrives[i], static_cast<int32_t>(i), false, canAddToTreeView);
    }
}

void TDrives::FillLogicalDrives(bool canAddToTreeView)
{
    // MapVolumeToDiskPartition appends to this for each mount; extents left from an earlier run
    // would hide partitions that are no longer mounted.
    FAllPhysicalDrivesByVolume.clear();
    std::vector<TSysMount> mounts;
    std::vector<TSysDisk> disks;
    try {
        mounts = DeviceSource().ListMounts();
        disks = DeviceSource().ListDisks();
    } catch (...) {
        // Without the listing no mounted volume is added, but FillVolumes goes on, and the
        // partitions then appear from the partition tables alone.
        NoteCaughtException("engine", "TDrives::FillLogicalDrives");
        return;
    }
    for (const TSysMount& mount : mounts) {
        // Caught per mount, so one volume that fails does not keep the others off the list.
        try {
            // Only volumes on the listed disks: optical drives, network shares and
            // pseudo file systems never show up.
            const TSysDisk* disk = nullptr;
            const TSysPartition* part = nullptr;
            for (const TSysDisk& d : disks) {
                // Matched by device number rather than by path. A match on the disk itself leaves
                // part null and means a file system without a partition; a match on a partition
                // sets both pointers.
                if (d.Major == mount.Major && d.Minor == mount.Minor) disk = &d;
                for (const TSysPartition& p : d.Partitions)
                    if (p.Major == mount.Major && p.Minor == mount.Minor) disk = &d, part = &p;
            }
            if (!disk) continue;

            TDriveInfo rec;
            ClearInfo(rec);
            // A provisional source: when the volume is matched to a partition table entry, mapping
            // replaces it with the disk's path and an absolute first sector.
            rec.Drive = part ? part->DevicePath : disk->DevicePath;
            rec.DeviceKind = dkVolume;
            // For a mounted volume this field holds the mount point, which Same uses to tell
            // volumes apart.
            rec.DriveLetter = mount.MountPoint;
            rec.ReceivedType = rtBySystem;
            rec.DriveTypes = {dtVolume};
            rec.DriveIcon = DiskNormal;
            rec.BytesPerSector = disk->LogicalSectorSize;
            const int64_t units = std::max<int64_t>(disk->LogicalSectorSize / 512, 1);
            rec.SectorsCount = (part ? part->Size512 : disk->Size512) / units;
            std::string caption;
            rec.VolumeName = GetVolumeName(mount.MountPoint);
            if (disk->Removable) {
                rec.DriveTypes.Include(dtRemovable);
                rec.DriveIcon = DiskRemovable;
                caption = rec.VolumeName.empty() ? Lang_e_Drives[7] : rec.VolumeName;
            } else {
                caption = rec.VolumeName.empty() ? Lang_e_Drives[6] : rec.VolumeName;
            }
            // The mount's word on the file system is a starting value; the engine's own
            // recognition can replace it during mapping.
            rec.FileSystem = FileSystemByMountType(mount.FileSystemType);
            rec.Caption = fmt::format("{} ({})", caption, mount.MountPoint);
            if (mount.MountPoint == "/") rec.PartitionType.Include(ptBoot);  // the system volume
            rec.DefaultSystem = rec.FileSystem;
            // Added before mapping, which works on the list entry by its number and not on this
            // local record.
            const int32_t n = Add(rec, canAddToTreeView);
            MapVolumeToDiskPartition(n);
        } catch (...) {
            NoteCaughtException("engine", "TDrives::FillLogicalDrives");
        }
        ProcessMessages();
    }
}

void TDrives::MapVolumeToDiskPartition(int32_t n)
{
    // Without partition tables there is nothing to map to, and the record stays as the system
    // described it.
    if (FPhysicalDrives.empty() || IsWrongNumber(n) || IsFloppy(List[n])) return;
    const std::vector<TPhysicalDriveByVolume> extents = GetVolumeDiskExtents(List[n].Drive);
    // Recorded before the check on their number, so the sectors count as used for the gap search
    // even when the volume is not mapped to a region.
    FAllPhysicalDrivesByVolume.insert(FAllPhysicalDrivesByVolume.end(), extents.begin(), extents.end());
    // A record describes one contiguous region, so a volume with no extent or several of them
    // keeps its own device as the source.
    if (extents.size() != 1) return;
    const TPhysicalDriveByVolume& extent = extents[0];
    TDriveInfo& rec = List[n];
    bool matched = false;
    for (const TPhysicalDrive& disk : FPhysicalDrives) {
        if (disk.DriveNumber != extent.PhysicalDriveNumber) continue;
        for (const TVolume& v : disk.Volumes) {
            // The start sector identifies the entry. If two entries share it, the first one wins
            // and matched blocks the rest.
            if (static_cast<int64_t>(v.StartingSector) != extent.StartingSector || matched) continue;
            matched = true;
            // From here on the volume is read as a region of the whole disk. AddUnlistedPartitions
            // finds it by just this pair of disk path and first sector.
            rec.Drive = disk.Drive;
            rec.DeviceKind = dkRegion;
            rec.ReceivedType = rtBySystemAndMBR;
            rec.BytesPerSector = static_cast<int32_t>(DiskSectorSize(disk));
            // Flags are added one at a time instead of assigned, so the ptBoot already given to
            // the volume mounted at / survives.
            for (int t = ptBoot; t <= ptAppleRaid; ++t)
                if (v.PartitionType.Contains(TPartitionType(t))) rec.PartitionType.Include(TPartitionType(t));
            rec.FirstSector = static_cast<int64_t>(v.StartingSector);
            rec.SectorsCount = static_cast<int64_t>(v.SectorCount);
            if (disk.PartitionStyle == PARTITION_STYLE_MBR && rec.FileSystem == fsUnknown)
                rec.FileSystem = rec.DefaultSystem = FileSystemByMBRType(v.MBRRecord.Structure.SystemIndicator);
        }
    }
    // Our own reading names the file system and its label, also of a volume
    // mounted straight from a whole disk.
    const TFileSystem systemSays = rec.FileSystem;
    // Recognition may reset the file system when it fails. The value kept above, from the mount or
    // else from the MBR type, is then put back.
    if (!::GetInfo(rec, true, true, true) && rec.FileSystem == fsUnknown) rec.FileSystem = systemSays;
    // A size found by mapping or recognition has priority; the extent's size fills in when neither
    // gave one.
    if (rec.SectorsCount <= 0) rec.SectorsCount = extent.SectorsCount;
    SetDefaults(rec);
}

void TDrives::AddUnlistedPartitions(const TPhysicalDrive& disk, bool isMountedDisk, bool canAddToTreeView)
{
    const int64_t sectorSize = DiskSectorSize(disk);
    // Stays 0 when the sector size is unknown, which also rules out the search for a volume's own
    // size below.
    const int64_t diskSectors = sectorSize > 0 ? disk.DiskSize / sectorSize : 0;
    for (const TVolume& v : disk.Volumes) {
        try {
            // Reserved partitions get no record here, so unless something else covers their
            // sectors, the gap search examines them like free space.
            if (v.PartitionType.Contains(ptReserved)) continue;
            const int64_t start = static_cast<int64_t>(v.StartingSector);
            const int64_t count = static_cast<int64_t>(v.SectorCount);
            // The start alone decides, not the length, because recognition may have changed the
            // size of the listed record.
            const bool listed = std::any_of(List.begin(), List.end(), [&](const TDriveInfo& d) {
                return d.Drive == disk.Drive && d.FirstSector == start;
            });
            // Covers a mounted volume whose record does not carry this disk path and start. The
            // test of DriveNumber keeps a disk with a negative number from matching any extent.
            const bool mounted = std::any_of(
                FAllPhysicalDrivesByVolume.begin(), FAllPhysicalDrivesByVolume.end(),
                [&](const TPhysicalDriveByVolume& e) {
                    return disk.DriveNumber >= 0 && e.PhysicalDriveNumber == disk.DriveNumber && e.StartingSector == start;
                });
            if (listed || mounted) continue;

            TDriveInfo rec = RegionRecord(List, disk, isMountedDisk, start, count, sectorSize);
            rec.PartitionType = v.PartitionType;
            rec.ReceivedType = rtByMBR;
            // A partition of a disk image cut before its start: listed, with
            // nothing to recognise and no file system taken from its type.
            if (sectorSize > 0 && disk.DiskSize > 0 && start >= diskSectors) {
                // Nothing can be read there, so the length in the entry is the one measure left.
                // For example, an image of 1000 sectors with an entry starting at sector 2048
                // comes this way.
                if (count * sectorSize < kMinListedBytes) continue;
                SetPartitionCaption(rec, disk, isMountedDisk, v.PartitionType);
                SetDefaults(rec);
                Add(rec, canAddToTreeView);
                ProcessMessages();
                continue;
            }
            // A volume that runs past its entry (an entry cut short) is read
            // to its own size, and the entry named damaged.
            if (const int64_t own = start < diskSectors ? OwnVolumeSectors(rec, diskSectors - start) : 0; own > count)
                rec.SectorsCount = own;
            // Tested after the size was corrected: an entry of 100 sectors holding a volume of
            // 204800 is judged by the larger number.
            if (rec.SectorsCount * sectorSize < kMinListedBytes) continue;
            // Recognise even though the sector size is already known.
            ::GetInfo(rec, true, true, true);
            // An entry of type 0 is unused unless a file system lies where it points.
            const bool unusedType = disk.PartitionStyle == PARTITION_STYLE_MBR && v.MBRRecord.Structure.SystemIndicator == 0;
            if (unusedType && rec.FileSystem == fsUnknown) continue;
            // The type byte is a fallback for MBR disks after recognition found nothing; with
            // other partition styles the system stays unknown.
            if (rec.FileSystem == fsUnknown && disk.PartitionStyle == PARTITION_STYLE_MBR)
                rec.FileSystem = FileSystemByMBRType(v.MBRRecord.Structure.SystemIndicator);
            // Has to follow recognition and the type fallback, since the caption and its counter
            // are chosen by the file system.
            SetPartitionCaption(rec, disk, isMountedDisk, v.PartitionType);
            rec.Caption = WithVolumeName(rec.Caption, rec.VolumeName);
            SetDefaults(rec);
            // Once listed, the record also blocks a second entry with the same start and takes its
            // sectors out of the gap search.
            Add(rec, canAddToTreeView);
        } catch (...) {
            NoteCaughtException("engine", "TDrives::AddUnlistedPartitions");
        }
        ProcessMessages();
    }
}

void TDrives::SetPartitionCaption(TDriveInfo& d, const TPhysicalDrive& disk, bool isMountedDisk,
                                  TPartitionTypes flags)
{
    // Runs even when a caption is already set, because the flags and the icon are needed either
    // way.
    SetDiskKind(d, disk, isMountedDisk);
    // An existing caption is kept and uses up no number. Otherwise the first fitting case wins:
    // removable media, then EFI or recovery partitions, then the reader's own caption, then the
    // general one. Each draws on its own counter, so the numbering of one kind has no holes from
    // another.
    if (!d.Caption.empty()) return;
    if (IsRemovableMedia(disk))
        d.Caption = FormatLang(Lang_e_Drives[17], FNextRemovableNumber++);
    else if (flags.Contains(ptEFI) || flags.Contains(ptRecovery))
        d.Caption = FormatLang(Lang_e_Drives[32], FNextSystemNumber++);
    else if (const TFileSystemReader* reader = GetFileSystemReader(d.FileSystem);
             reader && reader->PartitionCaption >= 0)
        d.Caption = FormatLang(Lang_e_Drives[reader->PartitionCaption], FNextCaptionNumbers[d.FileSystem]++,
                               reader->CaptionDetail ? DriveCaptionDetail(d) : std::string());
    else
        d.Caption = FormatLang(Lang_e_Drives[16], FNextLocalNumber++);
}

std::vector<TDrives::TPhysicalDriveByVolume> TDrives::ComputeUnallocatedAreas(const TPhysicalDrive& disk,
                                                                              int32_t index) const
{
    // Sorts the used ranges by start and sweeps a position over them. With 1000 sectors and ranges
    // 100-300, 200-250 and 600-1200 (ends exclusive), the gaps are 100 sectors at 0 and 300 at
    // 300; the position ends at 1200, so no tail is added.
    std::vector<TPhysicalDriveByVolume> gaps;
    const int64_t sectorSize = DiskSectorSize(disk);
    if (FPhysicalDrives.empty() || sectorSize == 0) return gaps;
    const int64_t end = disk.DiskSize / sectorSize;
    // What the listed drives of the disk and the extents of its mounted volumes cover.
    std::vector<std::pair<int64_t, int64_t>> used;
    // Disk records are left out, as they would cover everything. Unmounted partitions count
    // through this list, and records of earlier gaps count as used too.
    for (const TDriveInfo& d : List)
        if (d.Drive == disk.Drive && !IsPhysical(d) && d.SectorsCount > 0)
            used.emplace_back(d.FirstSector, d.FirstSector + d.SectorsCount);
    for (const TPhysicalDriveByVolume& e : FAllPhysicalDrivesByVolume)
        if (disk.DriveNumber >= 0 && e.PhysicalDriveNumber == disk.DriveNumber && e.SectorsCount > 0)
            used.emplace_back(e.StartingSector, e.StartingSector + e.SectorsCount);
    // The sweep relies on ascending starts; out of order, a gap could be reported over a range
    // that comes later.
    std::sort(used.begin(), used.end());
    int64_t pos = 0;
    for (const auto& [start, stop] : used) {
        if (pos >= end) break;
        // A range can start past the disk's end, as with a partition of a cut image, so the gap
        // before it is cut at the end.
        if (start > pos) gaps.push_back({index, pos, std::min(start, end) - pos});
        // The maximum keeps a range nested in an earlier one from moving the position back and
        // reporting used sectors as free.
        pos = std::max(pos, stop);
    }
    if (pos < end) gaps.push_back({index, pos, end - pos});
    return gaps;
}

void TDrives::FillUnallocatedAreas(const TPhysicalDrive& disk, int32_t index, bool isMountedDisk,
                                   bool canAddToTreeView)
{
    try {
        // The gaps are computed in full before the first is added, so records added in the loop do
        // not change the list of gaps being walked.
        for (const TPhysicalDriveByVolume& gap : ComputeUnallocatedAreas(disk, index))
            AddUnallocatedArea(disk, gap.SectorsCount, gap.StartingSector, isMountedDisk, canAddToTreeView);
    } catch (...) {
        NoteCaughtException("engine", "TDrives::FillUnallocatedAreas");
    }
}

void TDrives::AddUnallocatedArea(const TPhysicalDrive& disk, int64_t length, int64_t start, bool isMountedDisk,
                                 bool canAddToTreeView)
{
    const int64_t sectorSize = DiskSectorSize(disk);
    // A disk without a partition table is one file system when one starts at
    // its first sector, however small (a floppy, a small card): that gap is
    // examined whatever its size, and left out only when nothing is found.
    const bool wholeDisk = start == 0 && disk.Volumes.empty();
    // A file system found in a gap may leave a rest that is examined the same way.
    for (int pieces = 0; pieces < 64 && length > 0; ++pieces) {
        // The size is tested anew for each piece. The exception for a whole disk holds for the
        // first piece alone; a small rest behind the file system found there is ignored.
        const bool small = length * sectorSize < kMinListedBytes;
        if (small && !(wholeDisk && pieces == 0)) break;
        // The record first spans all that is left. Recognition may shrink it to the size of the
        // file system it finds, and the steps after Add depend on that.
        TDriveInfo rec = RegionRecord(List, disk, isMountedDisk, start, length, sectorSize);
        SetDiskKind(rec, disk, isMountedDisk);
        if (::GetInfo(rec, true, true, true)) {
            // A file system found in a gap is presented like a partition, with the usual caption
            // and numbering, and not as unallocated space.
            rec.ReceivedType = rtByMBR;
            SetPartitionCaption(rec, disk, isMountedDisk, {});
            rec.Caption = WithVolumeName(rec.Caption, rec.VolumeName);
        } else if (small) {
            // Reached for a small disk without a partition table on which nothing was recognised;
            // it gets no record.
            break;
        } else {
            rec.ReceivedType = rtByUnallocatedSpace;
            rec.FileSystem = fsUnknown;
            rec.Caption = FormatLang(Lang_e_Drives[23], UnallocatedCount++);
        }
        SetDefaults(rec);
        Add(rec, canAddToTreeView);
        // Ends the search when the record fills the gap, as one of unallocated space normally
        // does, or claims more than it. A size of zero or less would not advance the position.
        if (rec.SectorsCount <= 0 || rec.SectorsCount >= length) break;
        // With a gap at 2048 of 10000 sectors and a file system of 4000 found in it, the next
        // round examines 6000 sectors from 6048.
        start += rec.SectorsCount;
        length -= rec.SectorsCount;
    }
}

void TDrives::FillPhysicalDrives(bool canAddToTreeView)
{
    std::vector<TSysDisk> sys;
    try {
        // A failed listing costs models and serials, not the disks themselves: they are still
        // added below with numbered captions.
        sys = DeviceSource().ListDisks();
    } catch (...) {
        NoteCaughtException("engine", "TDrives::FillPhysicalDrives");
    }
    // Counts from 1 and advances only for disks without a model. The next free number is kept at
    // the end so that DeviceInserted can continue from it.
    int32_t c = 1;
    for (const TPhysicalDrive& disk : FPhysicalDrives) {
        try {
            TDriveInfo rec;
            ClearInfo(rec);
            rec.Details().DiskGeometry = disk.DiskGeometry;
            rec.BytesPerSector = static_cast<int32_t>(disk.DiskGeometry.BytesPerSector);
            rec.Details().DefaultBytesPerSector = rec.BytesPerSector;
            // With an unknown sector size the count keeps its cleared value instead of dividing by
            // zero.
            if (rec.BytesPerSector != 0) rec.SectorsCount = disk.DiskSize / rec.BytesPerSector;
            std::string model, serial;
            for (const TSysDisk& s : sys)
                if (s.DevicePath == disk.Drive) {
                    model = TrimText(s.Model);
                    // A loop device has no serial: the file behind it tells one image from another.
                    serial = TrimText(s.Serial.empty() ? s.BackingFile : s.Serial);
                }
            if (!model.empty()) {
                rec.VolumeName = rec.Caption = model;
            } else {
                rec.VolumeName = FormatLang(Lang_e_Drives[18], c++);
                rec.Caption = rec.VolumeName + " (" + FormatSize(disk.DiskSize, 0) + ")";
            }
            // Same compares this, so another disk or image behind the same device path is noticed
            // when devices are enumerated again.
            rec.Details().Serial = serial;
            rec.Drive = disk.Drive;
            // For a disk this field holds its number as text, not a mount point.
            rec.DriveLetter = std::to_string(disk.DriveNumber);
            rec.DeviceKind = dkPhysicalDisk;
            rec.DriveTypes = {dtPhysical};
            if (IsRemovableMedia(disk)) {
                rec.DriveTypes.Include(dtRemovable);
                rec.DriveIcon = DiskRemovable;
            } else {
                rec.DriveIcon = DiskNormal;
            }
            rec.FileSystem = rec.DefaultSystem = fsUnknown;
            rec.FirstSector = rec.Details().DefaultFirstSector = 0;
            rec.Details().DefaultSectorsCount = rec.SectorsCount;
            // These are positions in the list, so they are right only if the volumes were added
            // before. Arrays are left out even when they name the same device.
            for (int32_t n = 0; n < Count(); ++n)
                if (List[n].Drive == disk.Drive && !IsPhysical(List[n]) && !IsRaid(List[n])) rec.Volumes.push_back(n);
            Add(rec, canAddToTreeView);
        } catch (...) {
            NoteCaughtException("engine", "TDrives::FillPhysicalDrives");
        }
        ProcessMessages();
    }
    FNextDiskNumber = c;
}

bool TDrives::Same(const TDriveInfo& a, const TDriveInfo& b) const
{
    // An array matches nothing, not even another array, so callers cannot use this test to find an
    // array again.
    if (IsRaid(a) != IsRaid(b)) return false;
    if (IsRaid(a)) return false;  // arrays compare by their layout once the RAID engine exists
    if (IsPhysical(a) || IsPhysical(b)) {
        // A record without details counts as having an empty serial, which lets two such records
        // still match.
        const std::string serialA = a.HasDetails() ? a.Details().Serial : std::string();
        const std::string serialB = b.HasDetails() ? b.Details().Serial : std::string();
        // Size and serial are compared besides the path, so a different card in the same reader
        // normally counts as a different disk.
        return IsPhysical(a) == IsPhysical(b) && a.Drive == b.Drive && serialA == serialB &&
               a.SectorsCount == b.SectorsCount && a.DriveTypes == b.DriveTypes;
    }
    // The mount point is part of the comparison: the same region mounted elsewhere is a different
    // drive here.
    return a.Drive == b.Drive && a.DriveLetter == b.DriveLetter && a.DriveTypes == b.DriveTypes &&
           a.FirstSector == b.FirstSector && a.SectorsCount == b.SectorsCount;
}

void TDrives::DeviceInserted()
{
    // The present state is enumerated into a separate list and the two are compared, so drives
    // that are still there keep their records and identities.
    auto fresh = std::make_unique<TDrives>();
    try {
        ProcessMessages();
        if (OnBeforeFill) OnBeforeFill(*fresh);
        ProcessMessages();
        // The same order as in Fill but without array detection, so the new list holds plain
        // volumes, gaps and disks.
        fresh->FillPartitions();
        fresh->FillVolumes(false);
        fresh->FillPhysicalDrives(false);
        // Disks that are gone (or now hold other media) go with every drive read from them;
        // mounted images and arrays stay.
        std::vector<uint64_t> gone;
        // Identities are collected instead of numbers, because each deletion shifts the numbers of
        // the drives behind it.
        for (const TDriveInfo& m : List) {
            if (!IsPhysical(m) || m.DeviceKind != dkPhysicalDisk) continue;
            if (std::none_of(fresh->List.begin(), fresh->List.end(), [&](const TDriveInfo& d) { return Same(d, m); }))
                gone.push_back(m.Identity);
        }
        for (uint64_t id : gone) {
            const int32_t disk = FindByIdentity(id);
            if (IsWrongNumber(disk)) continue;
            // Copied before the deletion, since the record that owns the string goes away with it.
            const std::string device = List[disk].Drive;
            DeleteDrive(disk);
            // Walks backwards so that deleting an entry does not shift those still to be visited,
            // and checks each number again because the list shrinks meanwhile.
            for (int32_t k = Count() - 1; k >= 0; --k)
                if (!IsWrongNumber(k) && List[k].Drive == device && List[k].DeviceKind != dkImageFile && !IsRaid(List[k]))
                    DeleteDrive(k);
        }
        // Every drive not listed yet is added.
        for (const TDriveInfo& d : fresh->List) {
            const bool known = std::any_of(List.begin(), List.end(), [&](const TDriveInfo& m) { return Same(d, m); });
            if (known) continue;
            TDriveInfo copy = d;
            // The numbers in it refer to the temporary list and would point at unrelated drives in
            // this one.
            copy.Volumes.clear();
            if (IsPhysical(copy) && copy.DeviceKind == dkPhysicalDisk) {
                // A disk without a model takes the next number of this list, not of the new enumeration.
                const TSysDisk* sys = nullptr;
                std::vector<TSysDisk> disks;
                try {
                    disks = DeviceSource().ListDisks();
                } catch (...) {
                    NoteCaughtException("engine", "TDrives::DeviceInserted");
                }
                for (const TSysDisk& k : disks)
                    if (k.DevicePath == copy.Drive) sys = &k;
                // Applies when the system lists the disk and gives no model; otherwise the caption
                // made by the new enumeration is kept.
                if (sys && TrimText(sys->Model).empty()) {
                    copy.VolumeName = FormatLang(Lang_e_Drives[18], FNextDiskNumber++);
                    copy.Caption = copy.VolumeName + " (" + FormatSize(copy.SectorsCount * GetBytesPerSector(copy), 0) + ")";
                }
            }
            const int32_t n = Add(copy, true);
            // Links go both ways. In the new list volumes precede their disk, so an arriving disk
            // gathers volumes that were just added, while a new volume on a disk already listed is
            // appended to that disk.
            if (IsPhysical(List[n])) {
                for (int32_t k = 0; k < Count(); ++k)
                    if (k != n && List[k].Drive == List[n].Drive && !IsPhysical(List[k]) && !IsRaid(List[k]))
                        List[n].Volumes.push_back(k);
            } else {
                for (TDriveInfo& m : List)
                    if (IsPhysical(m) && m.Drive == List[n].Drive) m.Volumes.push_back(n);
            }
        }
        // The disks as the kernel lists them now; mounted images keep theirs.
        SetMachineDisks(*this, fresh->FPhysicalDrives);
        // A disk that arrived may complete an array; arrays listed already are not added again.
        if (const auto& clear = VolumeLayers().ClearAutodetected) clear();
        // The true tells detection that the list is already displayed, unlike the call in Fill.
        if (const auto& autodetect = VolumeLayers().Autodetect) autodetect(*this, true);
        if (this == &Drives) DropUnallocatedAreasOfMembers();
    } catch (...) {
        NoteCaughtException("engine", "TDrives::DeviceInserted");
    }
    // Stands outside the try block so that the temporary list is emptied after a failure as well.
    fresh->Clear();
}

// Rebuilds the partitions of an array in ascending order with a record for each large enough gap
// before, between and behind them. Positions count from the array's first sector.
void AddUnallocatedSpaces(const TDriveInfo& array, TDrivesInfo& partitions)
{
    try {
        // The sweep needs ascending starts; the stable sort keeps partitions with equal starts in
        // their given order.
        std::stable_sort(partitions.begin(), partitions.end(),
                         [](const TDriveInfo& a, const TDriveInfo& b) { return a.FirstSector < b.FirstSector; });
        const int64_t bps = array.BytesPerSector > 0 ? array.BytesPerSector : 512;
        int k = 0;
        auto makeGap = [&](int64_t start, int64_t length) {
            TDriveInfo gap;
            // Starting from a copy of the array's record lets the gap be read through the same
            // layout. The fields that describe the array as a disk are then replaced.
            TDrives::CopyInfo(array, gap);
            gap.DriveTypes.Exclude(dtPhysical);
            gap.DriveTypes.Include(dtVolume);
            gap.DriveIcon = TDrives::IsRemovable(array) ? DiskRemovable : DiskNormal;
            gap.Caption = FormatLang(Lang_e_Drives[23], k++);
            gap.ReceivedType = rtByUnallocatedSpace;
            gap.FirstSector = start;
            gap.SectorsCount = length;
            gap.FileSystem = fsUnknown;
            // The copy carries the array's status, which does not apply to a part of it.
            gap.Details().RaidInfo.Status = rsUnknown;
            TDrives::SetDefaultInfo(gap);
            ::GetInfo(gap, true, true, false);
            // The defaults were stored before recognition, so the default system is brought up to
            // date with what was found.
            gap.DefaultSystem = gap.FileSystem;
            return gap;
        };
        TDrivesInfo result;
        int64_t pos = 0;
        for (const TDriveInfo& p : partitions) {
            // Both limits must hold. A gap of 256 sectors is dropped whatever its size in bytes;
            // one of 2048 sectors of 512 bytes passes the first test and is then measured as
            // 1048576 bytes.
            if (p.FirstSector - pos > 256 && (p.FirstSector - pos) * bps >= kMinListedBytes)
                result.push_back(makeGap(pos, p.FirstSector - pos));
            result.push_back(p);
            // Overlapping or nested partitions must not move the position back, or used sectors
            // would show up as a gap.
            pos = std::max(pos, p.FirstSector + p.SectorsCount);
        }
        if (array.SectorsCount - pos > 256 && (array.SectorsCount - pos) * bps >= kMinListedBytes)
            result.push_back(makeGap(pos, array.SectorsCount - pos));
        // Replaced in one step at the end: if something throws before this, the caller keeps its
        // partitions, at most reordered.
        partitions = std::move(result);
    } catch (...) {
        NoteCaughtException("engine", "AddUnallocatedSpaces");
    }
}

void TDrives::UpdateSubDrivesCaptions(int32_t driveNumber)
{
    try {
        if (IsWrongNumber(driveNumber)) return;
        // Found volumes are numbered within their caption group (FAT, Ext ...).
        auto group = [](TFileSystem fs) -> int { return fs == fsUnknown ? -1 : int(FileSystemGroup(fs)); };
        // Taken as a copy, because the loop below calls a listener and should not depend on the
        // list staying unchanged.
        const std::vector<int32_t> subDrives = List[driveNumber].SubDrives;
        // Counted in a pass of its own, since the first volume of a group must already know
        // whether others follow. Two FAT volumes and one Ext volume give numbered captions with 0
        // and 1 for FAT and the single form for Ext.
        int counts[FILE_SYSTEM_LIMIT] = {};
        for (int32_t s : subDrives)
            if (!IsWrongNumber(s) && group(List[s].FileSystem) >= 0) ++counts[group(List[s].FileSystem)];
        int next[FILE_SYSTEM_LIMIT] = {};
        for (int32_t s : subDrives) {
            if (IsWrongNumber(s)) continue;
            TDriveInfo& d = List[s];
            const int g = group(d.FileSystem);
            const TFileSystemReader* reader = GetFileSystemReader(d.FileSystem);
            std::string text;
            if (g >= 0 && reader && reader->SubDriveCaptions.first >= 0) {
                const auto [single, numbered] = reader->SubDriveCaptions;
                text = counts[g] == 1 ? Lang_e_Drives[single] : FormatLang(Lang_e_Drives[numbered], next[g]);
                ++next[g];
            } else if (g >= 0) {
                // Groups whose reader has no captions of its own get a general text built from the
                // group name, under the same rule for single and numbered forms.
                const std::string kind = FileSystemGroupName(d.FileSystem);
                text = counts[g] == 1 ? FormatLang(Lang_e_Drives[14], kind)
                                      : FormatLang(Lang_e_Drives[15], kind, std::to_string(next[g]));
                ++next[g];
            }
            // Holds the text without the volume name, and is cleared for a volume of unknown
            // system.
            d.DriveLetter = text;
            if (!d.VolumeName.empty()) text = text.empty() ? d.VolumeName : fmt::format("{} ({})", text, d.VolumeName);
            // With neither a known group nor a volume name there is nothing better to show, so the
            // caption stays and no listener is called.
            if (text.empty()) continue;
            d.Caption = text;
            if (OnPartRecDriveCaptionChanged) OnPartRecDriveCaptionChanged(s, text);
        }
    } catch (...) {
        NoteCaughtException("engine", "TDrives::UpdateSubDrivesCaptions");
    }
}

void TDrives::UpdateLanguage()
{
    auto fresh = std::make_unique<TDrives>();
    try {
        // Found volumes are not part of a new enumeration, so their captions are rebuilt from
        // their file systems first.
        for (int32_t n = 0; n < Count(); ++n) UpdateSubDrivesCaptions(n);
        // A complete second enumeration produces the captions in the current language, and they
        // are then carried over to the matching drives.
        fresh->Fill();
        for (int32_t n = 0; n < Count(); ++n)
            for (const TDriveInfo& d : fresh->List)
                if (Same(List[n], d)) {
                    // Just the texts are copied, so the listed drive keeps its identity, its links
                    // and its results. Drives without a match, arrays among them, keep their old
                    // texts.
                    List[n].VolumeName = d.VolumeName;
                    List[n].Caption = d.Caption;
                    if (OnPartRecDriveCaptionChanged) OnPartRecDriveCaptionChanged(n, d.Caption);
                    break;
                }
    } catch (...) {
        NoteCaughtException("engine", "TDrives::UpdateLanguage");
    }
    fresh->Clear();
}
