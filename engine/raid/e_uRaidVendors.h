// Arrays described by the metadata that RAID controllers and operating
// systems write onto their member disks: found when the drive list is filled
// or a device arrives, assembled and added with their volumes.
//
// Each metadata format is one reader (a function appending the arrays it
// finds); Linux md is the first of them.
#pragma once

#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "engine/base/RaidInfo.h"
#include "engine/raid/e_uRaid.h"

class TDrives;
struct TVolumeLayers;

class TRaidVendors {
public:
    // What a reader decoded of one array, for the engineer list.
    struct TEngineerItem {
        std::string ReceivedFunction;
        std::string OndiskRaidType;
        int32_t OndiskBlockOrder = -1;
        TRaidInfo RaidInfo;
        std::string Version;     // the metadata's own version, as stored
        bool BigEndian = false;  // byte order of the metadata
    };
    // A metadata reader: appends one complete layout per array it finds on the listed drives.
    using TReader = void (*)(TRaidVendors& vendors, TDrives& drives, TRaidsInfo& raids);

    TRaidVendors() { Clear(); }
    void Clear();
    // Runs every reader over the listed drives and adds each array found that
    // the list does not hold yet; an array listed before whose members changed
    // (a member arrived) takes the new layout in place.
    void Autodetect(TDrives& drives, bool canAddToTreeView);
    void AddAutodetected(const TRaidFound& found, const TEngineerItem& item);
    void AddEngineerItem(const TEngineerItem& item);
    // The arrays found keep their members' numbers right when a drive leaves the list.
    void DriveRemoved(int32_t removed);

    const TRaidsFound& AutodetectedRaids() const { return FAutodetectedRaids; }
    const std::set<TRaidManufacturer>& AutodetectedVendors() const { return FAutodetectedVendors; }
    const std::vector<TEngineerItem>& EngineerItems() const { return FEngineerItems; }
    // What failed in the last autodetection: the reader or step and its reason.
    const std::vector<std::string>& Failures() const { return FFailures; }

    // A block size read from metadata (in sectors) that is 0, all ones or not a power of two up to 2^21.
    static bool IsWrongBlockSize(uint32_t value);
    // 16 bytes as lower-case hex, a hyphen after every fourth byte; bytes outside the buffer read as 0.
    static std::string GetUUIDText(const uint8_t* buffer, size_t size, size_t offset);
    static std::string GetName(TRaidManufacturer manufacturer);

    // The last sectors of every disk in the list, read once per autodetection
    // for the readers whose metadata sits at the disk's end.
    static constexpr int32_t kDiskEndSectors = 6;
    void FillDiskEnds(TDrives& drives);
    void ClearDiskEnds() { FDiskEnds.clear(); }
    // Calls visit(drive, its number, its cached end, its sector size) for
    // each listed physical disk outside any array whose cached end holds all
    // kDiskEndSectors sectors.
    using TDiskEndVisit = std::function<void(TDriveInfo& drive, int32_t driveNumber, const std::vector<uint8_t>& end,
                                             int32_t sectorSize)>;
    void ForEachMemberDiskEnd(TDrives& drives, const TDiskEndVisit& visit) const;

private:
    struct TDiskEnd {
        int32_t DriveNumber = -1;
        std::vector<uint8_t> Bytes;
    };
    std::vector<TDiskEnd> FDiskEnds;
    TRaidsFound FAutodetectedRaids;
    std::set<TRaidManufacturer> FAutodetectedVendors;
    bool FFillEngineerInfo = true;
    std::vector<TEngineerItem> FEngineerItems;
    std::vector<std::string> FFailures;
};

extern TRaidVendors RaidVendors;

// Numbers and names of the metadata readers, out of a buffer of size bytes:
// bytes outside it read as 0.
uint64_t MetadataValue(const uint8_t* p, size_t size, size_t at, int width, bool bigEndian);
// At most length bytes up to the first NUL, spaces and tabs trimmed at both ends.
std::string MetadataText(const uint8_t* p, size_t size, size_t at, size_t length);

// Old Adaptec: an anchor in the disk's last sector points to a configuration
// area that lists the array's members by identifier; big-endian.
struct TAdaptecAnchor {
    uint64_t ConfigSector = 0;  // relative to the drive's first sector
    uint32_t ID = 0;            // this disk's identifier
};
bool ParseAdaptecAnchor(const uint8_t* sector, size_t size, TAdaptecAnchor& anchor);
struct TAdaptecConfig {
    uint32_t ID = 0;
    uint8_t Type = 0;
    uint64_t Sectors = 0;    // array size
    uint32_t BlockSize = 0;  // bytes, as stored
    std::string Name;
    std::vector<std::pair<uint32_t, uint64_t>> Members;  // identifier, sectors; at most 16
};
// The configuration area (4 sectors); false when it is not one.
bool ParseAdaptecConfig(const uint8_t* area, size_t size, TAdaptecConfig& config);
// The array an area describes, its members not yet matched to drives (all -1).
TRaidInfo AdaptecRaidInfo(const TAdaptecConfig& config, int32_t sectorSize);
void AutodetectAdaptecOld(TRaidVendors& vendors, TDrives& drives, TRaidsInfo& raids);

// Apple software RAID: a 4 KiB header at the end of every member partition.
struct TAppleHeader {
    std::string RaidUUID, MemberUUID;
    uint64_t MemberSize = 0;  // bytes; 0 = the partition's size
    std::string SetName, LevelName;
    std::vector<std::string> Members;  // member (or inner set) UUIDs in stored order
    int32_t ChunkSize = 0;             // bytes; 0 = none or unreadable
};
bool ParseAppleHeader(const uint8_t* block, size_t size, TAppleHeader& header);
// "0x" and hexadecimal digits, or decimal digits; 0 for anything else or a value above 2^31 - 1.
int32_t ParseAppleChunkSize(const std::string& text);
void AutodetectApple(TRaidVendors& vendors, TDrives& drives, TRaidsInfo& raids);

// SNIA DDF: an anchor header in the disk's last sector, configuration sections it points to.
struct TDdfHeader {
    std::string Version;
    int64_t Primary = 0, Secondary = 0;  // header LBAs
    uint32_t Controller = 0, PhysicalDiskRecords = 0, VirtualDisk = 0, Configuration = 0, PhysicalDiskData = 0,
             DiagnosticSpace = 0;  // section offsets in sectors; 0 = none
    // Member entries a configuration record has room for: its member references, then
    // the members' starting blocks, follow each other in tables of this length.
    int32_t MaxPrimaryEntries = 256;
};
bool ParseDdfAnchor(const uint8_t* sector, size_t size, bool bigEndian, TDdfHeader& header);
// The maker named by the controller data section; rmUnknown when none is known.
TRaidManufacturer ParseDdfController(const uint8_t* sector, size_t size);

struct TDdfVirtualDisk {
    uint64_t ID = 0;
    int32_t GroupsInRaid = 1;  // entries with this identifier in one records section
    int32_t DefaultBlockSize = 0;
    std::string Name;
};
// The entries of a virtual disk records section; false when the section is not one.
bool ParseDdfVirtualDisks(const uint8_t* section, size_t size, bool bigEndian, std::vector<TDdfVirtualDisk>& disks);

struct TDdfConfigRecord {
    uint64_t ID = 0;
    int32_t Members = 0;   // primary element count
    int32_t Groups = 1;    // secondary element count
    int32_t Sequence = 0;  // this record's group
    uint8_t StripExponent = 0, Level = 0, Qualifier = 0, RotateCount = 0;
    uint64_t BlockCount = 0, VirtualSize = 0;
    std::vector<uint32_t> MemberIDs;     // per member; 0 = empty
    std::vector<uint64_t> MemberStarts;  // per member, sectors
};
// One virtual disk configuration record starting at `record`, with room for
// `maxEntries` members (the header's); false when it is not one.
bool ParseDdfConfigRecord(const uint8_t* record, size_t size, bool bigEndian, TDdfConfigRecord& config,
                          int32_t maxEntries = 256);
// Strip bytes of a record: 2^exponent sectors of the disk, or the vendor's default
// (bytes; 0 = none) for exponents below 2 or from 12 on; -1 past 1 GiB.
int32_t DdfBlockSize(uint8_t exponent, int32_t sectorSize, int32_t defaultBlock);
// Type, order and parity placement of a DDF level for the maker.
void DdfRaidKind(TRaidManufacturer maker, uint8_t level, uint8_t qualifier, int32_t groups, TRaidInfo& info);
void AutodetectDdf(TRaidVendors& vendors, TDrives& drives, TRaidsInfo& raids);

// HP Smart Array: a disk mark with the disk's slot and a table of logical-drive records near the disk's end.
struct THPRecord {
    uint64_t ID = 0;
    uint8_t Level = 0, StripCode = 0, ParityGroups = 0;
    uint64_t RaidSectors = 0, DiskSectors = 0;  // the logical drive's size, data sectors per member
    std::vector<uint8_t> Slots;                 // the members' slot numbers in array order; at most 128
};
// The slot of a marked disk; false when the sector is no disk mark.
bool ParseHPMark(const uint8_t* sector, size_t size, int32_t& slot);
// One logical-drive record; false when it ends the table (identifier or member count 0).
bool ParseHPRecord(const uint8_t* data, size_t size, THPRecord& record);
// Type, group size and block size of a record.
void HPRaidKind(const THPRecord& record, TRaidInfo& info);
void AutodetectHP(TRaidVendors& vendors, TDrives& drives, TRaidsInfo& raids);

// Intel firmware RAID: a configuration block in the sectors before the disk's last.
struct TIntelBlock {
    bool Deleted = false;
    std::string Version;  // after the signature, e.g. "1.3.00"
    uint32_t Family = 0;
    // The family the set was created as (0 = not kept) and the count of the
    // block's updates: a member that left the set keeps an older generation.
    uint32_t OrigFamily = 0, Generation = 0;
    std::vector<std::string> Serials;  // member records (the disk table)
    // Per slot of the first volume's map, the index of its member record; it
    // differs from the records' order once a member was replaced. Empty when
    // the table is damaged (an index out of range or twice): then slot i is record i.
    std::vector<int32_t> Order;
    std::string Name;
    uint64_t VolumeSectors = 0;
    uint16_t Strip = 0;  // sectors
    uint8_t Level = 0;
    uint8_t Members = 0;
};
// `block` is the second-to-last sector of the disk followed by the sectors before it.
bool ParseIntelBlock(const uint8_t* block, size_t size, TIntelBlock& intel);
void AutodetectIntel(TRaidVendors& vendors, TDrives& drives, TRaidsInfo& raids);

// Windows dynamic disks: the private header, a table of contents and the
// database of VBLK records (components, partitions, disks, volumes); big-endian.
struct TLdmPrivateHeader {
    std::string DiskGUID;
    uint64_t LogicalStart = 0;  // sectors
    uint64_t ConfigStart = 0;   // sectors from the disk start to the metadata area
    uint64_t Toc[2] = {0, 0};   // distances to the tables of contents, sectors
};
bool ParseLdmPrivateHeader(const uint8_t* sector, size_t size, TLdmPrivateHeader& header);
// The database start (sectors from the metadata area) a table of contents names; 0 when it is none.
int64_t ParseLdmToc(const uint8_t* sector, size_t size);

struct TLdmComponent {
    uint64_t ObjectId = 0, VolumeId = 0;
    uint8_t Layout = 0;  // 1 striped, 2 spanned, 3 RAID 5
    int32_t Partitions = 0, Columns = 0;
    int32_t StripeSize = 0;  // bytes; 0 = none
};
struct TLdmPartition {
    uint64_t ObjectId = 0, ComponentId = 0, DiskId = 0;
    int64_t Offset = 0, Size = 0, OffsetInColumn = 0;  // bytes
    uint32_t Column = 0;
    std::string DiskGUID;
};
struct TLdmDisk {
    uint64_t ObjectId = 0;
    std::string GUID;
};
struct TLdmVolume {
    uint64_t ObjectId = 0;
    int64_t Size = 0;  // bytes
    std::string Name, VolumeType, GUID;
    int32_t Components = 0;
};
struct TLdmDatabase {
    std::vector<TLdmComponent> Components;
    std::vector<TLdmPartition> Partitions;
    std::vector<TLdmDisk> Disks;
    std::vector<TLdmVolume> Volumes;
};
// The records of a database read from its VMDB header on; false when it is none.
bool ParseLdmDatabase(const uint8_t* data, size_t size, int32_t sectorSize, TLdmDatabase& db);
struct TLdmRaid {
    uint8_t OndiskRaidType = 0;
    TRaidInfo Kind;  // type, order, block size, group size, size
    std::string VolumeGUID, Name;
    std::vector<TLdmPartition> Partitions;
};
// One array per volume of the database whose GUID is not listed in `raids` yet.
void BuildLdmVolumes(const TLdmDatabase& db, std::vector<TLdmRaid>& raids);
void AutodetectWindows(TRaidVendors& vendors, TDrives& drives, TRaidsInfo& raids);

// Linux md superblocks (metadata 0.90, 1.0, 1.1, 1.2).
void AutodetectLinux(TRaidVendors& vendors, TDrives& drives, TRaidsInfo& raids);

// Fills the core's hooks with the RAID layer (and the volume managers' entry points).
void RegisterRaidLayers(TVolumeLayers& layers);
