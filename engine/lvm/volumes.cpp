// LVM2 on the drive list: labels, metadata areas and texts, logical volumes as
// drives, and their reads.
#include <algorithm>
#include <cstring>
#include <exception>
#include <new>

#include "engine/drives/e_uDrives.h"
#include "engine/discovery/e_uDrivesFill.h"
#include "engine/sectors/e_uReadSectors.h"
#include "engine/drives/e_uRecognition.h"
#include "engine/base/e_uVolumeLayers.h"
#include "engine/lvm/e_uLVM.h"
#include "engine/lvm/layout.h"
#include "engine/raid/e_uRaid.h"
#include "engine/raid/e_uRaidVendors.h"

// Finds LVM2 physical volumes on the listed drives, adds the logical volumes described there as
// drives of their own, and serves reads from them. FillDrives works in stages: labels, area
// headers, texts, then TBuilder, which uses the collected labels to turn physical-volume ids into
// drive numbers. Within a group, plain volumes go in before RAID ones, because a RAID leg is
// looked up as a drive already listed. The link between building and reading is the segment map
// stored in each drive, counted in 512-byte sectors, which ReadSectors follows to the member
// drives or the RAID engine.
TLVM LVM;

namespace {

// Bytes [offset, offset + length) of a listed drive, read as whole sectors; false when nothing was read.
bool ReadBytes(TDrives& drives, int32_t n, int64_t offset, int64_t length, std::vector<uint8_t>& out)
{
    out.clear();
    if (drives.IsWrongNumber(n) || offset < 0 || length <= 0) return false;
    TDriveInfo& d = drives.List[size_t(n)];
    const int64_t s = DriveSectorSize(d);
    if (s <= 0) return false;
    // Widens the byte range to whole sectors. For 512 bytes at offset 512 on a drive with
    // 4096-byte sectors, first is 0, within is 512 and count is 1; with 512-byte sectors, first is
    // 1 and within is 0.
    const int64_t first = offset / s, within = offset % s;
    const int64_t count = (within + length + s - 1) / s;
    // A drive whose sector count is not positive has no known end here, so the check is skipped
    // for it.
    if (d.SectorsCount > 0 && first + count > d.SectorsCount) return false;
    std::vector<uint8_t> buf(size_t(count * s));
    if (ReadSectors(&d, d.FirstSector + first, count, buf.data()) <= 0) return false;
    out.assign(buf.begin() + within, buf.begin() + within + length);
    return true;
}

// Ids in the metadata text carry dashes and those in the label do not, so they must be stripped
// before the two are compared.
std::string RemoveDashes(std::string s)
{
    s.erase(std::remove(s.begin(), s.end(), '-'), s.end());
    return s;
}

const TLVM::TLogicalVolume* FindVolume(const TLVM::TVolumeGroup& g, const std::string& name)
{
    for (const TLVM::TLogicalVolume& lv : g.LogicalVolumes)
        if (lv.Name == name) return &lv;
    return nullptr;
}

// The drive of a physical volume named in the group's text; -1 when it is not listed.
int32_t PhysicalVolumeDrive(const TLVM::TVolumeGroup& g, const std::vector<TLVM::TPhysicalVolumeHeader>& headers,
                            const std::string& name)
{
    for (const TLVM::TPhysicalVolume& pv : g.PhysicalVolumes) {
        if (pv.Name != name) continue;
        const std::string id = RemoveDashes(pv.ID);
        for (const TLVM::TPhysicalVolumeHeader& h : headers)
            if (h.ID == id) return h.DriveNumber;
        return -1;
    }
    return -1;
}

// The -1 for an unknown name is refused by PhysicalSector, so it never becomes part of a sector
// number.
int64_t PeStart(const TLVM::TVolumeGroup& g, const std::string& name)
{
    for (const TLVM::TPhysicalVolume& pv : g.PhysicalVolumes)
        if (pv.Name == name) return pv.peStart;
    return -1;
}

// The drive listed for a logical volume, by its id and its group's and its
// own name (ids are meant to be unique, but damaged metadata may give two
// volumes one id); -1 when none.
int32_t ListedVolume(TDrives& drives, const std::string& id, const std::string& name)
{
    // Searched from the end, so if several entries match, the one listed last is taken.
    for (int32_t k = drives.Count() - 1; k >= 0; --k) {
        const TDriveInfo& d = drives.List[size_t(k)];
        if (TDrives::IsLVM(d) && d.HasDetails() && d.Details().Serial == id && d.Drive == name) return k;
    }
    return -1;
}

void RaidKind(TLVM::TSegmentType type, TRaidInfo& r)
{
    // The bare names take a default layout: "raid5" is handled as raid5_ls and "raid6" as
    // raid6_zr. A type without a case here is left as rtAuto.
    switch (type) {
        case TLVM::stRaid0: r.RaidType = rt0; break;
        case TLVM::stRaid1: r.RaidType = rt1; break;
        case TLVM::stRaid4: r.RaidType = rt4; r.BlockOrder = rboLeftParity; break;
        case TLVM::stRaid5: case TLVM::stRaid5_ls: r.RaidType = rt5; r.BlockOrder = rboLeftSynchronous; break;
        case TLVM::stRaid5_la: r.RaidType = rt5; r.BlockOrder = rboLeftAsynchronous; break;
        case TLVM::stRaid5_ra: r.RaidType = rt5; r.BlockOrder = rboRightAsynchronous; break;
        case TLVM::stRaid5_rs: r.RaidType = rt5; r.BlockOrder = rboRightSynchronous; break;
        case TLVM::stRaid6: case TLVM::stRaid6_zr: r.RaidType = rt6; r.BlockOrder = rboRightAsynchronous; break;
        case TLVM::stRaid6_nr: r.RaidType = rt6; r.BlockOrder = rboLeftAsynchronous; break;
        case TLVM::stRaid6_nc: r.RaidType = rt6; r.BlockOrder = rboLeftSynchronousQP; break;
        case TLVM::stRaid10: r.RaidType = rt10; break;
        default: r.RaidType = rtAuto; break;
    }
}

// Builds the drives of one group at a time. It keeps references to the drive list and the label
// headers, so both must outlive it, and the headers must be complete before the first AddGroup.
class TBuilder {
public:
    TBuilder(TDrives& drives, bool canAddToTreeView, const std::vector<TLVM::TPhysicalVolumeHeader>& headers)
        : FDrives(drives), FCanAdd(canAddToTreeView), FHeaders(headers)
    {
    }

    void AddGroup(const TLVM::TVolumeGroup& g)
    {
        // Two passes, because the text may name a RAID volume before its sub-volumes. Member finds
        // a leg only if AddPlain has already listed it.
        for (const TLVM::TLogicalVolume& lv : g.LogicalVolumes)
            if (!TLVM::IsRaidVolume(lv)) AddPlain(g, lv);
        for (const TLVM::TLogicalVolume& lv : g.LogicalVolumes)
            if (TLVM::IsRaidVolume(lv)) AddRaid(g, lv);
    }

private:
    TDriveInfo NewRecord(const TLVM::TVolumeGroup& g, const TLVM::TLogicalVolume& lv)
    {
        TDriveInfo d;
        TDrives::ClearInfo(d);
        d.Caption = g.Name + "." + lv.Name;
        // This name and the serial below are the pair ListedVolume matches on. Changing the form
        // of either would make a later FillDrives add duplicates instead of updating.
        d.Drive = g.Name + "/" + lv.Name;
        d.Details().Serial = lv.ID;
        d.DriveTypes = {dtVolume, dtLVM};
        d.DriveIcon = DiskNormal;
        d.BytesPerSector = 512;
        d.FirstSector = 0;
        d.Details().LVMInfo.Name = lv.Name;
        d.Details().LVMInfo.ID = lv.ID;
        return d;
    }

    // Offset and size of a segment in sectors; false when they overflow.
    static bool Place(const TLVM::TVolumeGroup& g, const TLVM::TLogicalVolumeSegment& s, TLVMSegment& seg)
    {
        if (s.StartExtent < 0 || s.ExtentCount <= 0) return false;
        if (__builtin_mul_overflow(s.StartExtent, g.ExtentSize, &seg.Offset)) return false;
        if (__builtin_mul_overflow(s.ExtentCount, g.ExtentSize, &seg.Size)) return false;
        int64_t endSector = 0;
        if (__builtin_add_overflow(seg.Offset, seg.Size, &endSector)) return false;
        // Staying below 2^53 sectors keeps later byte values in range, since 2^53 * 512 is 2^62
        // and fits a signed 64-bit integer.
        return endSector < (int64_t(1) << 53);
    }

    // The 512-byte sector of a physical volume where an extent starts; false
    // when it is not one a physical volume can have.
    static bool PhysicalSector(const TLVM::TVolumeGroup& g, int64_t extent, int64_t peStart, int64_t& sector)
    {
        // With extents of 8192 sectors and peStart 2048, extent 10 starts at 10 * 8192 + 2048 =
        // sector 83968.
        if (extent < 0 || peStart < 0 || __builtin_mul_overflow(extent, g.ExtentSize, &sector) ||
            __builtin_add_overflow(sector, peStart, &sector))
            return false;
        return sector < (int64_t(1) << 53);
    }

    // A visible volume is never treated as a sub-volume, even if some RAID segment names it. The
    // others count as one when any segment in the group uses them for data or metadata.
    bool IsSubVolume(const TLVM::TVolumeGroup& g, const TLVM::TLogicalVolume& lv)
    {
        if (lv.Visible) return false;
        for (const TLVM::TLogicalVolume& o : g.LogicalVolumes)
            for (const TLVM::TLogicalVolumeSegment& s : o.Segments)
                for (const TLVM::TMetaRaid& r : s.Raids)
                    if (r.LogicalVolumeData == lv.Name || r.LogicalVolumeMeta == lv.Name) return true;
        return false;
    }

    void AddPlain(const TLVM::TVolumeGroup& g, const TLVM::TLogicalVolume& lv)
    {
        // The first segment decides for the whole volume. Types the table does not know, such as
        // thin pools, are not listed.
        if (!lv.Segments.empty() && lv.Segments.front().SegmentType != TLVM::stStriped) return;
        TDriveInfo d = NewRecord(g, lv);
        if (IsSubVolume(g, lv)) d.DriveTypes.Include(dtHidden);
        for (const TLVM::TLogicalVolumeSegment& s : lv.Segments) {
            TLVMSegment seg;
            // Leaving here drops the whole volume, because Add has not run yet; a map with a hole
            // would give wrong data further on.
            if (!Place(g, s, seg)) return;
            if (s.Stripes.size() == 1) {
                const int64_t pe = PeStart(g, s.Stripes[0].PhysicalVolume);
                seg.Stripe.DriveNumber = PhysicalVolumeDrive(g, FHeaders, s.Stripes[0].PhysicalVolume);
                // A position that cannot be computed marks the stripe as missing but keeps the
                // segment. The volume keeps its full size, and reads of this part return zeros
                // reported as unreadable.
                if (!PhysicalSector(g, s.Stripes[0].StartExtent, pe, seg.Stripe.StartingSector))
                    seg.Stripe.DriveNumber = -1;
            } else if (s.Stripes.size() > 1) {
                // Stripes of StripeSize sectors taken in turn from each physical volume.
                const auto n = int64_t(s.Stripes.size());
                // Every member must hold a whole number of extents, so 10 extents over 3 stripes
                // are refused.
                if (s.StripeSize <= 0 || s.ExtentCount % n != 0) return;
                TRaidInfo& r = seg.Raid;
                TRaid::ClearInfo(r);
                r.Manufacturer = rmLinux;
                r.RaidType = rt0;
                r.BlockSize = s.StripeSize * 512;
                r.BytesPerSector = 512;
                r.ByteOrder = rboStandard;
                r.DisksInGroup = int32_t(n);
                for (const TLVM::TMetaStripe& st : s.Stripes) {
                    TRaidDisk disk;
                    disk.DriveNumber = PhysicalVolumeDrive(g, FHeaders, st.PhysicalVolume);
                    int64_t sector = 0;
                    if (PhysicalSector(g, st.StartExtent, PeStart(g, st.PhysicalVolume), sector))
                        disk.Offset = sector * 512;
                    else
                        disk.DriveNumber = -1;
                    // Each member's equal share in bytes. For 100 extents of 8192 sectors on 2
                    // stripes: 819200 / 2 * 512 = 209715200.
                    disk.Size = seg.Size / n * 512;
                    r.Disks.push_back(disk);
                }
                r.Size = seg.Size * 512;
                r.Status = TRaid::GetStatus(r);
            }
            d.Details().LVMInfo.Segments.push_back(seg);
            d.SectorsCount += seg.Size;
        }
        // Sub-volumes are listed as hidden and not searched for a file system, since they hold
        // pieces of an array rather than a volume of their own.
        Add(d, !d.DriveTypes.Contains(dtHidden));
    }

    // The drive of a sub-volume when every part of it is there, on physical
    // volumes (a leg that is itself an array, or names one, is metadata
    // gone wrong); -1 otherwise.
    int32_t Member(const TLVM::TVolumeGroup& g, const std::string& name)
    {
        const TLVM::TLogicalVolume* lv = FindVolume(g, name);
        if (!lv) return -1;
        const int32_t k = ListedVolume(FDrives, lv->ID, g.Name + "/" + lv->Name);
        if (k < 0 || FDrives.List[size_t(k)].DriveTypes.Contains(dtRaid)) return -1;
        // Physical here means listed and not itself a logical volume, so partitions pass as well
        // as disks. This differs from IsPhysical, which Add uses.
        const auto physical = [&](int32_t m) { return !FDrives.IsWrongNumber(m) && !FDrives.IsLVM(m); };
        for (const TLVMSegment& s : FDrives.List[size_t(k)].Details().LVMInfo.Segments) {
            // One missing drive rules out the whole sub-volume, so the array treats that leg as
            // absent instead of reading it with gaps.
            if (!s.Raid.Disks.empty()) {
                for (const TRaidDisk& m : s.Raid.Disks)
                    if (!physical(m.DriveNumber)) return -1;
            } else if (!physical(s.Stripe.DriveNumber)) {
                return -1;
            }
        }
        return k;
    }

    void AddRaid(const TLVM::TVolumeGroup& g, const TLVM::TLogicalVolume& lv)
    {
        // front() is valid because AddGroup calls this only for volumes IsRaidVolume accepted, and
        // those have at least one segment.
        if (lv.Segments.front().Raids.empty()) return;
        TDriveInfo d = NewRecord(g, lv);
        d.DriveTypes.Include(dtRaid);
        for (const TLVM::TLogicalVolumeSegment& s : lv.Segments) {
            TLVMSegment seg;
            if (!Place(g, s, seg)) return;
            TRaidInfo& r = seg.Raid;
            TRaid::ClearInfo(r);
            r.Manufacturer = rmLinux;
            r.BlockSize = s.StripeSize * 512;
            r.ParityQAbsoluteDiskNumbers = true;
            r.BytesPerSector = 512;
            r.ByteOrder = rboStandard;
            RaidKind(s.SegmentType, r);
            const auto legs = int32_t(s.Raids.size());
            // raid10 keeps two copies of each stripe on neighbouring legs, whatever the number of legs.
            r.DisksInGroup = s.SegmentType == TLVM::stRaid10 ? 2 : legs;
            // Size of the first leg found, lent to the missing ones. It takes a second loop
            // because a missing leg may come before the first one present: with leg 0 missing and
            // leg 1 of 1 GiB, leg 0 also gets 1 GiB. With no leg found, the segment's own size is
            // used.
            int64_t fallback = -1;
            for (const TLVM::TMetaRaid& leg : s.Raids) {
                TRaidDisk disk;
                disk.DriveNumber = Member(g, leg.LogicalVolumeData);
                if (disk.DriveNumber >= 0) {
                    const TDriveInfo& m = FDrives.List[size_t(disk.DriveNumber)];
                    disk.Size = m.SectorsCount * 512;
                    if (fallback < 0) fallback = disk.Size;
                }
                // A missing leg is added too, with a negative drive number, because a leg's place
                // in the list is its place in the array.
                r.Disks.push_back(disk);
            }
            for (TRaidDisk& disk : r.Disks)
                if (disk.DriveNumber < 0) disk.Size = fallback >= 0 ? fallback : seg.Size * 512;
            // Must follow the loop above, so that the size is worked out with every leg's size
            // filled in.
            r.Size = TRaid::GetSize(r);
            r.Status = TRaid::GetStatus(r);
            d.Details().LVMInfo.Segments.push_back(seg);
            d.SectorsCount += seg.Size;
        }
        if (!d.Details().LVMInfo.Segments.empty()) {
            // The drive as a whole is described by its first segment's array, while reads use the
            // array of each segment. The name is set before the copies for RaidVendors are made,
            // so they carry it too.
            d.Details().RaidInfo = d.Details().LVMInfo.Segments.front().Raid;
            d.Details().RaidInfo.Name = d.Caption;
            TRaidFound found;
            found.Info = d.Details().RaidInfo;
            TRaidVendors::TEngineerItem item;
            item.ReceivedFunction = "Linux LVM";
            item.OndiskRaidType = lv.Segments.front().SegmentTypeStr;
            item.RaidInfo = d.Details().RaidInfo;
            RaidVendors.AddAutodetected(found, item);
        }
        Add(d, true);
    }

    void Add(TDriveInfo& d, bool recognise)
    {
        // Running FillDrives again must not list a volume twice, so a match by serial and name is
        // updated in place and keeps its drive number.
        const int32_t listed = ListedVolume(FDrives, d.Details().Serial, d.Drive);
        if (listed >= 0) {
            // Seen before: a physical volume may have arrived since; take the new map.
            TDriveInfo& old = FDrives.List[size_t(listed)];
            old.Details().LVMInfo = d.Details().LVMInfo;
            old.Details().RaidInfo = d.Details().RaidInfo;
            old.SectorsCount = d.SectorsCount;
            // Recognition is repeated only while the file system is unknown. It may succeed now
            // that more members are mapped, and an earlier result is not overwritten.
            if (recognise && old.FileSystem == fsUnknown) Describe(old);
            return;
        }
        if (recognise) Describe(d);
        TDrives::SetDefaultInfo(d);
        const int32_t n = FDrives.Add(d, FCanAdd);
        // Plain volumes are listed under the disks that hold them.
        for (const TLVMSegment& s : d.Details().LVMInfo.Segments) {
            // Collects the single-stripe drive and the array members together. Entries that are
            // not valid drive numbers are filtered out below, so a segment needs no check of which
            // kind it is.
            std::vector<int32_t> disks{s.Stripe.DriveNumber};
            for (const TRaidDisk& m : s.Raid.Disks) disks.push_back(m.DriveNumber);
            for (const int32_t k : disks) {
                if (FDrives.IsWrongNumber(k) || !FDrives.IsPhysical(k) || d.DriveTypes.Contains(dtRaid)) continue;
                std::vector<int32_t>& v = FDrives.List[size_t(k)].Volumes;
                // Several segments may lie on one disk, and the volume must still appear there
                // once.
                if (std::find(v.begin(), v.end(), n) == v.end()) v.push_back(n);
            }
        }
    }

    // Runs recognition on the volume, then restores the geometry, since size and sector size come
    // from the LVM metadata and not from what a file system states.
    static void Describe(TDriveInfo& d)
    {
        const int32_t bytesPerSector = d.BytesPerSector;
        const int64_t sectors = d.SectorsCount;
        // Cuts off a volume name added by an earlier run: "vg.root (Data)" goes back to "vg.root",
        // so names do not pile up.
        const std::string caption = d.Caption.substr(0, d.Caption.find(" ("));
        GetInfo(d, true, true, false);
        d.BytesPerSector = bytesPerSector;
        d.SectorsCount = sectors;
        d.FirstSector = 0;
        d.Caption = d.VolumeName.empty() ? caption : caption + " (" + d.VolumeName + ")";
    }

    TDrives& FDrives;
    bool FCanAdd;
    const std::vector<TLVM::TPhysicalVolumeHeader>& FHeaders;
};

}  // namespace

bool TLVM::IsRaidVolume(const TLogicalVolume& volume)
{
    if (volume.Segments.empty()) return false;
    const TLogicalVolumeSegment& s = volume.Segments.front();
    // Relies on the order of TSegmentType, where only stOther and stStriped come before stRaid0. A
    // new type that is not RAID must go before it. The second test catches unknown types that have
    // RAID legs.
    return s.SegmentType >= stRaid0 || !s.Raids.empty();
}

// The results are appended, so the same vectors collect the labels of all drives. False means the
// drive adds nothing, either for want of a valid label or because its physical volume is already
// known.
bool TLVM::ReadLabel(TDrives& drives, int32_t n, std::vector<TDescriptor>& areas,
                     std::vector<TPhysicalVolumeHeader>& headers)
{
    std::vector<uint8_t> sector;
    if (!ReadBytes(drives, n, LVM_LABEL_OFFSET, LVM_LABEL_SIZE, sector)) return false;
    const std::span<const uint8_t> label(sector.data(), std::min<size_t>(sector.size(), LVM_LABEL_SIZE));
    TLvmLabel l;
    if (!DecodeLvmLabel(label, l)) return false;
    // The physical-volume header: at the label's own offset field, usually 32.
    if (l.HeaderOffset < 32 || l.HeaderOffset > LVM_LABEL_SIZE - 72) return false;
    TLvmPvHeader pv;
    if (!DecodeLvmPvHeader(label, l.HeaderOffset, pv) || pv.ID.empty()) return false;
    for (const TPhysicalVolumeHeader& h : headers)
        if (h.ID == pv.ID) return false;  // one physical volume seen through two drives: the first one searched
    headers.push_back({n, pv.ID});
    for (const TLvmDiskArea& a : pv.MetadataAreas) {
        // The header takes the first 512 bytes, so an area no larger than that has no room for
        // text.
        if (a.Offset <= 0 || a.Size <= LVM_MDA_HEADER_SIZE) continue;
        const bool known = std::any_of(areas.begin(), areas.end(),
                                       [&](const TDescriptor& d) { return d.DriveNumber == n && d.Offset == a.Offset; });
        if (!known) areas.push_back({n, a.Offset, a.Size, a.Offset, a.Size});
    }
    return true;
}

void TLVM::ReadMetadataAreaHeader(TDrives& drives, const TDescriptor& area, std::vector<TDescriptor>& texts)
{
    std::vector<uint8_t> h;
    if (!ReadBytes(drives, area.DriveNumber, area.Offset, LVM_MDA_HEADER_SIZE, h)) return;
    TLvmMdaHeader mda;
    if (!DecodeLvmMdaHeader(h, mda)) return;
    // The size in the area's own header is used if it fits inside what the label gave, otherwise
    // the label's. The choice matters because it sets the point where the text wraps.
    const int64_t areaSize = mda.Size > LVM_MDA_HEADER_SIZE && mda.Size <= area.Size ? mda.Size : area.Size;
    if (mda.Committed.Flags & LVM_RAW_LOCATION_IGNORED) return;
    const int64_t offset = mda.Committed.Offset, length = mda.Committed.Size;
    // The offset counts from the area's start, so it can be neither inside the header nor past the
    // end. The length may fill at most the area without its header, which keeps a wrapped text
    // from running over its own beginning.
    if (offset < LVM_MDA_HEADER_SIZE || offset >= areaSize || length <= 0 || length > kMaxText ||
        length > areaSize - LVM_MDA_HEADER_SIZE)
        return;
    const bool known = std::any_of(texts.begin(), texts.end(), [&](const TDescriptor& t) {
        return t.DriveNumber == area.DriveNumber && t.Offset == area.Offset + offset;
    });
    if (!known) texts.push_back({area.DriveNumber, area.Offset + offset, length, area.Offset, areaSize});
}

void TLVM::ReadMetadataText(TDrives& drives, const TDescriptor& text, TVolumeGroups& groups)
{
    if (text.Size < 1 || text.Size > kMaxText) return;
    const int64_t within = text.Offset - text.AreaOffset;
    if (within < LVM_MDA_HEADER_SIZE || within >= text.AreaSize) return;
    // Circular: what does not fit before the area's end continues after its header.
    const int64_t first = std::min(text.Size, text.AreaSize - within);
    std::vector<uint8_t> body, rest;
    if (!ReadBytes(drives, text.DriveNumber, text.Offset, first, body)) return;
    // Example: in an area of 1048576 bytes, a text of 2000 bytes at 1048064 has 512 bytes before
    // the end, and the other 1488 are read from byte 512 of the area.
    if (first < text.Size) {
        if (!ReadBytes(drives, text.DriveNumber, text.AreaOffset + LVM_MDA_HEADER_SIZE, text.Size - first, rest)) return;
        body.insert(body.end(), rest.begin(), rest.end());
    }
    TMetaBlock root;
    // Groups are taken only from a text that parsed completely, so a partly filled root adds
    // nothing.
    if (!ParseText(reinterpret_cast<const char*>(body.data()), body.size(), root)) return;
    AddVolumeGroups(root, groups);
}

void TLVM::FillDrives(TDrives& drives, bool canAddToTreeView)
{
    FFailure.clear();
    try {
        std::vector<TDescriptor> areas, texts;
        std::vector<TPhysicalVolumeHeader> headers;
        TVolumeGroups groups;
        // Disks first, then partitions and volumes: a physical volume is read through the first drive that shows it.
        for (const bool physical : {true, false})
            for (int32_t n = 0; n < drives.Count(); ++n) {
                const TDriveInfo& d = drives.List[size_t(n)];
                // Arrays and logical volumes are passed over, which also keeps volumes added by an
                // earlier run from being searched for labels.
                if (TDrives::IsRaid(d) || TDrives::IsLVM(d) || TDrives::IsPhysical(d) != physical) continue;
                if (!physical && d.ReceivedType == rtByUnallocatedSpace) continue;
                ReadLabel(drives, n, areas, headers);
            }
        for (const TDescriptor& a : areas) ReadMetadataAreaHeader(drives, a, texts);
        for (const TDescriptor& t : texts) {
            ReadMetadataText(drives, t, groups);
        }
        // Built only after all texts are read, so each group is in its newest copy and every label
        // found can be matched.
        TBuilder builder(drives, canAddToTreeView, headers);
        for (const TVolumeGroup& g : groups) {
            builder.AddGroup(g);
        }
    } catch (const std::exception& e) {
        // What was added before stays listed.
        FFailure = e.what();
    }
}

namespace {
// Logical volumes read through one another on this thread: a leg is a plain
// volume on physical ones, so a chain deeper than this is metadata that
// names a volume inside itself.
thread_local int nestedReads = 0;
constexpr int kMaxNestedReads = 4;
}  // namespace

int64_t TLVM::ReadSectors(PDriveInfo drive, int64_t startingSector, int64_t sectorCount, void* buffer,
                          TReadReport* report)
{
    // Checked before the counter goes up, so this return has nothing to undo. The buffer is zeroed
    // and the range reported, which stops a volume that contains itself from recursing without
    // end.
    if (nestedReads >= kMaxNestedReads) {
        if (buffer && sectorCount > 0) std::memset(buffer, 0, size_t(sectorCount * 512));
        if (report && sectorCount > 0) report->AddUnreadable(0, sectorCount * 512);
        return 0;
    }
    ++nestedReads;
    // Lowers the counter on every way out, including exceptions. A missed decrement would make
    // later reads on this thread fail for good.
    struct TLeave {
        ~TLeave() { --nestedReads; }
    } leave;
    try {
        if (!drive || !buffer || sectorCount <= 0 || startingSector < 0 || !drive->HasDetails()) return 0;
        const auto& segments = drive->Details().LVMInfo.Segments;
        auto* out = static_cast<uint8_t*>(buffer);
        int64_t s = startingSector, remaining = sectorCount, done = 0;
        std::vector<uint8_t> scratch;
        // Each matching segment serves its part and moves s, done and remaining on together. In a
        // volume of one 1000-sector segment, 20 sectors from 990 give n = 10, and the result is
        // 5120 bytes.
        for (const TLVMSegment& seg : segments) {
            if (remaining <= 0) break;
            if (s < seg.Offset || s > seg.Offset + seg.Size - 1) continue;
            const int64_t n = std::min(remaining, seg.Offset + seg.Size - s);
            uint8_t* part = out + done * 512;
            TReadReport got;
            if (!seg.Raid.Disks.empty()) {
                Raid.ReadSectors(seg.Raid, s - seg.Offset, n, part, 512, &got);
            } else if (Drives.IsWrongNumber(seg.Stripe.DriveNumber)) {
                // A part on a missing drive still counts towards the result, so later parts land
                // at the right place in the buffer. The report alone tells these zeros from data.
                std::memset(part, 0, size_t(n * 512));
                got.AddUnreadable(0, n * 512);
            } else {
                // Whole member sectors, then the 512-byte range wanted.
                TDriveInfo& m = Drives.List[size_t(seg.Stripe.DriveNumber)];
                const int64_t b = DriveSectorSize(m);
                // With 4096-byte member sectors, 512-byte sector 2053 is byte 1051136, so first is
                // 256 and within is 2560. Three sectors from there need (2560 + 1536 + 4095) /
                // 4096 = 1 member sector.
                const int64_t byte = (seg.Stripe.StartingSector + s - seg.Offset) * 512;
                const int64_t first = byte / b, within = byte % b;
                const int64_t count = (within + n * 512 + b - 1) / b;
                // Zeroed for each segment, so bytes a failed read leaves unfilled do not show data
                // from the previous part.
                scratch.assign(size_t(count * b), 0);
                TReadReport raw;
                ::ReadSectors(&m, m.FirstSector + first, count, scratch.data(), &raw);
                std::memcpy(part, scratch.data() + within, size_t(n * 512));
                // Any damage marks the whole part unreadable, because positions in raw count from
                // the start of the widened member range and not from this part.
                if (raw.Damaged() || raw.OutsideBytes > 0) got.AddUnreadable(0, n * 512);
            }
            // Positions in got count from the start of this part, and done * 512 moves them to
            // their place in the caller's buffer.
            if (got.Damaged()) AddUnreadableOfPart(report, got, done * 512, n * 512);
            done += n;
            remaining -= n;
            s += n;
        }
        return done * 512;
    } catch (const std::bad_alloc&) {
        // No room for a member's sectors: nothing of the range was read.
        if (report) report->AddUnreadable(0, sectorCount * 512);
        return 0;
    }
}

// Volume groups are found before the RAID metadata readers run.
void RegisterLVMLayer(TVolumeLayers& layers) { UseVolumeLayer(layers, &TVolumeLayers::ReadLVM, LVM); }
