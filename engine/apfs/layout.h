// APFS on-disk structures, one decoder each.
//
// A decoder takes a buffer and the structure's offset in it, checks that the
// structure's fixed part lies inside the buffer, and fills a struct of named
// fields with explicit little-endian loads. Values are as on disk unless a
// decoder says it checks them; whether they are sound is for the caller.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "engine/base/e_uDamage.h"
#include "engine/apfs/APFSInfo.h"
#include "engine/e_uTypes.h"

// What reading one structure, or walking one chain of them, gave.
using TAPFSStatus = TDamageStatus;

inline constexpr int64_t kAPFSMinBlock = 4096;
inline constexpr int64_t kAPFSMaxBlock = 65536;
inline constexpr int kAPFSMaxLevel = 16;

// --- Object header (every object's first 32 bytes) -----------------------------

constexpr int64_t APFS_OBJECT_HEADER_SIZE = 32;
constexpr uint8_t APFS_TYPE_CONTAINER_SUPERBLOCK = 0x01;
constexpr uint8_t APFS_TYPE_BTREE_ROOT = 0x02;
constexpr uint8_t APFS_TYPE_BTREE_NODE = 0x03;
constexpr uint8_t APFS_TYPE_OBJECT_MAP = 0x0B;
constexpr uint8_t APFS_TYPE_VOLUME_SUPERBLOCK = 0x0D;
// Subtypes of tree nodes: the object map's, a volume's file-system tree,
// the extent-reference tree.
constexpr uint8_t APFS_SUBTYPE_OBJECT_MAP = 0x0B;
constexpr uint8_t APFS_SUBTYPE_FS_TREE = 0x0E;
constexpr uint8_t APFS_SUBTYPE_EXTENT_REF_TREE = 0x0F;
// Storage kind in the top bits of the flags: physical objects state their own block.
constexpr uint16_t APFS_OBJECT_STORAGE_MASK = 0xC000;
constexpr uint16_t APFS_OBJECT_PHYSICAL = 0x4000;

struct TAPFSObjectHeader {
    uint64_t Checksum = 0;  // 0x00: Fletcher-64 of the rest of the block
    int64_t Oid = 0;        // 0x08
    int64_t Xid = 0;        // 0x10
    uint8_t Type = 0;       // 0x18 (low byte of the 32-bit type)
    uint16_t Flags = 0;     // 0x1A (high half of the type)
    uint8_t Subtype = 0;    // 0x1C
};
bool ReadAPFSObjectHeader(std::span<const uint8_t> buf, int64_t at, TAPFSObjectHeader& h);
// The type alone, without its flags (0x18, 16 bits), for the first test of
// a scanned sector; 0 when cut off.
uint16_t APFSObjectType(std::span<const uint8_t> buf, int64_t at);

// Fletcher-64 of an object block as APFS stores it in the first 8 bytes.
uint64_t APFSChecksum(std::span<const uint8_t> block);
bool APFSChecksumValid(std::span<const uint8_t> block);
// A block size the reader accepts: 4 KiB to 64 KiB, whole sectors.
bool APFSBlockSizeValid(int64_t blockSize, int64_t bytesPerSector);

// --- Container superblock -------------------------------------------------------

constexpr uint32_t APFS_CONTAINER_MAGIC = 0x4253584E;  // "NXSB"
constexpr int64_t APFS_CONTAINER_SUPERBLOCK_CORE = 192;  // through the first volume slot
constexpr int64_t APFS_MAX_VOLUMES = 100;
constexpr uint32_t APFS_DESC_IS_TREE = 0x80000000;

struct TAPFSContainerFields {
    TAPFSObjectHeader Header;
    uint32_t Magic = 0;           // 0x20
    int64_t BlockSize = 0;        // 0x24 (32 bits)
    int64_t BlockCount = 0;       // 0x28
    std::string UUID;             // 0x48: 16 bytes as hex
    uint32_t DescBlocksField = 0; // 0x68: top bit set when the area is a tree
    int64_t DescBase = 0;         // 0x70: checkpoint descriptor area
    int64_t DataBase = 0;         // 0x78: checkpoint data area
    int64_t DescIndex = 0;        // 0x88 (32 bits): the checkpoint's first descriptor block, from DescBase
    int64_t DescLength = 0;       // 0x8C (32 bits): its descriptor blocks, this superblock the last
    int64_t MapID = 0;            // 0xA0: the container's object map
    std::vector<int64_t> VolumeIDs;  // 0xB8: APFS_MAX_VOLUMES slots, the used ones
};
// The fields as they stand; False when the core does not fit. The volume
// slots past the buffer read as empty.
bool DecodeAPFSContainerFields(std::span<const uint8_t> buf, int64_t at, TAPFSContainerFields& out);
// The magic alone, for the first test of a scanned sector (0 when cut off).
uint32_t APFSMagicAt(std::span<const uint8_t> buf, int64_t at);

// A container superblock at byte `at` of buf; False unless magic, type and a
// valid block size (for sectors of bytesPerSector) are there.
struct TAPFSContainerSuperblock {
    TAPFSObjectHeader Header;
    int64_t BlockSize = 0;
    int64_t BlockCount = 0;
    std::string UUID;
    int64_t DescBlocks = 0;  // checkpoint descriptor area, without its tree bit
    bool DescIsTree = false;
    int64_t DescBase = 0;
    int64_t DataBase = 0;
    int64_t DescIndex = 0;
    int64_t DescLength = 0;
    int64_t MapID = 0;
    std::vector<int64_t> VolumeIDs;
    // The block of the container at which this superblock's copy in the
    // checkpoint descriptor area lies (its checkpoint's last block); -1 when
    // the area is a tree or the numbers do not fit it.
    int64_t CheckpointCopyBlock() const;
};
bool DecodeAPFSContainerSuperblock(std::span<const uint8_t> buf, int64_t at, int64_t bytesPerSector,
                                   TAPFSContainerSuperblock& sb);

// A run of the checkpoint descriptor area when the area is a tree: a leaf
// value of two 64-bit fields.
struct TAPFSDescriptorRun {
    int64_t Base = 0;   // 0x00
    int64_t Count = 0;  // 0x08
};
bool DecodeAPFSDescriptorRun(std::span<const uint8_t> value, TAPFSDescriptorRun& out);

// --- Volume superblock -----------------------------------------------------------

constexpr uint32_t APFS_VOLUME_MAGIC = 0x42535041;  // "APSB"
// What recognition needs within one scanned 512-byte sector; the fields past
// it read as 0 when cut off.
constexpr int64_t APFS_VOLUME_SUPERBLOCK_CORE = 144;
constexpr int64_t APFS_VOLUME_NAME_OFFSET = 0x2C0;
constexpr int64_t APFS_VOLUME_NAME_SIZE = 256;
constexpr uint64_t APFS_VOLUME_ONEKEY = 0x8;

struct TAPFSVolumeFields {
    TAPFSObjectHeader Header;
    uint32_t Magic = 0;            // 0x20
    int64_t AllocBlockCount = 0;   // 0x58
    int64_t MapID = 0;             // 0x80: block of the volume's object map
    int64_t RootID = 0;            // 0x88: virtual identifier of the file-system tree's root
    int64_t ExtentTree = 0;        // 0x90
    int64_t SnapshotTree = 0;      // 0x98
    int64_t FilesCount = 0;        // 0xB8
    int64_t FoldersCount = 0;      // 0xC0
    std::string UUID;              // 0xF0: 16 bytes as hex
    uint64_t Flags = 0;            // 0x108
    std::string VolumeName;        // 0x2C0: 256 bytes of UTF-8, when they fit
};
// The fields as they stand; False when the core does not fit.
bool DecodeAPFSVolumeFields(std::span<const uint8_t> buf, int64_t at, TAPFSVolumeFields& out);
// A volume superblock at byte `at`; False unless magic, type and its object
// map and root tree are there.
bool DecodeAPFSVolumeSuperblock(std::span<const uint8_t> buf, int64_t at, TAPFSVolume& volume);

// --- Object map -----------------------------------------------------------------

struct TAPFSObjectMapPhys {
    TAPFSObjectHeader Header;
    uint32_t Flags = 0;     // 0x20
    int64_t TreeRoot = 0;   // 0x30: block of the mapping tree's root
};
// Where an object map's fields end: a fresh map's block is zeros after it.
constexpr int64_t APFS_OBJECT_MAP_END = 96;
// False unless the block holds an object map.
bool DecodeAPFSObjectMap(std::span<const uint8_t> buf, int64_t at, TAPFSObjectMapPhys& out);

// One object-map mapping: key (oid 0x00, xid 0x08), value (flags 0x00,
// size 0x04, address 0x08).
struct TAPFSMapElement {
    int64_t Oid = 0;
    int64_t Xid = 0;
    int64_t Address = 0;
};
bool DecodeAPFSMapEntry(std::span<const uint8_t> key, std::span<const uint8_t> value, TAPFSMapElement& out);
using TAPFSMap = std::vector<TAPFSMapElement>;  // by identifier, then transaction
// The newest mapping of oid not newer than maxXid; nullptr when none.
const TAPFSMapElement* FindAPFSMapping(const TAPFSMap& map, int64_t oid, int64_t maxXid);

// --- B-tree nodes ---------------------------------------------------------------

constexpr int64_t APFS_NODE_HEADER_END = 56;
constexpr int64_t APFS_TREE_INFO_SIZE = 40;  // at the end of a root node
constexpr uint16_t APFS_NODE_ROOT = 0x1, APFS_NODE_LEAF = 0x2, APFS_NODE_FIXED = 0x4;
constexpr uint32_t APFS_TREE_PHYSICAL = 0x10;
constexpr int64_t APFS_TOC_ENTRY_SIZE = 8, APFS_TOC_FIXED_ENTRY_SIZE = 4;
constexpr int64_t APFS_NO_VALUE = 0xFFFF;  // value offset of a value-less entry

struct TAPFSNodeHeader {
    TAPFSObjectHeader Header;
    uint16_t Flags = 0;       // 0x20
    uint16_t Level = 0;       // 0x22
    uint32_t KeyCount = 0;    // 0x24
    uint16_t TocOffset = 0;   // 0x28: from the header's end
    uint16_t TocLength = 0;   // 0x2A
};
bool DecodeAPFSNodeHeader(std::span<const uint8_t> buf, int64_t at, TAPFSNodeHeader& out);

// The tree's information at the end of its root node.
struct TAPFSTreeInfo {
    uint32_t Flags = 0;       // 0x00
    uint32_t NodeSize = 0;    // 0x04
    uint32_t KeySize = 0;     // 0x08: fixed-size trees
    uint32_t ValueSize = 0;   // 0x0C
    bool Physical() const { return (Flags & APFS_TREE_PHYSICAL) != 0; }
};
bool DecodeAPFSTreeInfo(std::span<const uint8_t> buf, int64_t at, TAPFSTreeInfo& out);

// An entry of a node's table of contents: offsets of key (from the key
// area's start) and value (back from the value area's end). Fixed-size
// entries hold the two offsets only; the lengths come from the tree.
struct TAPFSTocEntry {
    int64_t KeyOffset = 0;    // 0x00
    int64_t KeyLength = 0;    // 0x02 (variable-size entries)
    int64_t ValueOffset = 0;  // 0x04, fixed: 0x02
    int64_t ValueLength = 0;  // 0x06 (variable-size entries)
};
bool DecodeAPFSTocEntry(std::span<const uint8_t> buf, int64_t at, bool fixed, TAPFSTocEntry& out);

// One B-tree node: its entries as spans inside the node.
struct TAPFSEntry {
    std::span<const uint8_t> Key;
    std::span<const uint8_t> Value;
};
struct TAPFSNode {
    TAPFSObjectHeader Header;
    uint16_t NodeFlags = 0;
    int Level = 0;
    bool Root() const { return NodeFlags & APFS_NODE_ROOT; }
    bool Leaf() const { return NodeFlags & APFS_NODE_LEAF; }
    bool Fixed() const { return NodeFlags & APFS_NODE_FIXED; }
    std::vector<TAPFSEntry> Entries;
    bool Truncated = false;  // entries that did not fit were left out
};
// Decodes the node filling the whole buffer (one block). A root node's tree
// information replaces `info`; a fixed-size node takes its sizes from it.
TAPFSStatus DecodeAPFSNode(std::span<const uint8_t> node, TAPFSTreeInfo& info, TAPFSNode& result);
inline bool ParseAPFSNode(std::span<const uint8_t> node, TAPFSTreeInfo& info, TAPFSNode& result)
{
    return DecodeAPFSNode(node, info, result) == TAPFSStatus::Ok;
}
// The child an index node's value points to (an identifier or a block).
int64_t APFSChildPointer(std::span<const uint8_t> value);

// --- File-system tree records --------------------------------------------------

// Every record's key starts with the object identifier in its low 60 bits
// and the record type in its top 4.
constexpr int64_t APFS_OID_MASK = 0x0FFFFFFFFFFFFFFFll;
constexpr int APFS_RECORD_INODE = 3;
constexpr int APFS_RECORD_FILE_EXTENT = 8;
constexpr int APFS_RECORD_DIR = 9;

struct TAPFSKeyHeader {
    int64_t Oid = 0;  // 0x00, low 60 bits
    int Type = 0;     // 0x00, top 4 bits
};
bool DecodeAPFSKeyHeader(std::span<const uint8_t> key, TAPFSKeyHeader& out);

enum TAPFSFileType : uint8_t { aftUnknown, aftDirectory, aftRegularFile, aftOther };
struct TAPFSInode {
    int64_t Parent = 0;
    int64_t PrivateID = 0;
    TAPFSFileType FileType = aftUnknown;
    TDateTime Created = 0, Modified = 0, Changed = 0, Accessed = 0;
    std::string Name;
    int64_t Size = 0;
};
// Inode value: parent 0x00, private id 0x08, times 0x10/0x18/0x20/0x28
// (created, modified, changed, accessed), mode 0x50, extended fields from
// 0x5C (count) with their descriptors at 0x60.
constexpr int64_t APFS_INODE_CORE = 92;
constexpr int64_t APFS_INODE_XFIELDS = 0x5C;
constexpr uint8_t APFS_XFIELD_NAME = 4, APFS_XFIELD_DSTREAM = 8;
bool ParseAPFSInode(std::span<const uint8_t> value, TAPFSInode& inode);

// Directory record: key (header, then the name's length as a word at 0x08
// and the name at 0x0A, or with a hash as the low 10 bits of a dword at
// 0x08 and the name at 0x0C); value (target 0x00, added 0x08, flags 0x10).
struct TAPFSDirRecord {
    int64_t Parent = 0;
    int64_t Target = 0;
    TAPFSFileType FileType = aftUnknown;
    TDateTime Added = 0;
    std::string Name;
};
bool ParseAPFSDirRecord(std::span<const uint8_t> key, std::span<const uint8_t> value, TAPFSDirRecord& rec);

// File extent: key (header, file offset 0x08); value (length and flags
// 0x00, first block 0x08).
struct TAPFSExtent {
    int64_t FileOffset = 0;
    int64_t Length = 0;  // bytes
    int64_t Block = 0;   // 0 = a hole
};
bool ParseAPFSExtent(std::span<const uint8_t> key, std::span<const uint8_t> value, TAPFSExtent& extent);

// Nanoseconds since 1970 (UTC) as a date-time, to the millisecond; 0 for none.
TDateTime APFSTimeToDateTime(int64_t ns);
