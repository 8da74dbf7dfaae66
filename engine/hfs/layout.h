// HFS+ on-disk structures, one decoder each.
//
// A decoder takes a buffer and the structure's offset in it, checks that the
// structure's fixed part lies inside the buffer, and fills a struct of named
// fields with explicit big-endian loads (the journal header and the decmpfs
// header are little-endian); it returns False when the structure does not
// fit. Values are as on disk unless a decoder says it checks them.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "engine/base/e_uDamage.h"
#include "engine/e_uTypes.h"
#include "engine/hfs/HFSInfo.h"

// What reading one structure, or walking one chain of them, gave.
using THFSStatus = TDamageStatus;
// The shared names, but a node whose kind is not what its place needs (bad
// magic) is "bad node kind".
const char* HFSStatusName(THFSStatus status);

// Seconds since 1904-01-01 UTC as a local date-time; 0 stays 0.
TDateTime HFSTimeToDateTime(uint32_t seconds);

// --- Extent descriptor and fork data ----------------------------------------------

// The tallest catalog tree the reader walks or searches.
constexpr int64_t HFS_MAX_TREE_HEIGHT = 16;
constexpr int64_t HFS_EXTENT_SIZE = 8;
constexpr int HFS_FORK_EXTENTS = 8;
constexpr int64_t HFS_EXTENT_RECORD_SIZE = HFS_FORK_EXTENTS * HFS_EXTENT_SIZE;
constexpr int64_t HFS_FORK_DATA_SIZE = 80;

// Start block (0x00) and block count (0x04).
THFSExtent DecodeHFSExtent(std::span<const uint8_t> buf, int64_t at);

struct THFSForkData {
    int64_t LogicalSize = 0;                // 0x00 (64 bits)
    uint32_t ClumpSize = 0;                 // 0x08
    uint32_t TotalBlocks = 0;               // 0x0C
    THFSExtent Extents[HFS_FORK_EXTENTS];   // 0x10: eight descriptors
};
bool DecodeHFSForkData(std::span<const uint8_t> buf, int64_t at, THFSForkData& out);

// The extent list of a fork data record at `at`: pairs up to the first empty
// one, none ending past totalBlocks; empty when the record does not fit.
THFSFork DecodeHFSFork(std::span<const uint8_t> buf, int64_t at, int64_t totalBlocks);

// --- Volume header (1024 bytes into the volume; its copy 1024 before the end) ------

constexpr int64_t HFS_VOLUME_HEADER_OFFSET = 1024;
constexpr int64_t HFS_VOLUME_HEADER_SIZE = 512;
constexpr uint16_t HFS_PLUS_SIGNATURE = 0x482B;  // "H+"
constexpr uint16_t HFSX_SIGNATURE = 0x4858;      // "HX"
constexpr uint32_t HFS_VOLUME_JOURNALED = 0x2000;  // attribute bit 13
// Largest allocation block taken from a header.
constexpr int64_t HFS_MAX_BLOCK_SIZE = int64_t(1) << 24;

struct THFSVolumeHeaderFields {
    uint16_t Signature = 0;         // 0x00
    uint16_t Version = 0;           // 0x02
    uint32_t Attributes = 0;        // 0x04
    uint32_t JournalInfoBlock = 0;  // 0x0C
    uint32_t CreateDate = 0;        // 0x10
    uint32_t FileCount = 0;         // 0x20
    uint32_t FolderCount = 0;       // 0x24
    uint32_t BlockSize = 0;         // 0x28
    uint32_t TotalBlocks = 0;       // 0x2C
    uint32_t FreeBlocks = 0;        // 0x30
    // Fork data records of the special files.
    static constexpr int64_t AllocationFork = 0x70, ExtentsFork = 0xC0, CatalogFork = 0x110,
                             AttributesFork = 0x160, StartupFork = 0x1B0;
};
// The fields as they stand; False when the 512 bytes do not fit.
bool DecodeHFSVolumeHeaderFields(std::span<const uint8_t> buf, int64_t at, THFSVolumeHeaderFields& out);
// The signature alone, for the first test of a scanned sector (0 when cut off).
uint16_t HFSSignatureAt(std::span<const uint8_t> buf, int64_t at);
inline bool IsHFSSignature(uint16_t s) { return s == HFS_PLUS_SIGNATURE || s == HFSX_SIGNATURE; }

// Decodes the volume header whose signature is at byte `at` of buf, for a
// drive of bytesPerSector-byte sectors (0: any). False when it is none or its
// block size or block count is out of range.
bool DecodeHFSVolumeHeader(std::span<const uint8_t> buf, int64_t at, int64_t bytesPerSector, THFSInfo& info);

// --- B-tree node descriptor, offset table and header record -----------------------

constexpr int64_t HFS_NODE_DESCRIPTOR_SIZE = 14;
constexpr int8_t HFS_NODE_LEAF = -1, HFS_NODE_INDEX = 0, HFS_NODE_HEADER = 1, HFS_NODE_MAP = 2;

struct THFSNodeDescriptor {
    int64_t Next = 0;     // 0x00: forward link
    int64_t Previous = 0; // 0x04: backward link
    int32_t Kind = 0;     // 0x08 (signed): -1 leaf, 0 index, 1 header, 2 map
    int32_t Height = 0;   // 0x09
    int32_t Records = 0;  // 0x0A
};
// The descriptor at byte `at`; all zero when it does not fit.
THFSNodeDescriptor ReadHFSNodeDescriptor(std::span<const uint8_t> buf, int64_t at);

// The offset table at a node's end: record i's start at size - 2 (i + 1),
// then the free space's; -1 when the node is too small to hold entry i.
int64_t HFSRecordOffset(std::span<const uint8_t> node, int64_t i);
// The records a B-tree node's offset table holds together: offsets rising
// from 14, the last one the free space's.
int64_t HFSRecordCount(std::span<const uint8_t> node);

// The header node's records: the header record, 128 user bytes, the map.
constexpr int64_t HFS_HEADER_MAP_RECORD = 2;
constexpr uint32_t HFS_TREE_BIG_KEYS = 2;
constexpr int64_t HFS_TREE_HEADER_FIXED = 42;  // through the attributes

struct THFSTreeHeader {
    int64_t Depth = 0;        // 0x00 (16 bits)
    int64_t Root = 0;         // 0x02
    int64_t LeafRecords = 0;  // 0x06
    int64_t FirstLeaf = 0;    // 0x0A
    int64_t LastLeaf = 0;     // 0x0E
    int64_t NodeSize = 0;     // 0x12 (16 bits)
    int64_t MaxKeyLength = 0; // 0x14 (16 bits)
    int64_t TotalNodes = 0;   // 0x16
    int64_t FreeNodes = 0;    // 0x1A
    uint8_t KeyCompareType = 0;  // 0x25: HFS_KEY_BINARY or case-folded names (HFSX's catalog only)
    uint32_t Attributes = 0;  // 0x26
    bool BigKeys = true;      // attribute bit 1
};
constexpr uint8_t HFS_KEY_BINARY = 0xBC;
// The header record at byte `at` (14 into the header node); False when it
// does not fit or its node size is not a multiple of 512 in 512..32768.
bool ReadHFSTreeHeader(std::span<const uint8_t> buf, int64_t at, THFSTreeHeader& header);

// The header node of a tree at the start of buf (its first 512 bytes at
// least): its kind and a sound header record; False otherwise.
bool ReadHFSHeaderNode(std::span<const uint8_t> buf, THFSTreeHeader& header);

// Bytes between a node's descriptor and its offset table of records + 1 entries.
constexpr int64_t HFSRecordArea(int64_t nodeSize, int64_t records)
{
    return nodeSize - HFS_NODE_DESCRIPTOR_SIZE - 2 * records;
}

// Whether the header node's map record marks node k in use; True when the
// map is damaged or does not reach k.
bool HFSNodeInUse(std::span<const uint8_t> header, int64_t k);

// The length that starts every key: 16 bits in trees of big keys, else 8.
struct THFSKeyLength {
    int64_t Length = 0;  // bytes after the length field
    int64_t Data = 0;    // where the key's fields start
    int64_t End = 0;     // where the record's data starts
};
// False when the length field is cut off; the key itself may run past buf.
bool DecodeHFSKeyLength(std::span<const uint8_t> buf, int64_t at, bool bigKeys, THFSKeyLength& out);

// An index record: its key, then the child node number.
struct THFSIndexRecord {
    THFSKeyLength Key;
    uint32_t Child = 0;  // after the key
};
bool DecodeHFSIndexRecord(std::span<const uint8_t> buf, int64_t at, bool bigKeys, THFSIndexRecord& out);

// --- Catalog keys and records -----------------------------------------------------

// Catalog node identifiers of the special files and the root folder.
constexpr int64_t HFS_ROOT_PARENT_ID = 1, HFS_ROOT_FOLDER_ID = 2, HFS_EXTENTS_FILE_ID = 3, HFS_CATALOG_FILE_ID = 4;

struct THFSCatalogKey {
    THFSKeyLength Key;
    int64_t ParentID = 0;   // +0x00 of the key's fields, when the key holds it
    int64_t NameAt = 0;     // +0x06: UTF-16BE
    int64_t NameBytes = 0;  // the name's stated length (+0x04, in characters), within the key; 0 when none
};
// False when the key runs past buf.
bool DecodeHFSCatalogKey(std::span<const uint8_t> buf, int64_t at, bool bigKeys, THFSCatalogKey& out);

constexpr uint16_t HFS_FOLDER_RECORD = 1, HFS_FILE_RECORD = 2, HFS_FOLDER_THREAD = 3, HFS_FILE_THREAD = 4;
constexpr int64_t HFS_FOLDER_RECORD_SIZE = 88, HFS_FILE_RECORD_SIZE = 248, HFS_THREAD_FIXED = 10;
constexpr uint8_t HFS_OWNER_COMPRESSED = 0x20;  // owner flag UF_COMPRESSED
constexpr uint16_t HFS_MODE_TYPE = 0xF000, HFS_MODE_FOLDER = 0x4000, HFS_MODE_FILE = 0x8000;

// A catalog record's type (16 bits at its start); 0 when cut off.
uint16_t HFSCatalogRecordType(std::span<const uint8_t> buf, int64_t at);
// The identifier of the folder or file record at `at` (+0x08); 0 for another type or when cut off.
int64_t HFSCatalogRecordID(std::span<const uint8_t> buf, int64_t at);

// Orders a catalog key against (parentID, name): below zero when the key
// sorts first. Parent identifiers first, then the names, as UTF-16 code
// units: binary, or when `foldCase` with the capitals of Latin, Latin-1,
// Greek and Cyrillic folded (near the order of case-insensitive volumes,
// which fold more letters and pass over some characters).
int CompareHFSCatalogKey(std::span<const uint8_t> buf, const THFSCatalogKey& key, int64_t parentID,
                         std::u16string_view name, bool foldCase);

// A folder or file record; the fork fields are a file's alone.
struct THFSCatalogEntry {
    uint16_t Type = 0;            // 0x00
    uint16_t Flags = 0;           // 0x02
    uint32_t Reserved1 = 0;       // 0x04: a file's, zero (a folder's valence)
    int64_t ID = 0;               // 0x08
    uint32_t CreateDate = 0;      // 0x0C
    uint32_t ContentModDate = 0;  // 0x10
    uint32_t AttributeModDate = 0;// 0x14
    uint32_t AccessDate = 0;      // 0x18
    uint8_t OwnerFlags = 0;       // 0x29
    uint16_t FileMode = 0;        // 0x2A
    uint32_t Reserved2 = 0;       // 0x54: zero in a whole record
    int64_t Size = 0;             // HFS_FOLDER_RECORD_SIZE or HFS_FILE_RECORD_SIZE
    THFSForkData DataFork;        // 0x58
    THFSForkData ResourceFork;    // 0xA8
    static constexpr int64_t DataForkOffset = 0x58;
};
// A folder or file record at byte `at`; False for another type or one that does not fit.
bool DecodeHFSCatalogEntry(std::span<const uint8_t> buf, int64_t at, THFSCatalogEntry& out);

struct THFSThreadFields {
    uint16_t Type = 0;       // 0x00
    int64_t ParentID = 0;    // 0x04
    int64_t NameAt = 0;      // 0x0A
    int64_t NameBytes = 0;   // 0x08: characters, as bytes
    int64_t Size = 0;        // the fixed part and the name
};
// A thread record at byte `at`; False when its fixed part does not fit.
bool DecodeHFSThreadRecord(std::span<const uint8_t> buf, int64_t at, THFSThreadFields& out);

// A name of byteLength bytes of UTF-16BE at `at`, blanks trimmed. A zero
// ends it (leading zeros are skipped); in a deleted record it voids it.
std::string DecodeHFSName(std::span<const uint8_t> buf, int64_t at, int64_t byteLength, bool deleted);
// The same into `name`, whose storage is reused.
void DecodeHFSName(std::span<const uint8_t> buf, int64_t at, int64_t byteLength, bool deleted, std::string& name);

// --- Extents overflow and attributes files -----------------------------------------

constexpr uint8_t HFS_DATA_FORK = 0;

struct THFSExtentsRecord {
    int64_t KeyLength = 0;            // 0x00 (16 bits)
    uint8_t ForkType = 0;             // 0x02: 0 data, 0xFF resource
    int64_t FileID = 0;               // 0x04
    int64_t StartBlock = 0;           // 0x08: the fork block the record goes on from
    THFSExtent Extents[HFS_FORK_EXTENTS];  // after the key
};
// False when the key is shorter than its fields or the record does not fit.
bool DecodeHFSExtentsRecord(std::span<const uint8_t> buf, int64_t at, THFSExtentsRecord& out);

constexpr uint32_t HFS_ATTR_INLINE_DATA = 0x10;

struct THFSAttributeKey {
    int64_t KeyLength = 0;  // 0x00 (16 bits)
    int64_t FileID = 0;     // 0x04
    int64_t StartBlock = 0; // 0x08
    int64_t NameChars = 0;  // 0x0C
    int64_t NameAt = 0;     // 0x0E: UTF-16BE
    int64_t Record = 0;     // where the record after the key starts
};
bool DecodeHFSAttributeKey(std::span<const uint8_t> buf, int64_t at, THFSAttributeKey& out);
// Whether the key's name is `name` of `chars` characters.
bool HFSAttributeNameIs(std::span<const uint8_t> buf, const THFSAttributeKey& key, const char16_t* name, int64_t chars);

struct THFSInlineAttribute {
    uint32_t RecordType = 0;  // 0x00
    uint32_t Size = 0;        // 0x0C
    int64_t Data = 0;         // 0x10
};
bool DecodeHFSInlineAttribute(std::span<const uint8_t> buf, int64_t at, THFSInlineAttribute& out);

// The header of a compressed file's decmpfs attribute (little-endian).
constexpr uint32_t HFS_DECMPFS_MAGIC = 0x636D7066;  // "fpmc"
constexpr int64_t HFS_DECMPFS_HEADER_SIZE = 16;
struct THFSDecmpfsHeader {
    uint32_t Magic = 0;             // 0x00
    uint32_t CompressionType = 0;   // 0x04
    int64_t UncompressedSize = 0;   // 0x08
};
bool DecodeHFSDecmpfsHeader(std::span<const uint8_t> buf, int64_t at, THFSDecmpfsHeader& out);

// --- Journal -----------------------------------------------------------------------

constexpr int64_t HFS_JOURNAL_INFO_SIZE = 52;
constexpr uint32_t HFS_JOURNAL_IN_FS = 1;
struct THFSJournalInfo {
    uint32_t Flags = 0;           // 0x00
    bool BlankSignature = false;  // 0x04: 32 bytes of device signature, all zero
    int64_t Offset = 0;           // 0x24: bytes from the volume's start
    int64_t Size = 0;             // 0x2C
};
bool DecodeHFSJournalInfo(std::span<const uint8_t> buf, int64_t at, THFSJournalInfo& out);

constexpr int64_t HFS_JOURNAL_HEADER_SIZE = 44;
constexpr uint32_t HFS_JOURNAL_MAGIC = 0x4A4E4C78, HFS_JOURNAL_ENDIAN = 0x12345678;
struct THFSJournalHeader {
    uint32_t Magic = 0;       // 0x00
    uint32_t Endian = 0;      // 0x04
    int64_t Start = 0;        // 0x08
    int64_t End = 0;          // 0x10
    int64_t Size = 0;         // 0x18
    uint32_t BlockListHeaderSize = 0;  // 0x20
    uint32_t HeaderSize = 0;  // 0x28
};
// The header as written on a little-endian machine; False when it does not fit.
bool DecodeHFSJournalHeader(std::span<const uint8_t> buf, int64_t at, THFSJournalHeader& out);
inline bool HFSJournalHeaderValid(const THFSJournalHeader& h)
{
    return h.Magic == HFS_JOURNAL_MAGIC && h.Endian == HFS_JOURNAL_ENDIAN;
}

// --- Partition search --------------------------------------------------------------

// The quick first look at a scanned sector at buf[o] (14 bytes there at
// least): a byte each that a volume header 1024 bytes on, a journal info
// block, a journal header and a leaf node have and most sectors lack.
inline bool HFSMayStartStructure(std::span<const uint8_t> buf, int64_t o)
{
    const int64_t end = static_cast<int64_t>(buf.size());
    return (o + 1026 <= end && buf[size_t(o + HFS_VOLUME_HEADER_OFFSET)] == 'H') || buf[size_t(o + 3)] == 1 ||
           buf[size_t(o)] == (HFS_JOURNAL_MAGIC & 0xFF) || buf[size_t(o + 8)] == 0xFF;
}
