// On-disk metadata of RAID controllers and dynamic disks, one decoder per
// structure: old Adaptec, Apple software RAID, SNIA DDF, HP Smart Array,
// Intel firmware RAID and Windows dynamic disks (LDM).
//
// A decoder takes a buffer and the structure's offset in it, checks that the
// structure's fixed part lies inside the buffer and that its signature is
// there, and fills named fields with explicit loads; False: not such a
// structure, or it does not fit. Tables that follow a fixed part are read
// while they fit: their entries past the buffer's end read as 0. Values are
// as on disk: whether they are sound is for the caller.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

// --- Old Adaptec (big-endian) -----------------------------------------------------------

// In the disk's last sector.
struct TAdaptecAnchor {
    uint64_t ConfigSector = 0;  // 0x30: the area, relative to the drive's first sector
    uint32_t ID = 0;            // 0x40: this disk's identifier
};
bool DecodeAdaptecAnchor(std::span<const uint8_t> buf, int64_t offset, TAdaptecAnchor& out);

// The configuration area (4 sectors).
struct TAdaptecConfig {
    uint32_t ID = 0;         // 0x44
    uint8_t Type = 0;        // 0x49
    uint64_t Sectors = 0;    // 0x54: the array's size
    uint32_t BlockSize = 0;  // 0x5C: 24 bits, bytes
    std::string Name;        // 0x70: 16 bytes
    // 0x84: 64-byte entries of identifier and (0x94) sectors, up to the first
    // empty one; at most 16.
    std::vector<std::pair<uint32_t, uint64_t>> Members;
};
bool DecodeAdaptecConfig(std::span<const uint8_t> buf, int64_t offset, TAdaptecConfig& out);

// --- Apple software RAID (big-endian) ---------------------------------------------------------

// The 4 KiB header at the end of a member partition.
struct TAppleHeaderFields {
    std::string RaidUUID;    // 0x10: 64 bytes of text
    std::string MemberUUID;  // 0x50: 64 bytes of text
    uint64_t MemberSize = 0; // 0x90: bytes
    std::string Properties;  // 0x98: an XML property list up to the first NUL
};
// "AppleRAIDHeader" at 0x00, in any letter case.
bool DecodeAppleHeaderFields(std::span<const uint8_t> buf, int64_t offset, TAppleHeaderFields& out);

// --- SNIA DDF (big-endian; some controllers write little-endian) --------------------------------

constexpr int32_t DDF_DEFAULT_ENTRIES = 256, DDF_MAX_ENTRIES = 4096;

// The anchor header in the disk's last sector.
struct TDdfHeader {
    std::string Version;                 // 0x20: 8 bytes
    int64_t Primary = 0, Secondary = 0;  // 0x60, 0x68: header LBAs
    // 0x88: member entries a configuration record has room for: its member references, then
    // the members' starting blocks, follow each other in tables of this length.
    int32_t MaxPrimaryEntries = DDF_DEFAULT_ENTRIES;
    // Section offsets in sectors; 0 = none (all ones on disk).
    uint32_t Controller = 0;           // 0xC0
    uint32_t PhysicalDiskRecords = 0;  // 0xC8
    uint32_t VirtualDisk = 0;          // 0xD0
    uint32_t Configuration = 0;        // 0xD8
    uint32_t PhysicalDiskData = 0;     // 0xE0
    uint32_t DiagnosticSpace = 0;      // 0xF8
};
bool DecodeDdfAnchor(std::span<const uint8_t> buf, int64_t offset, bool bigEndian, TDdfHeader& out);

// The controller data section: its vendor text (0x08, 8 bytes), upper-cased.
bool DecodeDdfControllerVendor(std::span<const uint8_t> buf, int64_t offset, std::string& vendor);

struct TDdfVirtualDisk {
    uint64_t ID = 0;           // entry 0x10
    int32_t GroupsInRaid = 1;  // entries with this identifier in one records section
    int32_t DefaultBlockSize = 0;
    std::string Name;          // entry 0x30: 16 bytes, UTF-16 when bit 2 of entry 0x1C is set
};
// The virtual disk records section: its count at 0x08 and 64-byte entries from 0x40; False when
// it is none or counts no entry or 256 and more.
bool DecodeDdfVirtualDisks(std::span<const uint8_t> buf, int64_t offset, bool bigEndian,
                           std::vector<TDdfVirtualDisk>& disks);

struct TDdfConfigRecord {
    uint64_t ID = 0;       // 0x18
    int32_t Members = 0;   // 0x40: primary element count
    uint8_t StripExponent = 0, Level = 0, Qualifier = 0;  // 0x42, 0x43, 0x44
    int32_t Groups = 1;    // 0x45: secondary element count
    int32_t Sequence = 0;  // 0x46: this record's group
    uint64_t BlockCount = 0, VirtualSize = 0;  // 0x48, 0x50
    uint8_t RotateCount = 0;                   // 0x5A
    // From 0x200: a table of maxEntries references, then one of maxEntries starting blocks.
    std::vector<uint32_t> MemberIDs;     // per member; 0 = empty
    std::vector<uint64_t> MemberStarts;  // per member, sectors
};
// maxEntries: the anchor's; the member tables are read when the count lies in 1..maxEntries.
bool DecodeDdfConfigRecord(std::span<const uint8_t> buf, int64_t offset, bool bigEndian, TDdfConfigRecord& out,
                           int32_t maxEntries = DDF_DEFAULT_ENTRIES);

// This disk's physical disk data section: its reference.
bool DecodeDdfDiskData(std::span<const uint8_t> buf, int64_t offset, bool bigEndian, uint32_t& reference);

// One sector of the vendor log little-endian controllers keep after the diagnostic space.
struct TDdfVendorLogEntry {
    uint64_t VirtualDiskID = 0;  // 0x08
    uint32_t BlockSize = 0;      // 0x5C: sectors
    uint32_t OtherBlockSize = 0; // 0x60: read when the first is not one
};
bool DecodeDdfVendorLogEntry(std::span<const uint8_t> buf, int64_t offset, TDdfVendorLogEntry& out);

// --- HP Smart Array (little-endian, sizes big-endian) ------------------------------------------

// The disk mark: the slot (0x00) before the signature "HPSA_RIS" (0x08).
bool DecodeHPMark(std::span<const uint8_t> buf, int64_t offset, int32_t& slot);

struct THPRecord {
    uint64_t ID = 0;                            // 0x08
    uint8_t Level = 0;                          // 0x93
    uint8_t StripCode = 0, ParityGroups = 0;    // 0x25C, 0x264
    uint64_t RaidSectors = 0, DiskSectors = 0;  // 0x268, 0x280: the logical drive's size, data sectors per member
    std::vector<uint8_t> Slots;                 // 0x98: the members' slots in array order (count at 0x91); at most 128
};
// One logical-drive record; False when it ends the table (identifier or member count 0)
// or its head does not fit. The fields behind the head read 0 when cut off.
bool DecodeHPRecord(std::span<const uint8_t> buf, int64_t offset, THPRecord& out);

// --- Intel firmware RAID (little-endian) ----------------------------------------------------------

struct TIntelBlock {
    bool Deleted = false;   // 0x00: the leading "I" of the signature overwritten
    std::string Version;    // 0x18: after the signature, e.g. "1.3.00"
    uint32_t BlockBytes = 0;  // 0x24
    uint32_t Family = 0;      // 0x28
    // 0x2C: the count of the block's updates and (0x40) the family the set was
    // created as (0 = not kept): a member that left the set keeps an older generation.
    uint32_t Generation = 0, OrigFamily = 0;
    std::vector<std::string> Serials;  // 0xD8: 48-byte member records (count at 0x38)
    // The first volume record, after the member records: its map's disk-order
    // table names per slot the index of its member record; it differs from
    // the records' order once a member was replaced. Empty when the table is
    // damaged (an index out of range or twice): then slot i is record i.
    std::vector<int32_t> Order;
    std::string Name;            // volume 0x00
    uint64_t VolumeSectors = 0;  // volume 0x10
    uint16_t Strip = 0;          // volume 0x7C (the map's): sectors
    uint8_t Level = 0;           // volume 0x7F
    uint8_t Members = 0;         // volume 0x80
};
// The block's first sector alone: the block's size in bytes (0x24); False when the signature is not there.
bool DecodeIntelBlockBytes(std::span<const uint8_t> buf, int64_t offset, uint32_t& bytes);
// The block from its first sector on, the sectors that continue it following.
bool DecodeIntelBlock(std::span<const uint8_t> buf, int64_t offset, TIntelBlock& out);

// --- Windows dynamic disks (big-endian) ---------------------------------------------------------------

struct TLdmPrivateHeader {
    std::string DiskGUID;       // 0x30: 64 bytes of text
    uint64_t LogicalStart = 0;  // 0x11B: sectors
    uint64_t ConfigStart = 0;   // 0x12B: sectors from the disk start to the metadata area
    uint64_t Toc[2] = {0, 0};   // 0x13B, 0x143: distances to the tables of contents, sectors
};
// "PRIVHEAD" at 0x00.
bool DecodeLdmPrivateHeader(std::span<const uint8_t> buf, int64_t offset, TLdmPrivateHeader& out);
// "TOCBLOCK" at 0x00: the database start (0x2E, sectors from the metadata area); 0 when it is none.
int64_t DecodeLdmToc(std::span<const uint8_t> buf, int64_t offset);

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
// "VMDB" at 0x00 with the block size (0x08) and the first block (0x0C), then
// "VBLK" blocks of records (count at 0x0E, records from 0x10); the records'
// fields are of variable length, read in order.
bool DecodeLdmDatabase(std::span<const uint8_t> buf, int32_t sectorSize, TLdmDatabase& out);
