#include "engine/drives/e_uPartitionTables.h"

#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <set>

#include "engine/drives/partition_layout.h"
#include "foundation/uMessageLoop.h"
#include "engine/sectors/e_uReadSectors.h"
#include "platform/BlockDevices.h"
#include "engine/base/e_uCaught.h"

TPartitionsInfo PartitionsInfo;

namespace {
constexpr int kMaxEBRTables = 1024;
constexpr int64_t kMaxGPTArrayBytes = 4 << 20;
constexpr int64_t kGPTSearchSectors = 1025;
constexpr int64_t kMaxAPMEntries = 64;
// Sectors an MBR's 32-bit fields can describe.
constexpr int64_t kMBRSectors = int64_t(1) << 32;
// No disk has more sectors than this, whatever their size: byte offsets of
// larger sector numbers do not fit in 64 bits.
constexpr uint64_t kMaxDiskSectors = uint64_t(INT64_MAX) / 65536;

// The sector size ReadSectors reads the drive in (a volume without its own
// takes that of the disk listing it).
int32_t SectorSizeOf(const TDriveInfo& d) { return Drives.GetBytesPerSector(d); }

// Reads `count` sectors from sector `start` of the drive's device; empty on failure.
TByteDynArray ReadDriveSectors(const TDriveInfo& drive, int64_t start, int64_t count)
{
    if (start < 0 || count <= 0) return {};
    TByteDynArray buf(static_cast<size_t>(count * SectorSizeOf(drive)));
    // ReadSectors only looks at the record; a copy per sector would copy an
    // image's whole block table each time.
    if (ReadSectors(const_cast<TDriveInfo*>(&drive), start, count, buf.data()) <= 0) return {};
    return buf;
}

TMBRStructure MBREntry(const TByteDynArray& sector, int index)
{
    TMBRStructure e;
    DecodeMbrEntry(sector, index, e);
    return e;
}

bool IsExtended(uint8_t type) { return type == 0x05 || type == 0x0F; }

bool AlreadyListed(const TVolumes& volumes, uint64_t start, uint64_t count)
{
    return std::any_of(volumes.begin(), volumes.end(),
                       [&](const TVolume& v) { return v.StartingSector == start && v.SectorCount == count; });
}

TPartitionTypes GPTTypeFlags(const std::string& guid)
{
    if (guid == "{C12A7328-F81F-11D2-BA4B-00A0C93EC93B}") return {ptEFI};
    if (guid == "{E3C9E316-0B5C-4DB8-817D-F92DF00215AE}") return {ptReserved};
    if (guid == "{5808C8AA-7E8F-42E0-85D2-E1E90434CFB3}") return {ptLdmMetadata};
    if (guid == "{AF9B60A0-1431-4F62-BC68-3311714A69AD}") return {ptPrimary, ptLdmData};
    if (guid == "{DE94BBA4-06D1-4D40-A16A-BFD50179D6AC}") return {ptRecovery};
    if (guid == "{52414944-0000-11AA-AA11-00306543ECAC}" || guid == "{52414944-5F4F-11AA-AA11-00306543ECAC}")
        return {ptPrimary, ptAppleRaid};
    return {ptPrimary};
}

uint32_t Crc32(const uint8_t* data, size_t size)
{
    uLong crc = crc32(0L, Z_NULL, 0);
    while (size > 0) {
        const uInt chunk = static_cast<uInt>(std::min<size_t>(size, 1u << 30));
        crc = crc32(crc, data, chunk);
        data += chunk;
        size -= chunk;
    }
    return static_cast<uint32_t>(crc);
}

// A GPT header is genuine when its signature and its CRC agree.
bool CheckGPTHeader(const TByteDynArray& buf, int64_t at, int32_t sectorSize, TGptHeader& h)
{
    if (at < 0 || at + sectorSize > static_cast<int64_t>(buf.size()) || !DecodeGptHeader(buf, at, h)) return false;
    if (h.HeaderSize < GPT_HEADER_MIN_SIZE || h.HeaderSize > uint32_t(sectorSize)) return false;
    TByteDynArray header(buf.begin() + at, buf.begin() + at + h.HeaderSize);
    std::fill_n(header.begin() + GPT_HEADER_CRC_OFFSET, 4, 0);
    return Crc32(header.data(), header.size()) == h.HeaderCrc;
}
}  // namespace

std::string GuidToText(const uint8_t g[16])
{
    static const char* hex = "0123456789ABCDEF";
    // first three groups little-endian, the rest as stored
    static const int order[16] = {3, 2, 1, 0, 5, 4, 7, 6, 8, 9, 10, 11, 12, 13, 14, 15};
    std::string text = "{";
    for (int i = 0; i < 16; ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) text += '-';
        text += hex[g[order[i]] >> 4];
        text += hex[g[order[i]] & 15];
    }
    return text + "}";
}

TPhysicalDrives TPartitionsInfo::GetPhysicalDrives()
{
    TPhysicalDrives result;
    try {
        const std::vector<TSysDisk> disks = DeviceSource().ListDisks();
        for (size_t n = 0; n < disks.size(); ++n) {
            const TSysDisk& sys = disks[n];
            TDiskGeometry geometry;
            geometry.BytesPerSector = static_cast<uint32_t>(sys.LogicalSectorSize);
            geometry.MediaType = sys.Removable ? 11 : 12;  // removable / fixed media
            geometry.TracksPerCylinder = 255;
            geometry.SectorsPerTrack = 63;
            const int64_t diskSize = sys.Size512 * 512;
            geometry.Cylinders = diskSize / (255LL * 63 * sys.LogicalSectorSize);

            TDriveInfo scratch;
            TDrives::ClearInfo(scratch);
            scratch.Drive = sys.DevicePath;
            scratch.DeviceKind = dkPhysicalDisk;
            scratch.DriveTypes = {dtPhysical};
            TPhysicalDrive disk;
            FillPhysicalDrive(scratch, geometry, diskSize, disk);
            // Without the right to read the disk the kernel's own view of its partitions stands in.
            if (disk.Volumes.empty() && !sys.Partitions.empty()) {
                const int64_t units = sys.LogicalSectorSize / 512;
                for (const TSysPartition& p : sys.Partitions) {
                    TVolume v;
                    v.StartingSector = static_cast<uint64_t>(p.Start512 / units);
                    v.SectorCount = static_cast<uint64_t>(p.Size512 / units);
                    v.PartitionType = {ptPrimary};
                    disk.Volumes.push_back(v);
                }
            }
            disk.Drive = sys.DevicePath;
            disk.DriveNumber = static_cast<int32_t>(n);
            result.push_back(std::move(disk));
            ProcessMessages();
        }
    } catch (...) {
        NoteCaughtException("engine", "TPartitionsInfo::GetPhysicalDrives");
    }
    return result;
}

void TPartitionsInfo::FillPhysicalDrive(TDriveInfo& scratch, const TDiskGeometry& geometry, int64_t diskSize,
                                        TPhysicalDrive& disk)
{
    scratch.BytesPerSector = static_cast<int32_t>(geometry.BytesPerSector);
    scratch.SectorsCount = geometry.BytesPerSector ? diskSize / geometry.BytesPerSector : 0;
    disk.DiskGeometry = geometry;
    disk.DiskSize = diskSize;
    disk.Volumes = GetVolumes(scratch);
    disk.PartitionStyle = GetPartitionStyle(scratch).Style;
    if (disk.PartitionStyle == PARTITION_STYLE_RAW && !disk.Volumes.empty()) disk.PartitionStyle = PARTITION_STYLE_GPT;
}

bool TPartitionsInfo::GetPhysicalDrive(const TDriveInfo& drive, TPhysicalDrive& result)
{
    try {
        if (drive.BytesPerSector <= 0) return false;
        TDriveInfo scratch;
        TDrives::CopyInfo(drive, scratch);
        scratch.BytesPerSector = drive.BytesPerSector;
        scratch.SectorsCount = drive.SectorsCount;
        scratch.FirstSector = 0;
        scratch.DriveTypes.Exclude(dtVolume);
        scratch.DriveTypes.Include(dtPhysical);
        TDiskGeometry geometry;
        geometry.BytesPerSector = static_cast<uint32_t>(drive.BytesPerSector);
        FillPhysicalDrive(scratch, geometry, drive.SectorsCount * drive.BytesPerSector, result);
        result.Drive = drive.Drive;
        result.DriveNumber = -1;
        return true;
    } catch (...) {
        NoteCaughtException("engine", "TPartitionsInfo::GetPhysicalDrive");
        return false;
    }
}

TPartitionsInfo::TStyleInfo TPartitionsInfo::GetPartitionStyle(const TDriveInfo& drive)
{
    TStyleInfo info;
    try {
        const TByteDynArray buf = ReadDriveSectors(drive, 0, 16);
        if (buf.empty()) return info;
        uint16_t descriptorBlock = 0;
        if (DecodeApmDriverDescriptor(buf, 0, descriptorBlock)) {  // the driver descriptor of an Apple map
            const int64_t blockSize = std::max<int64_t>(descriptorBlock, 512);
            TApmEntry entry;
            if (DecodeApmEntry(buf, blockSize, entry) && (entry.HasSignature || entry.Type.rfind("Apple", 0) == 0)) {
                info.Style = PARTITION_STYLE_APM;
                info.APMBlockSize = blockSize;
                info.APMEntryCount = std::min<int64_t>(entry.MapEntries, kMaxAPMEntries);
                return info;
            }
        }
        const TMBRStructure first = MBREntry(buf, 0);
        if (first.SystemIndicator == 0xEE) {
            info.Style = PARTITION_STYLE_GPT;
            info.GPTStart = first.StartingSector;
            return info;
        }
        for (int i = 0; i < MBR_ENTRY_COUNT; ++i) {
            const TMBRStructure e = MBREntry(buf, i);
            if (e.StartingSector != 0 && e.NumberOfSects != 0) {
                info.Style = PARTITION_STYLE_MBR;
                break;
            }
        }
    } catch (...) {
        NoteCaughtException("engine", "TPartitionsInfo::GetPartitionStyle");
    }
    return info;
}

TVolumes TPartitionsInfo::GetVolumes(const TDriveInfo& drive)
{
    TVolumes volumes;
    try {
        const TStyleInfo style = GetPartitionStyle(drive);
        if (style.Style == PARTITION_STYLE_MBR) {
            ReadMBRChain(drive, volumes);
        } else if (style.Style == PARTITION_STYLE_APM) {
            ReadApplePartitionMap(drive, style.APMBlockSize, style.APMEntryCount, volumes);
        } else {
            // Look for a genuine header from the protective entry's sector on, then the backup.
            bool found = ReadGPT(drive, style.GPTStart, volumes);
            if (!found) found = SearchGPT(drive, style.GPTStart + 1, volumes);
            if (!found && drive.SectorsCount > 1) ReadGPT(drive, drive.SectorsCount - 1, volumes);
        }
    } catch (...) {
        NoteCaughtException("engine", "TPartitionsInfo::GetVolumes");
    }
    return volumes;
}

void TPartitionsInfo::ReadMBRChain(const TDriveInfo& drive, TVolumes& volumes)
{
    // A table to read and the start of the extended partition its links count from.
    struct TPending {
        int64_t Table;
        int64_t OuterExtendedStart;
    };
    std::set<int64_t> visited;
    std::vector<TPending> pending{{0, 0}};
    while (!pending.empty() && static_cast<int>(visited.size()) < kMaxEBRTables) {
        const TPending next = pending.back();
        pending.pop_back();
        const int64_t table = next.Table;
        if (!visited.insert(table).second) continue;  // a chain pointing back
        const TByteDynArray buf = ReadDriveSectors(drive, table, 1);
        if (buf.empty()) continue;
        std::vector<TPending> links;
        for (int i = 0; i < MBR_ENTRY_COUNT; ++i) {
            const TMBRStructure e = MBREntry(buf, i);
            // Type 0 marks an unused entry; one that still gives a start and a
            // length inside the drive is kept, for the drive list to keep when
            // a file system is found there.
            int64_t start = table + int64_t(e.StartingSector);
            bool pastEnd = drive.SectorsCount > 0 && start >= drive.SectorsCount;
            if (e.SystemIndicator == 0 && (e.StartingSector == 0 || e.NumberOfSects == 0 || pastEnd)) continue;
            if (IsExtended(e.SystemIndicator)) {
                if (e.StartingSector == 0) continue;
                // An extended entry of the MBR starts a chain of its own.
                const TPending link = table == 0 ? TPending{e.StartingSector, e.StartingSector}
                                                 : TPending{next.OuterExtendedStart + e.StartingSector,
                                                            next.OuterExtendedStart};
                // A chain whose next table lies past the drive's end cannot be
                // read: the entry is kept as a partition there, for the drive
                // list to show, so that what it held is not lost in silence.
                if (drive.SectorsCount <= 0 || link.Table < drive.SectorsCount) {
                    links.push_back(link);
                    continue;
                }
                start = link.Table;
                pastEnd = true;
            }
            // Past the drive's end only what a table can describe: an image cut
            // short, not an entry beyond the sectors an MBR counts.
            if (pastEnd && (e.NumberOfSects == 0 || start + int64_t(e.NumberOfSects) > kMBRSectors)) continue;
            TVolume v;
            v.StartingSector = static_cast<uint64_t>(start);
            v.SectorCount = e.NumberOfSects;
            v.MBRRecord.RelativeSector = static_cast<uint32_t>(table);
            v.MBRRecord.Structure = e;
            if (e.BootIndicator == 0x80) v.PartitionType.Include(ptBoot);
            v.PartitionType.Include(table == 0 ? ptPrimary : ptLogical);
            if (!AlreadyListed(volumes, v.StartingSector, v.SectorCount)) volumes.push_back(v);
        }
        // Follow links in table order.
        for (auto it = links.rbegin(); it != links.rend(); ++it) pending.push_back(*it);
    }
}

bool TPartitionsInfo::SearchGPT(const TDriveInfo& drive, int64_t from, TVolumes& volumes)
{
    const int64_t end = drive.SectorsCount > 0 ? std::min(kGPTSearchSectors, drive.SectorsCount) : kGPTSearchSectors;
    if (from < 0 || from >= end) return false;
    // The search window in one read, and only the sectors signed as a header
    // looked at closely; sector by sector where the window cannot be read whole.
    const int32_t sectorSize = SectorSizeOf(drive);
    const int64_t count = end - from;
    TByteDynArray window(static_cast<size_t>(count * sectorSize));
    if (ReadSectors(const_cast<TDriveInfo*>(&drive), from, count, window.data()) == count * sectorSize) {
        for (int64_t i = 0; i < count; ++i)
            if (HasGptSignature(window, i * sectorSize) && ReadGPT(drive, from + i, volumes)) return true;
        return false;
    }
    const auto began = std::chrono::steady_clock::now();
    for (int64_t sector = from; sector < end; ++sector) {
        if (ReadGPT(drive, sector, volumes)) return true;
        if (std::chrono::steady_clock::now() - began > std::chrono::milliseconds(2000)) break;
        ProcessMessages();
    }
    return false;
}

bool TPartitionsInfo::ReadGPT(const TDriveInfo& drive, int64_t headerSector, TVolumes& volumes)
{
    const int32_t sectorSize = SectorSizeOf(drive);
    const TByteDynArray header = ReadDriveSectors(drive, headerSector, 1);
    TGptHeader h;
    if (header.empty() || !CheckGPTHeader(header, 0, sectorSize, h)) return false;
    // A header names its own place: one found elsewhere belongs to another disk
    // (an image inside this one) or to other sector units.
    if (static_cast<int64_t>(h.MyLBA) != headerSector) return false;
    const auto entryLBA = static_cast<int64_t>(h.EntriesLBA);
    const int64_t count = h.EntryCount;
    const int64_t entrySize = h.EntrySize;
    const uint32_t arrayCrc = h.EntriesCrc;
    // The last sector the header lets a partition use; -1 when it names none a disk can have.
    const auto lastUsableField = static_cast<int64_t>(h.LastUsableLBA);
    const int64_t lastUsable =
        lastUsableField > 0 && uint64_t(lastUsableField) < kMaxDiskSectors ? lastUsableField : -1;
    if (entryLBA <= 0 || count <= 0 || entrySize < GPT_ENTRY_MIN_SIZE || entrySize % 8 != 0) return false;
    if (drive.SectorsCount > 0 && entryLBA >= drive.SectorsCount) return false;
    if (count > kMaxGPTArrayBytes / entrySize) return false;
    const int64_t arrayBytes = count * entrySize;
    const int64_t arraySectors = (arrayBytes + sectorSize - 1) / sectorSize;
    const TByteDynArray entries = ReadDriveSectors(drive, entryLBA, arraySectors);
    if (static_cast<int64_t>(entries.size()) < arrayBytes ||
        Crc32(entries.data(), static_cast<size_t>(arrayBytes)) != arrayCrc)
        return false;

    const size_t before = volumes.size();
    for (int64_t g = 0; g < count; ++g) {
        const int64_t at = g * entrySize;
        TGPTRecord r;
        if (!DecodeGptEntry(entries, at, r)) break;
        if (r.StartingLBA == 0 || r.EndingLBA == 0) continue;
        if (r.EndingLBA < r.StartingLBA || r.EndingLBA >= kMaxDiskSectors) continue;  // damaged entry
        // One starting past the drive's end is kept when the disk the header
        // describes holds it: the image was cut short.
        if (drive.SectorsCount > 0 && r.StartingLBA > static_cast<uint64_t>(drive.SectorsCount) &&
            (lastUsable < 0 || r.EndingLBA > static_cast<uint64_t>(lastUsable)))
            continue;
        TVolume v;
        v.StartingSector = r.StartingLBA;
        v.SectorCount = r.EndingLBA - r.StartingLBA + 1;
        v.GPTRecord = r;
        v.PartitionType = GPTTypeFlags(GuidToText(r.PartitionType));
        if (!AlreadyListed(volumes, v.StartingSector, v.SectorCount)) volumes.push_back(v);
    }
    return volumes.size() > before;
}

void TPartitionsInfo::ReadApplePartitionMap(const TDriveInfo& drive, int64_t blockSize, int64_t entryCount,
                                            TVolumes& volumes)
{
    entryCount = std::min(entryCount, kMaxAPMEntries);
    if (entryCount <= 0 || blockSize <= 0) return;
    const int32_t sectorSize = SectorSizeOf(drive);
    const int64_t perBlock = std::max<int64_t>(blockSize / sectorSize, 1);
    const TByteDynArray buf = ReadDriveSectors(drive, 0, (entryCount + 1) * perBlock);
    if (buf.empty()) return;
    for (int64_t i = 1; i <= entryCount; ++i) {
        TApmEntry entry;
        if (!DecodeApmEntry(buf, blockSize * i, entry)) break;
        std::string type = entry.Type;
        if (!entry.HasSignature && type.rfind("Apple", 0) != 0) continue;
        while (!type.empty() && type.back() == ' ') type.pop_back();
        while (!type.empty() && type.front() == ' ') type.erase(0, 1);
        for (char& c : type) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        TVolume v;
        v.StartingSector = static_cast<uint64_t>(int64_t(entry.StartBlock) * perBlock);
        v.SectorCount = static_cast<uint64_t>(int64_t(entry.BlockCount) * perBlock);
        if (type == "APPLE_BOOT") v.PartitionType = {ptBoot};
        else if (type == "APPLE_BOOT_RAID") v.PartitionType = {ptBoot, ptAppleRaid};
        else if (type == "APPLE_RAID") v.PartitionType = {ptAppleRaid};
        volumes.push_back(v);
    }
}
