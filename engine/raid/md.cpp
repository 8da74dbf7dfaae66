// Linux md superblocks: version 0.90 (at the last 64 KiB boundary, host byte
// order) and version 1 (1.0 near the end, 1.1 at the start, 1.2 at 4 KiB;
// always little-endian). Sizes and offsets are 512-byte units on every device.
#include <algorithm>
#include <cstring>
#include <map>
#include <vector>

#include "engine/drives/e_uDrives.h"
#include "engine/sectors/e_uReadSectors.h"
#include "engine/raid/e_uRaidVendors.h"
#include "engine/raid/md_layout.h"
#include "foundation/uByteReader.h"

namespace {

// md's limits on members: 27 descriptors in 0.90; 1920 roles fit a version-1 superblock.
constexpr uint32_t kMaxDisks090 = 27;
constexpr uint32_t kMaxDisks1 = 1920;
constexpr int32_t kSuperBytes = int32_t(MD_SUPERBLOCK_BYTES);

// One member's superblock, decoded.
struct TMdSuper {
    int32_t DriveNumber = -1;
    std::string Device;
    int64_t Position = 0;  // absolute byte of the superblock on its device
    int64_t RegionSectors = 0;
    bool BigEndian = false;
    int32_t Version = 1;
    std::string Uuid, Name;
    int32_t Level = 0;
    uint32_t Layout = 0;
    uint64_t ComponentSize = 0;  // 512-byte units
    uint32_t Chunk = 0;          // 512-byte units
    uint32_t RaidDisks = 0;
    uint64_t DataOffset = 0, DataSize = 0;
    int32_t Role = -1;  // -1: spare, faulty or not a data member
    uint64_t Events = 0;
    // The data area (offset and component size) lies inside the device and clear of the superblock.
    bool Fits = false;
};

bool ReadBytes(TDriveInfo& drive, int64_t at, uint8_t* out, int32_t length)
{
    const int32_t m = DriveSectorSize(drive);
    const int64_t first = at / m, within = at % m;
    const int64_t sectors = (within + length + m - 1) / m;
    std::vector<uint8_t> buf(static_cast<size_t>(sectors * m));
    TReadReport report;
    if (ReadSectors(&drive, drive.FirstSector + first, sectors, buf.data(), &report) <= 0) return false;
    std::memcpy(out, buf.data() + within, size_t(length));
    return !report.Damaged();
}

// md's superblock checksum: 32-bit words summed into 64 bits, the carry folded back once.
uint32_t Checksum(std::span<const uint8_t> sb, int32_t bytes, int64_t skip, bool bigEndian)
{
    uint64_t sum = 0;
    int32_t at = 0;
    for (; at + 4 <= bytes; at += 4)
        if (at != skip) sum += LoadAs<uint32_t>(sb, at, bigEndian);
    if (bytes - at == 2) sum += LoadAs<uint16_t>(sb, at, bigEndian);
    return uint32_t((sum & 0xFFFFFFFF) + (sum >> 32));
}

// Whether [offset, offset + size) in 512-byte units lies inside a device of
// `device` units and clear of the superblock's 4 KiB at `super`.
bool DataFits(uint64_t offset, uint64_t size, uint64_t super, uint64_t device)
{
    if (size == 0 || offset > device || size > device - offset) return false;
    return offset + size <= super || offset >= super + kSuperBytes / 512;
}

bool DecodeVersion1(std::span<const uint8_t> buf, int64_t position, int64_t device, TMdSuper& s)
{
    TMdSuperblock1 sb;
    if (!DecodeMdSuperblock1(buf, 0, sb)) return false;
    if (sb.SuperOffset * 512 != uint64_t(position)) return false;  // belongs to another region
    // A copy whose checksum fails is not trusted: the device counts as missing.
    if (sb.MaxDev > kMaxDisks1) return false;
    if (Checksum(buf, int32_t(MD_V1_FIXED_SIZE) + int32_t(sb.MaxDev) * 2, MD_V1_CHECKSUM_OFFSET, false) != sb.Checksum)
        return false;
    s.Version = 1;
    s.Uuid = TRaidVendors::GetUUIDText(sb.SetUuid.data(), sb.SetUuid.size(), 0);
    s.Name = sb.SetName;
    s.Level = int32_t(sb.Level);
    s.Layout = sb.Layout;
    s.ComponentSize = sb.Size;
    s.Chunk = sb.ChunkSize;
    s.RaidDisks = sb.RaidDisks;
    s.DataOffset = sb.DataOffset;
    s.DataSize = sb.DataSize;
    s.Events = sb.Events;
    // The member's place is its role, looked up by its device number.
    if (sb.DevRole < 0xFF00) s.Role = int32_t(sb.DevRole);  // 0xFFFF spare, 0xFFFE faulty, 0xFFFD journal
    // The member's share of the array must lie within its own data area and device.
    const uint64_t share = s.ComponentSize > 0 ? s.ComponentSize : s.DataSize;
    s.Fits = share <= s.DataSize && DataFits(s.DataOffset, share, uint64_t(position) / 512, uint64_t(device));
    return true;
}

bool DecodeVersion090(std::span<const uint8_t> buf, int64_t position, TMdSuper& s)
{
    TMdSuperblock090 sb;
    if (!DecodeMdSuperblock090(buf, 0, sb)) return false;
    // The kernel compares the checksums folded to 16 bits.
    auto fold = [](uint32_t c) { return uint16_t((c & 0xFFFF) + (c >> 16)); };
    if (fold(Checksum(buf, kSuperBytes, MD_V090_CHECKSUM_OFFSET, sb.BigEndian)) != fold(sb.Checksum)) return false;
    s.BigEndian = sb.BigEndian;
    s.Version = 0;
    s.Uuid = TRaidVendors::GetUUIDText(sb.SetUuid.data(), sb.SetUuid.size(), 0);
    s.Level = int32_t(sb.Level);
    s.ComponentSize = uint64_t(sb.Size) * 2;  // KiB
    s.RaidDisks = sb.RaidDisks;
    s.Events = sb.Events;
    s.Layout = sb.Layout;
    s.Chunk = sb.ChunkSize / 512;  // bytes
    const bool faulty = sb.ThisState & 1, active = sb.ThisState & 2, sync = sb.ThisState & 4;
    if (!faulty && active && sync) s.Role = int32_t(sb.ThisRaidDisk);
    s.DataOffset = 0;
    s.DataSize = s.ComponentSize;
    // The data ends before the superblock, 64 KiB from the device's end (no size given: nothing to check).
    s.Fits = s.DataSize == 0 || DataFits(0, s.DataSize, uint64_t(position) / 512, uint64_t(position) / 512);
    return true;
}

// The superblock of one drive (a disk, a partition, an image): md's own places only.
bool FindSuper(TDriveInfo& drive, int32_t driveNumber, TMdSuper& s)
{
    const int64_t bytes = drive.SectorsCount * DriveSectorSize(drive);
    const int64_t size512 = bytes / 512;
    if (size512 < 16) return false;
    std::vector<uint8_t> sb(kSuperBytes);
    struct TPlace { int64_t sector; bool v090; };
    std::vector<TPlace> places = {{0, false}, {8, false}};
    if (size512 >= 24) places.push_back({(size512 - 16) & ~int64_t(7), false});
    if (size512 >= 256) places.push_back({(size512 & ~int64_t(127)) - 128, true});
    for (const TPlace& p : places) {
        if (p.sector < 0 || (p.sector + 8) > size512) continue;  // tiny drives: never before the start
        if (!ReadBytes(drive, p.sector * 512, sb.data(), kSuperBytes)) continue;
        TMdSuper found;
        if (p.v090 ? !DecodeVersion090(sb, p.sector * 512, found) : !DecodeVersion1(sb, p.sector * 512, size512, found))
            continue;
        found.DriveNumber = driveNumber;
        found.Device = drive.Drive;
        found.Position = drive.FirstSector * DriveSectorSize(drive) + p.sector * 512;
        found.RegionSectors = size512;
        s = found;
        return true;
    }
    return false;
}

void SetKind(const TMdSuper& lead, TRaidInfo& info)
{
    const uint32_t b = lead.Layout & 0xFF;
    info.BlockOrder = rboNone;
    info.DisksInGroup = int32_t(lead.RaidDisks);
    switch (lead.Level) {
        case -1: info.RaidType = rtJbod; break;
        case 0: info.RaidType = rt0; break;
        case 1: info.RaidType = rt1; break;
        case 4: info.RaidType = rt4; info.BlockOrder = rboRightParity; break;
        case 5: {
            static const TRaidBlockOrder orders[] = {rboLeftAsynchronous, rboRightAsynchronous, rboLeftSynchronous,
                                                     rboRightSynchronous};
            info.RaidType = rt5;
            if (b < 4) info.BlockOrder = orders[b];
            else if (b == 4 || b == 5) {
                info.RaidType = rt4;
                info.BlockOrder = b == 4 ? rboLeftParity : rboRightParity;
            }
            break;  // other layouts stay undetected: the user completes them
        }
        case 6: {
            static const TRaidBlockOrder orders[] = {rboLeftAsynchronousP_Q, rboRightAsynchronous,
                                                     rboLeftSynchronousP_Q, rboRightSynchronous};
            info.RaidType = rt6;
            if (b < 4) info.BlockOrder = orders[b];
            break;
        }
        case 10: {
            const uint32_t nearCopies = b, farCopies = (lead.Layout >> 8) & 0xFF;
            const bool offset = lead.Layout & 0x10000, farSets = lead.Layout & 0x20000;
            const auto n = uint32_t(lead.RaidDisks);
            info.RaidType = rtAuto;  // mixed near and far copies, far sets: not read
            if (farSets || nearCopies < 1 || farCopies < 1 || (nearCopies > 1 && farCopies > 1)) break;
            const uint32_t copies = std::max(nearCopies, farCopies);
            if (copies < 2 || copies > n) break;
            if (nearCopies > 1 && n % nearCopies == 0) {
                // Near copies over a multiple of the copy count are mirror groups striped together.
                info.RaidType = rt10;
                info.DisksInGroup = int32_t(nearCopies);
            } else {
                info.RaidType = rt1e;
                info.Copies = int32_t(copies);
                info.BlockOrder = nearCopies > 1 ? rboNear : offset ? rboInterleaved : rboFar;
            }
            break;
        }
        default: info.RaidType = rtAuto;
    }
    if (!TRaidVendors::IsWrongBlockSize(lead.Chunk)) info.BlockSize = int32_t(lead.Chunk * 512);
    else if (TRaid::HasBlockSizes(info.RaidType)) info.BlockSize = -1;
}

}  // namespace

void AutodetectLinux(TRaidVendors& vendors, TDrives& drives, TRaidsInfo& raids)
{
    std::vector<TMdSuper> supers;
    for (int32_t k = 0; k < drives.Count(); ++k) {
        TDriveInfo& d = drives.List[size_t(k)];
        if (TDrives::IsRaid(d) || d.ReceivedType == rtByUnallocatedSpace || d.DriveTypes.Contains(dtFound) ||
            d.DriveTypes.Contains(dtVirtual) || d.SectorsCount <= 0 || d.Drive.empty())
            continue;
        TMdSuper s;
        if (!FindSuper(d, k, s)) continue;
        // One superblock, seen from a disk and from its partition: the partition holds it.
        auto same = std::find_if(supers.begin(), supers.end(), [&](const TMdSuper& o) {
            return o.Device == s.Device && o.Position == s.Position;
        });
        if (same == supers.end()) supers.push_back(s);
        else if (s.RegionSectors < same->RegionSectors) *same = s;
    }

    std::vector<std::string> order;
    std::map<std::string, std::vector<const TMdSuper*>> byUuid;
    for (const TMdSuper& s : supers) {
        if (!byUuid.count(s.Uuid)) order.push_back(s.Uuid);
        byUuid[s.Uuid].push_back(&s);
    }
    for (const std::string& uuid : order) {
        const std::vector<const TMdSuper*>& members = byUuid[uuid];
        // The newest superblock describes the array.
        const TMdSuper& lead = **std::max_element(members.begin(), members.end(),
                                                  [](const TMdSuper* a, const TMdSuper* b) { return a->Events < b->Events; });
        const uint32_t limit = lead.Version == 0 ? kMaxDisks090 : kMaxDisks1;
        const uint32_t total = std::max<uint32_t>(lead.RaidDisks, 1);
        if (total > limit) continue;  // damaged: md never wrote such a count

        TRaidInfo info;
        TRaid::ClearInfo(info);
        info.Manufacturer = rmLinux;
        info.Name = lead.Name;
        info.Uuid = uuid;
        SetKind(lead, info);
        info.Disks.assign(total, TRaidDisk{});
        std::vector<uint64_t> events(total, 0);
        for (const TMdSuper* s : members) {
            // Two superblocks claiming one role: the higher event count wins. A member
            // that missed more than the last update holds stale data, as md sees it too.
            // A member too short for its data area is missing: parity rebuilds it.
            if (s->Role < 0 || uint32_t(s->Role) >= total || s->Events + 1 < lead.Events || !s->Fits) continue;
            const auto r = size_t(s->Role);
            if (info.Disks[r].DriveNumber >= 0 && events[r] >= s->Events) continue;
            events[r] = s->Events;
            const uint64_t size = s->ComponentSize > 0 ? s->ComponentSize : s->DataSize;
            info.Disks[r] = {s->DriveNumber, int64_t(s->DataOffset * 512), int64_t(size * 512)};
        }
        info.Status = TRaid::GetStatus(info);
        info.Size = TRaid::GetSize(info);
        raids.push_back(info);
        vendors.AddEngineerItem({"Linux", std::to_string(lead.Level), int32_t(lead.Layout & 0xFF), info,
                                 lead.Version == 0 ? "0.90" : "1", lead.BigEndian});
    }
}
