// SNIA DDF: the anchor header in the last sector of every member points to a
// primary and a secondary copy of the sections (controller data, virtual disk
// records, configuration records, this disk's physical disk data). The format
// is big-endian; some controllers write it little-endian, read in a second pass.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "engine/drives/e_uDrives.h"
#include "engine/sectors/e_uReadSectors.h"
#include "engine/raid/e_uRaidVendors.h"

namespace {

// Collects DDF metadata from the ends of the drives into one shared TDdfRun, then turns the
// gathered records into array descriptions. AutodetectDdf runs ReadPass on each drive; ReadPass
// decodes the anchor and hands each section to a callback through EachCopy. Maker and virtual
// disks are read before the configuration records, because AddConfig needs both. AddConfig merges
// records of one array found on different drives. Only after the last drive are member IDs matched
// to drive numbers, since a record may name a disk read later.
constexpr int32_t kVirtualDiskSectors = 32, kConfigSectors = 64, kVendorLogSectors = 64;

// Zero and all ones, in 32 or 64 bits, count as no identifier, so such a log entry is not matched
// to a virtual disk.
bool EmptyIdentifier(uint64_t id) { return id == 0 || id == 0xFFFFFFFF || id == ~uint64_t(0); }

// Ties the ID a disk states about itself to DiskNumber, its index in the drive list.
struct TDdfDisk {
    int32_t DiskNumber = -1;
    uint32_t ID = 0;
};

// One place in an array. ID 0 marks a place no record has filled yet; Offset is in sectors.
struct TDdfRaidDisk {
    uint32_t ID = 0;
    uint64_t Offset = 0;
};

struct TDdfRaid {
    uint64_t ID = 0;
    bool BigEndian = true;
    int32_t SectorSize = 512;  // of the disk whose record it is
    std::string Version;
    uint8_t Level = 0, Qualifier = 0;
    TRaidInfo Kind;  // maker, type, order, block size, group size, parity placement
    // Both in sectors. RaidSize stays 0 when the record gives no usable total.
    uint64_t DiskSize = 0, RaidSize = 0;
    std::vector<TDdfRaidDisk> Disks;
};

// Filled across all drives. In each list the first entry with a given ID stays, so copies of the
// same record on other members add no duplicates.
struct TDdfRun {
    std::vector<TDdfVirtualDisk> VirtualDisks;
    std::vector<TDdfDisk> Disks;
    std::vector<TDdfRaid> Raids;
};

// Sectors of a section relative to the drive; zeros past the drive's end. False when nothing was read.
bool ReadSection(TDriveInfo& drive, int64_t lba, int32_t sectors, std::vector<uint8_t>& buffer)
{
    const int32_t m = DriveSectorSize(drive);
    if (lba <= 0 || lba >= drive.SectorsCount || m <= 0) return false;
    // The buffer gets its full length before the read, so decoders can walk all the requested
    // sectors even when the drive ends sooner.
    buffer.assign(size_t(sectors) * size_t(m), 0);
    const int64_t count = std::min<int64_t>(sectors, drive.SectorsCount - lba);
    TReadReport report;
    return ReadSectors(&drive, drive.FirstSector + lba, count, buffer.data(), &report) > 0;
}

// Tries the primary copy, then the secondary; `use` says whether the attempt succeeded.
template <class TUse>
void EachCopy(TDriveInfo& drive, const TDdfHeader& h, uint32_t offset, int32_t sectors, TUse use)
{
    if (offset == 0) return;
    std::vector<uint8_t> buffer;
    for (const int64_t base : {h.Primary, h.Secondary}) {
        // The second test keeps base + offset from overflowing.
        if (base <= 0 || base > INT64_MAX - offset) continue;
        // The secondary copy is also tried when the primary reads well but its content is rejected
        // by the callback.
        if (ReadSection(drive, base + offset, sectors, buffer) && use(buffer, base + offset)) return;
    }
}

// Turns one configuration record into an array, or merges it into the one listed under the same
// ID. A record describes a single group, so it fills only that group's places: with 2 groups of 3
// members, sequence 1 fills places 3 to 5 and leaves 0 to 2 for another record.
void AddConfig(TDdfRun& run, const TDdfConfigRecord& c, TRaidManufacturer maker, bool big, const std::string& version,
               int32_t sectorSize, int32_t maxEntries)
{
    TDdfRaid r;
    r.ID = c.ID;
    r.BigEndian = big;
    r.SectorSize = sectorSize;
    r.Version = version;
    r.Level = c.Level;
    r.Qualifier = c.Qualifier;
    int32_t groups = c.Groups;
    int32_t defaultBlock = 0;
    for (const TDdfVirtualDisk& v : run.VirtualDisks)
        if (v.ID == c.ID) {
            // The virtual disk's group count multiplies the record's own: 2 there and 2 here make
            // 4 groups.
            if (v.GroupsInRaid > 0) groups = v.GroupsInRaid * c.Groups;
            defaultBlock = v.DefaultBlockSize;
            break;
        }
    // A sequence past the last group is pulled back to it, so the index into Disks stays in range.
    // With no groups this gives -1, but the next check returns before it is used.
    const int32_t sequence = std::min(c.Sequence, groups - 1);
    const int32_t n = c.Members;
    // Bounds the places allocated below, as the counts come from the disk.
    if (n <= 0 || n > maxEntries || groups <= 0 || int64_t(groups) * n > 65536) return;
    r.Kind.Manufacturer = maker;
    DdfRaidKind(maker, c.Level, c.Qualifier, groups, r.Kind);
    r.Kind.DisksInGroup = n;
    r.Kind.BlockSize = DdfBlockSize(c.StripExponent, sectorSize, defaultBlock);
    r.DiskSize = c.BlockCount;
    // For Adaptec the recorded size is multiplied by the group count; the division beforehand
    // rules out overflow, also for a later conversion to bytes at 512 per sector. Other makers get
    // 0.
    r.RaidSize = maker == rmAdaptec && c.VirtualSize < uint64_t(INT64_MAX) / 512 / uint64_t(groups)
                     ? c.VirtualSize * uint64_t(groups)
                     : 0;
    r.Disks.assign(size_t(groups) * size_t(n), {});
    for (int32_t k = 0; k < n; ++k) {
        TDdfRaidDisk& d = r.Disks[size_t(sequence) * size_t(n) + size_t(k)];
        if (size_t(k) < c.MemberIDs.size()) d.ID = c.MemberIDs[size_t(k)];
        if (size_t(k) < c.MemberStarts.size()) d.Offset = c.MemberStarts[size_t(k)];
    }
    // The first record seen sets type, block size and sizes; later ones only add members. A record
    // with a different number of places is dropped.
    for (TDdfRaid& listed : run.Raids) {
        if (listed.ID != r.ID) continue;
        // Another group's record, or another member's copy: fills the places still empty.
        if (listed.Disks.size() == r.Disks.size())
            for (size_t i = 0; i < r.Disks.size(); ++i)
                if (listed.Disks[i].ID == 0 && r.Disks[i].ID != 0) listed.Disks[i] = r.Disks[i];
        return;
    }
    // Level 0x11 becomes rt10 here, so the places are regrouped in pairs: one group of 4 members
    // reads as two pairs. Disks keeps its length, and the change comes after the merge, which
    // compares only that length.
    if (maker != rmAdaptec && c.Level == 0x11) r.Kind.DisksInGroup = 2;
    run.Raids.push_back(r);
}

// One pass over a drive in one byte order; false when the drive has no anchor in it.
bool ReadPass(TDriveInfo& drive, int32_t number, const std::vector<uint8_t>& end, bool big, TDdfRun& run)
{
    const int32_t m = DriveSectorSize(drive);
    TDdfHeader h;
    // The buffer holds the drive's last kDiskEndSectors sectors, so this is the byte position of
    // the final one.
    const size_t last = size_t(TRaidVendors::kDiskEndSectors - 1) * size_t(m);
    if (!DecodeDdfAnchor(std::span(end).subspan(last, size_t(m)), 0, big, h)) return false;

    TRaidManufacturer maker = rmUnknown;
    EachCopy(drive, h, h.Controller, 1, [&](const std::vector<uint8_t>& b, int64_t) {
        maker = DdfControllerMaker(b);
        return maker != rmUnknown;
    });
    EachCopy(drive, h, h.VirtualDisk, kVirtualDiskSectors, [&](const std::vector<uint8_t>& b, int64_t) {
        std::vector<TDdfVirtualDisk> disks;
        if (!DecodeDdfVirtualDisks(b, 0, big, disks)) return false;
        for (const TDdfVirtualDisk& v : disks)
            if (std::none_of(run.VirtualDisks.begin(), run.VirtualDisks.end(),
                             [&](const TDdfVirtualDisk& o) { return o.ID == v.ID; }))
                run.VirtualDisks.push_back(v);
        return true;
    });
    // Runs after the virtual disks are listed, since it only fills in their DefaultBlockSize. The
    // upper bound keeps the + 8 from wrapping.
    if (!big && !run.VirtualDisks.empty() && h.DiagnosticSpace != 0 && h.DiagnosticSpace <= UINT32_MAX - 8) {
        // The vendor log of little-endian controllers names each virtual disk's block size.
        EachCopy(drive, h, h.DiagnosticSpace + 8, kVendorLogSectors, [&](const std::vector<uint8_t>& b, int64_t) {
            bool named = false;
            for (size_t s = 0; s + size_t(m) <= b.size(); s += size_t(m)) {
                TDdfVendorLogEntry entry;
                if (!DecodeDdfVendorLogEntry(std::span(b).subspan(s, size_t(m)), 0, entry)) continue;
                const uint64_t id = entry.VirtualDiskID;
                if (EmptyIdentifier(id)) continue;
                for (TDdfVirtualDisk& v : run.VirtualDisks) {
                    if (v.ID != id) continue;
                    named = true;
                    // The first size found stays, whether from this drive or an earlier one.
                    if (v.DefaultBlockSize > 0) break;
                    uint32_t size = entry.BlockSize;
                    if (TRaidVendors::IsWrongBlockSize(size)) size = entry.OtherBlockSize;
                    // The log counts the block in sectors and the field holds bytes: 128 sectors
                    // of 512 give 65536.
                    if (!TRaidVendors::IsWrongBlockSize(size) && uint64_t(size) * uint64_t(m) <= INT32_MAX)
                        v.DefaultBlockSize = int32_t(size) * m;
                    break;
                }
            }
            return named;
        });
    }
    // A record with room for many members is longer than the usual section read.
    const int64_t recordSectors = 1 + (int64_t(h.MaxPrimaryEntries) * 12 + m - 1) / m;
    // Room for two records of the largest size, at 12 bytes a member plus one sector. With
    // 512-byte sectors, 4096 entries take 1 + 96 = 97 sectors, so 194 are read; 1024 entries take
    // 25, and the usual 64 suffice.
    const auto configSectors = int32_t(std::max<int64_t>(kConfigSectors, 2 * recordSectors));
    EachCopy(drive, h, h.Configuration, configSectors, [&](const std::vector<uint8_t>& b, int64_t) {
        bool any = false;
        // A record may start at any sector, so each is tried. One decoded record is enough to skip
        // the secondary copy, even if AddConfig drops it.
        for (size_t s = 0; s + 4 <= b.size(); s += size_t(m)) {
            TDdfConfigRecord c;
            if (!DecodeDdfConfigRecord(b, int64_t(s), big, c, h.MaxPrimaryEntries)) continue;
            any = true;
            AddConfig(run, c, maker, big, h.Version, m, h.MaxPrimaryEntries);
        }
        return any;
    });
    EachCopy(drive, h, h.PhysicalDiskData, 1, [&](const std::vector<uint8_t>& b, int64_t) {
        uint32_t id = 0;
        if (!DecodeDdfDiskData(b, 0, big, id)) return false;
        // If two drives carry the same ID, the first one read keeps it.
        if (std::none_of(run.Disks.begin(), run.Disks.end(), [&](const TDdfDisk& d) { return d.ID == id; }))
            run.Disks.push_back({number, id});
        return true;
    });
    // A decoded anchor settles the byte order even when no section could be read, so the other
    // order is not tried.
    return true;
}

}  // namespace

// Looks for a known maker's mark anywhere in the vendor text. Without one the result is rmUnknown,
// and DdfRaidKind uses its common level table.
TRaidManufacturer DdfControllerMaker(std::span<const uint8_t> section)
{
    std::string vendor;
    if (!DecodeDdfControllerVendor(section, 0, vendor)) return rmUnknown;
    static const struct {
        const char* text;
        TRaidManufacturer maker;
    } kMakers[] = {{"ADAP", rmAdaptec}, {"DELL", rmDell}, {"FSC", rmFujitsu},
                   {"IBM", rmIBM},      {"NEC", rmNEC},   {"ORACLE", rmOracle}};
    for (const auto& k : kMakers)
        if (vendor.find(k.text) != std::string::npos) return k.maker;
    return rmUnknown;
}

// Block size in bytes from the strip exponent, which counts in sectors: exponent 7 with 512-byte
// sectors gives 512 << 7 = 65536. Returns -1 when no size can be given.
int32_t DdfBlockSize(uint8_t e, int32_t sectorSize, int32_t defaultBlock)
{
    // The default replaces only exponents outside 2 to 11; one inside that range wins over it.
    if (defaultBlock > 0 && (e < 2 || e >= 12)) return defaultBlock;
    // A strip beyond 1 GiB is damage.
    const int64_t strip = e <= 21 && sectorSize > 0 ? int64_t(sectorSize) << e : 0;
    // The limit also keeps the result within int32_t: exponent 21 gives exactly 1 GiB with
    // 512-byte sectors, but 8 GiB and so -1 with 4096.
    return strip > 0 && strip <= (int64_t(1) << 30) ? int32_t(strip) : -1;
}

// Maps level and qualifier to type and block order. Adaptec gives some codes its own meaning, such
// as 0x0F for rtJbod where the common table has rt5e, so its table is asked first. With more than
// one group, levels 1, 5 and 6 become 10, 50 and 60.
void DdfRaidKind(TRaidManufacturer maker, uint8_t level, uint8_t qualifier, int32_t groups, TRaidInfo& info)
{
    const bool many = groups > 1;
    TRaidType type = rtAuto;
    if (maker == rmAdaptec) switch (level) {
            case 0x00: type = rt0; break;
            case 0x01: type = many ? rt10 : rt1; break;
            case 0x05: type = many ? rt50 : rt5; break;
            case 0x0F: type = rtJbod; break;
            case 0x11: type = rt1e; break;
            case 0x16: type = many ? rt60 : rt6; break;
            case 0x35: type = rt5ee; break;
            default: break;
        }
    // Also reached by Adaptec codes its own table lacks, such as 0x06. A level in neither table
    // stays rtAuto.
    if (type == rtAuto) switch (level) {
            case 0x00: type = rt0; break;
            case 0x01: type = many ? rt10 : rt1; break;
            case 0x04: type = rt4; break;
            case 0x05: type = many ? rt50 : rt5; break;
            case 0x06: type = many ? rt60 : rt6; break;
            case 0x0B: type = rt1e; break;
            case 0x0F: type = rt5e; break;
            case 0x11: type = rt10; break;
            case 0x19: type = rt5ee; break;
            case 0x23: type = many ? rt50 : rt5; break;
            default: break;
        }
    info.RaidType = type;
    // For Adaptec the qualifier matters only with rt1e; the other orders follow from the type.
    if (maker == rmAdaptec) {
        info.ParityGroupOffset = false;
        if (type == rt6 || type == rt60) info.BlockOrder = rboLeftAsynchronousQP;
        else if (type == rt1e) info.BlockOrder = qualifier == 1 ? rboInterleaved : rboNear;
        else info.BlockOrder = rboLeftAsynchronous;
    } else {
        info.ParityGroupOffset = true;
        // Qualifier 1, or one above 3, leaves the order as rboNone.
        info.BlockOrder = qualifier == 0   ? rboRightAsynchronous
                          : qualifier == 2 ? rboLeftAsynchronous
                          : qualifier == 3 ? rboLeftSynchronous
                                           : rboNone;
    }
}

void AutodetectDdf(TRaidVendors& vendors, TDrives& drives, TRaidsInfo& raids)
{
    TDdfRun run;
    vendors.ForEachMemberDiskEnd(drives, [&](TDriveInfo& drive, int32_t k, const std::vector<uint8_t>& end, int32_t) {
        // The little-endian pass runs only when the big-endian one finds no anchor.
        if (!ReadPass(drive, k, end, true, run)) ReadPass(drive, k, end, false, run);
    });
    for (const TDdfRaid& r : run.Raids) {
        TRaidInfo info;
        TRaid::ClearInfo(info);
        info.Manufacturer = r.Kind.Manufacturer;
        info.RaidType = r.Kind.RaidType;
        info.BlockOrder = r.Kind.BlockOrder;
        info.BlockSize = r.Kind.BlockSize;
        info.DisksInGroup = r.Kind.DisksInGroup;
        info.ParityGroupOffset = r.Kind.ParityGroupOffset;
        // The bound keeps the product in bytes within int64_t for sectors up to 4096 bytes; a
        // larger count gives 0.
        info.Size = r.RaidSize <= uint64_t(INT64_MAX) / 4096 ? int64_t(r.RaidSize) * r.SectorSize : 0;
        const bool sizeFits = r.DiskSize <= uint64_t(INT64_MAX) / 4096;
        char id[24];
        std::snprintf(id, sizeof id, "%016llx", static_cast<unsigned long long>(r.ID));
        info.Uuid = id;
        for (const TDdfVirtualDisk& v : run.VirtualDisks)
            if (v.ID == r.ID) {
                info.Name = v.Name;
                break;
            }
        for (const TDdfRaidDisk& d : r.Disks) {
            // A place whose disk is not found keeps drive number -1 and offset 0, so the remaining
            // members stay in their columns.
            TRaidDisk member{-1, 0, sizeFits ? int64_t(r.DiskSize) * r.SectorSize : 0};
            for (const TDdfDisk& disk : run.Disks) {
                // An unfilled place has ID 0 and must not match a disk that states ID 0.
                if (d.ID == 0 || disk.ID != d.ID) continue;
                const TDriveInfo& drive = drives.List[size_t(disk.DiskNumber)];
                const int64_t m = DriveSectorSize(drive);
                member.DriveNumber = disk.DiskNumber;
                // An offset past the member's end is damage: the member reads from its start.
                member.Offset = d.Offset < uint64_t(drive.SectorsCount) ? int64_t(d.Offset) * m : 0;
                // Converted with the found drive's own sector size, not the record's. Without a
                // usable recorded size the whole drive is taken.
                member.Size = r.DiskSize > 0 && sizeFits ? int64_t(r.DiskSize) * m : drive.SectorsCount * m;
                break;
            }
            info.Disks.push_back(member);
        }
        // Needs the complete member list, so it comes after the loop.
        info.Status = TRaid::GetStatus(info);
        raids.push_back(info);
        vendors.AddEngineerItem({"DDF", std::to_string(r.Level), int32_t(r.Qualifier), info, r.Version, r.BigEndian});
    }
}
