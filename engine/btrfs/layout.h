// Btrfs on-disk structures, one decoder each.
//
// A decoder takes a buffer and the structure's offset in it (or the item's
// data), checks that the structure's fixed part lies inside it, and fills a
// struct of named fields with explicit little-endian loads; it returns False
// when the structure does not fit or, where it says so, is not sound.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "engine/base/e_uDamage.h"
#include "engine/btrfs/BtrfsInfo.h"
#include "engine/e_uTypes.h"

// What reading one structure, or walking one chain of them, gave.
using TBtrfsStatus = TDamageStatus;
// The shared names, but a node that is not the one its parent names (bad magic)
// is "not the node named".
const char* BtrfsStatusName(TBtrfsStatus status);

// --- Superblock ----------------------------------------------------------------------

// Byte offsets of the superblock and its copies.
inline constexpr int64_t kBtrfsSuperblockOffsets[] = {65536, int64_t(64) << 20, int64_t(256) << 30};
inline constexpr int64_t kBtrfsSuperblockSize = 4096;
inline constexpr int64_t kBtrfsMaxNode = 65536;
inline constexpr uint64_t kBtrfsMagic = 0x4D5F53665248425F;  // "_BHRfS_M"
inline constexpr int64_t kBtrfsMagicOffset = 0x40;
inline constexpr int64_t kBtrfsSysChunkArrayOffset = 0x32B, kBtrfsSysChunkArrayMax = 2048;

struct TBtrfsSuperblockFields {
    TBtrfsUUID FSUUID{};          // 0x20
    int64_t Bytenr = 0;           // 0x30: where this copy lies
    uint64_t Magic = 0;           // 0x40
    int64_t Generation = 0;       // 0x48
    int64_t Root = 0;             // 0x50
    int64_t ChunkRoot = 0;        // 0x58
    int64_t TotalBytes = 0;       // 0x70
    int64_t BytesUsed = 0;        // 0x78
    int64_t DevCount = 0;         // 0x88
    int64_t SectorSize = 0;       // 0x90
    int64_t NodeSize = 0;         // 0x94
    int64_t LeafSize = 0;         // 0x98: the node size of old volumes
    int64_t SysChunkArraySize = 0;// 0xA0
    int64_t CsumType = 0;         // 0xC4 (16 bits)
    int64_t RootLevel = 0;        // 0xC6
    int64_t ChunkRootLevel = 0;   // 0xC7
    static constexpr int64_t DevItemOffset = 0xC9, LabelOffset = 0x12B, LabelSize = 256;
};
// The fields as they stand; False when the part through the system chunk
// array's start does not fit.
bool DecodeBtrfsSuperblockFields(std::span<const uint8_t> buf, int64_t at, TBtrfsSuperblockFields& out);

// The magic and the geometry shared by recognition and decoding: a sector
// size of whole 512-byte units up to 64 KiB, a node size a power of two from
// 4 KiB to 64 KiB (the leaf size when the node size is 0).
bool CheckBtrfsGeometry(std::span<const uint8_t> buf, int64_t at, int64_t& sectorSize, int64_t& nodeSize);

// --- Keys and nodes ------------------------------------------------------------------

inline constexpr int64_t kBtrfsKeySize = 17;
inline constexpr int32_t kBtrfsMaxLevels = 8;  // the deepest tree the kernel makes
inline constexpr int64_t kBtrfsCsumSize = 32;  // the checksum field that starts every node
inline constexpr int64_t kBtrfsNodeHeader = 101;
inline constexpr int64_t kBtrfsKeyPointerSize = 33;
inline constexpr int64_t kBtrfsItemSize = 25;
inline constexpr uint8_t kBtrfsMixedBackref = 1;

// Item types the reader acts on.
enum : uint8_t {
    btInodeItem = 1,
    btInodeRef = 12,
    btInodeExtRef = 13,
    btDirItem = 84,
    btExtentData = 108,
    btRootItem = 132,
    btRootBackRef = 144,
    btRootRef = 156,
    btDevItem = 216,
    btChunkItem = 228,
};

inline constexpr int64_t kBtrfsFsTree = 5;
inline constexpr int64_t kBtrfsFirstFreeObject = 256;

struct TBtrfsKey {
    int64_t ObjectID = 0;  // 0x00
    uint8_t ItemType = 0;  // 0x08
    int64_t Offset = 0;    // 0x09
};

struct TBtrfsNodeHeader {
    TBtrfsUUID FSUUID{};          // 0x20
    int64_t LogicalAddress = 0;   // 0x30
    int64_t Flags = 0;            // 0x38
    uint8_t BackrefRev = 0;       // 0x3F: the top byte of the flags
    TBtrfsUUID ChunkTreeUUID{};   // 0x40
    int64_t Generation = 0;       // 0x50
    int64_t Owner = 0;            // 0x58
    int64_t ItemsCount = 0;       // 0x60 (32 bits)
    int32_t Level = 0;            // 0x64
};

// A key pointer of an internal node: 33 bytes from the header's end.
struct TBtrfsPointer {
    TBtrfsKey Key;               // 0x00
    int64_t LogicalAddress = 0;  // 0x11
    int64_t Generation = 0;      // 0x19
};

// An item of a leaf: 25 bytes from the header's end; its data lies at
// DataOffset past the header.
struct TBtrfsItemHeader {
    TBtrfsKey Key;           // 0x00
    int64_t DataOffset = 0;  // 0x11 (32 bits)
    int64_t DataSize = 0;    // 0x15 (32 bits)
};

struct TBtrfsItem {
    TBtrfsKey Key;
    std::span<const uint8_t> Data;  // inside the node buffer it came from
};

bool ParseBtrfsKey(std::span<const uint8_t> buf, int64_t at, TBtrfsKey& key);
bool ParseBtrfsNodeHeader(std::span<const uint8_t> buf, int64_t at, TBtrfsNodeHeader& header);
bool DecodeBtrfsItemHeader(std::span<const uint8_t> buf, int64_t at, TBtrfsItemHeader& item);
std::vector<TBtrfsPointer> GetBtrfsKeyPointers(std::span<const uint8_t> node, const TBtrfsNodeHeader& header);
std::vector<TBtrfsItem> GetBtrfsItems(std::span<const uint8_t> node, const TBtrfsNodeHeader& header);

// Whether a node's or a superblock's stored checksum (its first bytes, over
// the rest of the block) is known not to match: only CRC-32C (checksum type
// 0) is computed; other types are never called wrong.
bool BtrfsChecksumFails(std::span<const uint8_t> block, int64_t csumType);

// Whether the node read for `address` is it: its header fits, names that
// address and has the expected level (any when negative) below maxLevel.
TBtrfsStatus CheckBtrfsNode(std::span<const uint8_t> node, int64_t address, int32_t expectedLevel, int32_t maxLevel,
                            TBtrfsNodeHeader& header);

// A leaf header of any checksum kind at byte p (the checksum is not looked
// at): level 0, mixed back references, items that fit a node, an address,
// and the file system's and chunk tree's identifiers set.
bool BtrfsLooksLikeLeaf(std::span<const uint8_t> buf, int64_t p);
// The node size of a leaf at byte p, from where its first item's data ends;
// 0 when that is not a power of two from 4 KiB to 64 KiB.
int64_t BtrfsLeafSize(std::span<const uint8_t> buf, int64_t p);

// --- Items ---------------------------------------------------------------------------

enum TBtrfsFileType : uint8_t { bftUnknown, bftFIFO, bftCharacterDevice, bftDirectory, bftBlockDevice, bftRegularFile,
                                bftSymbolicLink, bftSocket };

inline constexpr int64_t kBtrfsInodeItemSize = 160;
inline constexpr int64_t kBtrfsInodeReadOnly = 0x4, kBtrfsInodeCompress = 0x800;

struct TBtrfsInode {
    int64_t Generation = 0;  // 0x00
    int64_t TransID = 0;     // 0x08
    int64_t Size = 0;        // 0x10
    int64_t UsedBytes = 0;   // 0x18
    int64_t Links = 0;       // 0x28 (32 bits)
    TBtrfsFileType FileType = bftUnknown;  // 0x34: the mode's type bits
    int64_t Flags = 0;       // 0x40
    // 0x70, 0x7C, 0x88, 0x94: seconds (signed 64 bits) and nanoseconds (32 bits)
    TDateTime Accessed = 0, Changed = 0, Modified = 0, Created = 0;
    bool ReadOnly() const { return Flags & kBtrfsInodeReadOnly; }
    bool Compressed() const { return Flags & kBtrfsInodeCompress; }
};
bool ParseBtrfsInode(std::span<const uint8_t> data, TBtrfsInode& inode);
// Whether copy a of an inode (its transaction, its change time) is later than
// copy b: of one transaction (a file synced as it grew), the later change.
inline bool BtrfsLaterCopy(int64_t transA, TDateTime changedA, int64_t transB, TDateTime changedB)
{
    return transA != transB ? transA > transB : changedA > changedB;
}

// A root item: an inode item, then the tree's fields.
inline constexpr int64_t kBtrfsRootItemCore = 184;  // through the root node's address
struct TBtrfsRootItem {
    TBtrfsInode Inode;     // 0x00
    int64_t Generation = 0;// 0xA0
    int64_t RootDir = 0;   // 0xA8
    int64_t Bytenr = 0;    // 0xB0: the tree's root node
};
bool ParseBtrfsRootItem(std::span<const uint8_t> data, TBtrfsRootItem& root);

struct TBtrfsInodeRef {
    int64_t ObjectID = 0;  // the item key's object
    int64_t ParentID = 0;  // the item key's offset
    int64_t Index = 0;     // 0x00
    std::string Name;      // 0x0A, its length at 0x08 (16 bits)
};
bool ParseBtrfsInodeRef(const TBtrfsItem& item, TBtrfsInodeRef& ref);
// Every name of an inode reference item (one entry per link from the key's
// parent) or of an extended reference item (each entry names its parent at
// 0x00, its index at 0x08, its name at 0x12 after a 16-bit length at 0x10);
// entries stop where one would pass the item's end. False when none has a name.
bool ParseBtrfsInodeRefs(const TBtrfsItem& item, std::vector<TBtrfsInodeRef>& refs);

struct TBtrfsDirItem {
    int64_t SubVolumeID = 0;
    int64_t ObjectID = 0;  // 0x00: the location key's object
    int64_t ParentID = 0;  // the item key's object
    TBtrfsFileType FileType = bftUnknown;  // 0x1D
    std::string Name;      // 0x1E, its length at 0x1B (16 bits)
};
bool ParseBtrfsDirItem(const TBtrfsItem& item, int64_t owner, TBtrfsDirItem& dir);

struct TBtrfsRootRef {
    int64_t SubtreeID = 0;  // 0x00: the directory of the parent tree that holds it
    std::string Name;       // 0x12, its length at 0x10 (16 bits)
};
bool ParseBtrfsRootRef(std::span<const uint8_t> data, TBtrfsRootRef& ref);

struct TBtrfsExtent {
    int64_t Generation = 0;      // 0x00
    int64_t DecodedSize = 0;     // 0x08
    uint8_t Compression = 0;     // 0x10: 0 none, 1 zlib, 2 LZO, 3 zstd
    uint8_t Encryption = 0;      // 0x11
    uint8_t Type = 0;            // 0x14: 0 inline, 1 regular, 2 preallocated
    int64_t VirtualAddress = 0;  // 0x15: 0 a hole
    int64_t ExtentSize = 0;      // 0x1D
    int64_t ExtentOffset = 0;    // 0x25
    int64_t FileOffset = 0;      // the item key's offset
    int64_t FileSize = 0;        // 0x2D; an inline extent's decoded size
    std::vector<uint8_t> InlineData;  // 0x15 to the item's end
};
bool ParseBtrfsExtent(std::span<const uint8_t> data, TBtrfsExtent& extent);

inline constexpr int64_t kBtrfsDevItemSize = 98;
bool ParseBtrfsDevItem(std::span<const uint8_t> buf, int64_t at, TBtrfsDevItem& dev);

// A chunk item at `at` for the logical address `logical`; False when its
// sizes or stripes are implausible.
inline constexpr int64_t kBtrfsChunkItemFixed = 48, kBtrfsStripeSize = 32;
bool ParseBtrfsChunkItem(std::span<const uint8_t> buf, int64_t at, int64_t logical, TBtrfsChunk& chunk);
// The stripe count a chunk item states (0 when cut off), to step over it.
int64_t BtrfsChunkItemStripes(std::span<const uint8_t> buf, int64_t at);

// Decodes the superblock at byte `at`: geometry, identifiers, the device item
// and the system chunk array. False when it is none or its node size is not a
// power of two from 4 KiB to 64 KiB.
bool DecodeBtrfsSuperblock(std::span<const uint8_t> buf, int64_t at, TBtrfsInfo& info,
                           std::string* volumeName = nullptr);

// --- Compressed extents --------------------------------------------------------------

// The 32-bit length that starts an LZO extent (its total) and each of its segments.
inline constexpr int64_t kBtrfsLZOLengthSize = 4;
int64_t BtrfsLZOLength(std::span<const uint8_t> in, int64_t at);
