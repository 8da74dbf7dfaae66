// XFS on-disk structures, one decoder each.
//
// A decoder takes a buffer and the structure's offset in it, checks that the
// structure's fixed part lies inside the buffer, and fills a struct of named
// fields with explicit big-endian loads (log items: in the order the log
// record states); it returns False, and the struct is not to be used, when
// the structure does not fit. Values are as on disk: whether they are sound
// is for the caller to judge.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "engine/base/e_uDamage.h"

// What reading one structure, or walking one chain of them, gave.
using TXFSStatus = TDamageStatus;

// --- Superblock ---------------------------------------------------------------------

constexpr uint32_t XFS_SUPERBLOCK_MAGIC = 0x58465342;  // "XFSB"
constexpr int64_t XFS_SUPERBLOCK_SIZE = 224;            // the fields read
constexpr uint32_t XFS_FEATURE2_FTYPE = 0x200, XFS_INCOMPAT_FTYPE = 0x1;
// Incompatible features known to this reader: file type, sparse inodes, meta UUID, big time, needs
// repair, 64-bit extent counts, exchange range, parent pointers, metadata folder.
constexpr uint32_t XFS_INCOMPAT_KNOWN = 0x1FF;

struct TXFSSuperblock {
    uint32_t Magic = 0;              // 0x00
    uint32_t BlockSize = 0;          // 0x04
    int64_t DataBlocks = 0;          // 0x08
    int64_t LogStart = 0;            // 0x30: a volume block number
    int64_t RootInode = 0;           // 0x38
    uint32_t AGBlocks = 0;           // 0x54
    uint32_t AGCount = 0;            // 0x58
    uint32_t LogBlocks = 0;          // 0x60
    uint16_t VersionNum = 0;         // 0x64: the low 4 bits are the version
    uint16_t SectorSize = 0;         // 0x66
    uint16_t InodeSize = 0;          // 0x68
    uint16_t InodesPerBlock = 0;     // 0x6A
    std::string Name;                // 0x6C: 12 bytes of UTF-8
    uint8_t InodesPerBlockLog = 0;   // 0x7B
    uint8_t AGBlocksLog = 0;         // 0x7C
    int64_t FreeBlocks = 0;          // 0x90
    uint8_t DirBlockLog = 0;         // 0xC0: directory blocks are BlockSize << value
    uint32_t Features2 = 0;          // 0xC8
    uint32_t BadFeatures2 = 0;       // 0xCC: a copy of Features2 some versions wrote instead
    uint32_t FeaturesIncompat = 0;   // 0xD8: version 5

    int32_t Version() const { return VersionNum & 0xF; }
};
bool DecodeXFSSuperblockFields(std::span<const uint8_t> buf, int64_t offset, TXFSSuperblock& out);

// --- Allocation group headers (one sector each after the superblock) ----------------------

constexpr uint32_t XFS_AGF_MAGIC = 0x58414746;  // "XAGF", the second sector of a group
constexpr uint32_t XFS_AGI_MAGIC = 0x58414749;  // "XAGI", the third
constexpr int64_t XFS_AGF_SIZE = 32;
constexpr int64_t XFS_AGI_SIZE = 28;

struct TXFSAgf {
    uint32_t Magic = 0;        // 0x00
    uint32_t SeqNo = 0;        // 0x08: the group's number
    uint32_t Length = 0;       // 0x0C: blocks
    uint32_t ByBlockRoot = 0;  // 0x10: root of the free-space tree by block
    uint32_t ByBlockLevels = 0;  // 0x1C
};
bool DecodeXFSAgf(std::span<const uint8_t> buf, int64_t offset, TXFSAgf& out);

struct TXFSAgi {
    uint32_t Magic = 0;  // 0x00
    uint32_t Root = 0;   // 0x14: root of the inode tree
    uint32_t Levels = 0;  // 0x18: levels of the inode tree
};
bool DecodeXFSAgi(std::span<const uint8_t> buf, int64_t offset, TXFSAgi& out);

// --- B+tree blocks ------------------------------------------------------------------------

constexpr uint32_t XFS_BMAP_MAGIC = 0x424D4150, XFS_BMAP3_MAGIC = 0x424D4133;  // "BMAP", "BMA3"
constexpr uint32_t XFS_FREE_TREE_MAGIC = 0x41425442, XFS_FREE_TREE3_MAGIC = 0x41423342;  // "ABTB", "AB3B"
constexpr uint32_t XFS_INODE_TREE_MAGIC = 0x49414254, XFS_INODE_TREE3_MAGIC = 0x49414233;  // "IABT", "IAB3"
constexpr int64_t XFS_BTREE_HEADER_SIZE = 8;
// Where the records start: short-pointer trees (per group) and the long-pointer
// tree of a data fork, version 4 and 5.
constexpr int64_t XFS_SHORT_BLOCK_HEADER = 16, XFS_SHORT_BLOCK_HEADER3 = 56;
constexpr int64_t XFS_LONG_BLOCK_HEADER = 24, XFS_LONG_BLOCK_HEADER3 = 72;

struct TXFSBtreeBlock {
    uint32_t Magic = 0;    // 0x00
    uint16_t Level = 0;    // 0x04: 0 for a leaf
    uint16_t Records = 0;  // 0x06
};
bool DecodeXFSBtreeBlock(std::span<const uint8_t> block, TXFSBtreeBlock& out);
// The inode a version 5 data-fork tree block ("BMA3") names as its owner; False when it does not fit.
constexpr int64_t XFS_LONG_BLOCK3_OWNER = 0x38;
bool DecodeXFSLongBlockOwner(std::span<const uint8_t> block, int64_t& owner);

// A free-space leaf record at `index`: start and length in the group.
struct TXFSFreeExtent {
    int64_t Start = 0;  // 0x00
    int64_t Count = 0;  // 0x04
};
bool DecodeXFSFreeExtent(std::span<const uint8_t> block, int64_t header, int64_t index, TXFSFreeExtent& out);
// Pointer `index` of a short-pointer node holding at most maxRecords keys of keySize bytes.
int64_t XFSShortPointer(std::span<const uint8_t> block, int64_t header, int64_t keySize, int64_t maxRecords,
                        int64_t index);
// Pointer `index` of a long-pointer node (or fork root, header 4) of at most maxRecords 8-byte keys.
int64_t XFSLongPointer(std::span<const uint8_t> block, int64_t header, int64_t maxRecords, int64_t index);
// The first inode of inode-tree leaf record `index`.
int64_t XFSInodeChunkStart(std::span<const uint8_t> block, int64_t header, int64_t index);
constexpr int64_t XFS_INODE_RECORD_SIZE = 16;
constexpr int64_t XFS_INODES_PER_CHUNK = 64;
// An inode-tree leaf record: a chunk of 64 inodes and which of them are free
// (a sparse chunk's holes are marked free too).
struct TXFSInodeRecord {
    int64_t StartInode = 0;  // 0x00: in the group
    uint64_t Free = 0;       // 0x08: bit i set when inode StartInode + i is free
};
bool DecodeXFSInodeRecord(std::span<const uint8_t> block, int64_t header, int64_t index, TXFSInodeRecord& out);

// The root of a data fork's tree in the inode.
constexpr int64_t XFS_FORK_ROOT_HEADER = 4;
struct TXFSForkRoot {
    uint16_t Level = 0;    // 0x00
    uint16_t Records = 0;  // 0x02
};
bool DecodeXFSForkRoot(std::span<const uint8_t> fork, TXFSForkRoot& out);

// --- Inode ---------------------------------------------------------------------------------

constexpr uint16_t XFS_INODE_MAGIC = 0x494E;  // "IN"
constexpr int64_t XFS_MIN_INODE_SIZE = 256;
constexpr int64_t XFS_INODE_CORE_SIZE = 100, XFS_INODE_CORE3_SIZE = 176;
constexpr uint64_t XFS_DIFLAG2_BIGTIME = 0x8;
enum : uint8_t { XFS_FORMAT_DEVICE = 0, XFS_FORMAT_LOCAL = 1, XFS_FORMAT_EXTENTS = 2, XFS_FORMAT_BTREE = 3 };

// A stamp as stored: with bigtime one count of nanoseconds, else seconds and nanoseconds.
struct TXFSStamp {
    uint64_t Bigtime = 0;
    int32_t Seconds = 0;
    uint32_t Nanoseconds = 0;
};

struct TXFSInodeCore {
    uint16_t Magic = 0;        // 0x00
    uint16_t Mode = 0;         // 0x02
    uint8_t Version = 0;       // 0x04
    uint8_t Format = 0;        // 0x05: of the data fork
    uint32_t Links = 0;        // 0x06 (16 bits) on version 1, else 0x10
    TXFSStamp Accessed;        // 0x20
    TXFSStamp Modified;        // 0x28
    TXFSStamp Changed;         // 0x30
    int64_t Size = 0;          // 0x38
    uint32_t Extents = 0;      // 0x4C: records of the data fork
    uint8_t ForkOffset = 0;    // 0x52: the attribute fork's start in 8-byte units; 0 without one
    uint32_t Generation = 0;   // 0x5C
    uint64_t Flags2 = 0;       // 0x78: version 3
    TXFSStamp Created;         // 0x90: version 3
    bool Bigtime = false;      // version 3 with the bigtime flag

    int64_t CoreSize() const { return Version == 3 ? XFS_INODE_CORE3_SIZE : XFS_INODE_CORE_SIZE; }
};
// The core at the start of an inode (at least XFS_INODE_CORE_SIZE bytes; the
// version 3 fields read as 0 when the buffer is shorter).
bool DecodeXFSInodeCore(std::span<const uint8_t> buf, int64_t offset, TXFSInodeCore& out);

// Version 3 cores carry their own number and a checksum (CRC-32C, stored
// little-endian) over the whole inode with the checksum's field as zeros.
constexpr int64_t XFS_INODE_CRC_OFFSET = 0x64, XFS_INODE_NUMBER_OFFSET = 0x98;
// CRC-32C of buf[offset, offset + length) with the 4 bytes at crcOffset
// (counted from offset) taken as zeros, compared with the value stored there.
bool XFSChecksumHolds(std::span<const uint8_t> buf, int64_t offset, int64_t length, int64_t crcOffset);

// What a full scan notes of an inode core found on its own.
enum class TXFSLooseCoreStatus : uint8_t {
    Ok,
    NotACore,       // no magic, or a version other than 1 to 3
    BadChecksum,    // version 3 whose checksum fits no inode size
    NotFileOrFolder,
};
struct TXFSLooseCore {
    uint8_t Version = 0;     // 0x04
    uint8_t Format = 0;      // 0x05
    bool Folder = false;     // from the mode at 0x02
    int64_t InodeSize = 0;   // version 3: the size its checksum covers; else 0
    int64_t Inode = 0;       // 0x98, version 3; else 0
};
// The core at buf[offset]; a version 3 core is checked for inode sizes of
// 256 to 2048 bytes, as far as the buffer holds them.
TXFSLooseCoreStatus DecodeXFSLooseCore(std::span<const uint8_t> buf, int64_t offset, TXFSLooseCore& out);

// A logged inode core (in the log's byte order) rewritten in on-disk order;
// False when it is too short or has no inode magic.
bool XFSLoggedCoreToDisk(std::span<const uint8_t> core, bool littleEndian, std::vector<uint8_t>& disk);

// The kind of a logged inode core read in place: what tells whether the rest needs decoding.
struct TXFSLoggedCoreKind {
    uint16_t Mode = 0;
    uint8_t Version = 0;
    uint8_t Format = 0;
};
// False when XFSLoggedCoreToDisk would refuse the core.
bool DecodeXFSLoggedCoreKind(std::span<const uint8_t> core, bool littleEndian, TXFSLoggedCoreKind& out);

// One 16-byte extent record of a data fork: packed bits.
constexpr int64_t XFS_EXTENT_RECORD_SIZE = 16;
struct TXFSExtentRecord {
    bool Unwritten = false;  // bit 127
    int64_t Offset = 0;      // bits 73..126: the file block
    int64_t Block = 0;       // bits 21..72: a volume block number
    int64_t Count = 0;       // bits 0..20
};
bool DecodeXFSExtentRecord(std::span<const uint8_t> buf, int64_t offset, TXFSExtentRecord& out);

// --- Directories -----------------------------------------------------------------------------

constexpr uint32_t XFS_DIR_BLOCK_MAGIC = 0x58443242, XFS_DIR_DATA_MAGIC = 0x58443244;    // "XD2B", "XD2D"
constexpr uint32_t XFS_DIR_BLOCK3_MAGIC = 0x58444233, XFS_DIR_DATA3_MAGIC = 0x58444433;  // "XDB3", "XDD3"
constexpr int64_t XFS_DIR_HEADER_SIZE = 16, XFS_DIR_HEADER3_SIZE = 64;
constexpr uint16_t XFS_DIR_FREE_TAG = 0xFFFF;
constexpr int64_t XFS_DIR_UNUSED_SIZE = 8;   // free tag, length, ... tag
constexpr int64_t XFS_DIR_ENTRY_MIN_SIZE = 16;
constexpr int64_t XFS_DIR_TAIL_SIZE = 8;
constexpr int64_t XFS_DIR_LEAF_ENTRY_SIZE = 8;

bool XFSIsDirectoryMagic(uint32_t magic);

struct TXFSDirHeader {
    uint32_t Magic = 0;  // 0x00
    int64_t Owner = 0;   // 0x28: version 5, the directory's inode; else 0

    bool Version5() const { return Magic == XFS_DIR_BLOCK3_MAGIC || Magic == XFS_DIR_DATA3_MAGIC; }
    bool BlockForm() const { return Magic == XFS_DIR_BLOCK_MAGIC || Magic == XFS_DIR_BLOCK3_MAGIC; }
    int64_t Size() const { return Version5() ? XFS_DIR_HEADER3_SIZE : XFS_DIR_HEADER_SIZE; }
};
bool DecodeXFSDirHeader(std::span<const uint8_t> block, TXFSDirHeader& out);

// The header of a version 5 directory data block met on its own.
struct TXFSLooseDirBlock {
    uint32_t Magic = 0;        // 0x00
    int64_t BlockNumber = 0;   // 0x08: its own place, in 512-byte units from the volume's start
    int64_t Owner = 0;         // 0x28: the directory's inode
};
// False when buf[offset] starts no directory data block; BlockNumber and
// Owner stay 0 for a version 4 block.
bool DecodeXFSLooseDirBlock(std::span<const uint8_t> buf, int64_t offset, TXFSLooseDirBlock& out);

// The tail of a block-form directory block: its leaf count.
struct TXFSDirTail {
    uint32_t LeafCount = 0;  // end - 8
};
bool DecodeXFSDirTail(std::span<const uint8_t> block, TXFSDirTail& out);

// An entry in use, or an unused region (Free: only Length counts). A freed
// entry keeps only the low half of its inode number behind the free tag.
struct TXFSDirEntry {
    bool Free = false;                // 0x00: the free tag
    uint16_t Length = 0;              // 0x02: of an unused region
    int64_t Inode = 0;                // 0x00 (64 bits); 0x04 (32 bits) when Free
    uint8_t NameLength = 0;           // 0x08
    std::span<const uint8_t> Name;    // 0x09: cut to the buffer
    uint8_t FileType = 0;             // after the name, when the volume stores it
};
// fileType: the volume stores a type byte after the name.
bool DecodeXFSDirEntry(std::span<const uint8_t> block, int64_t offset, bool fileType, TXFSDirEntry& out);
// Bytes of an entry with a name of nameLength bytes, rounded to 8.
int64_t XFSDirEntrySize(int64_t nameLength, bool fileType);

// A short-form directory in the inode's data fork.
constexpr int64_t XFS_SHORT_FORM_MIN_SIZE = 6;
struct TXFSShortFormHeader {
    uint8_t Count = 0;     // 0x00: entries with 4-byte inode numbers
    uint8_t Count8 = 0;    // 0x01: entries with 8-byte inode numbers
    int64_t Parent = 0;    // 0x02
    int64_t Width() const { return Count8 != 0 ? 8 : 4; }
    int64_t Entries() const { return Count != 0 ? Count : Count8; }
    int64_t Size() const { return 2 + Width(); }
};
bool DecodeXFSShortFormHeader(std::span<const uint8_t> fork, TXFSShortFormHeader& out);
struct TXFSShortFormEntry {
    uint8_t NameLength = 0;          // 0x00
    std::span<const uint8_t> Name;   // 0x03
    uint8_t FileType = 0;            // after the name, when stored
    int64_t Inode = 0;               // then, 4 or 8 bytes
    int64_t Size = 0;                // the entry's bytes
};
// False when the entry does not fit.
bool DecodeXFSShortFormEntry(std::span<const uint8_t> fork, int64_t offset, bool fileType, int64_t width,
                             TXFSShortFormEntry& out);

// --- Log (records and operation headers big-endian; items in the record's order) ------------

constexpr uint32_t XFS_LOG_RECORD_MAGIC = 0xFEEDBABE;
constexpr int64_t XFS_LOG_BASIC_BLOCK = 512;
constexpr int64_t XFS_LOG_CYCLE_WORDS = 64;  // per header block
constexpr int64_t XFS_LOG_OP_HEADER_SIZE = 12;
constexpr uint32_t XFS_LOG_BUFFER_ITEM = 0x123C, XFS_LOG_INODE_ITEM = 0x123B;
constexpr int64_t XFS_LOG_ITEM_MIN_SIZE = 24;

struct TXFSLogRecordHeader {
    uint32_t Magic = 0;        // 0x00
    uint32_t Version = 0;      // 0x08
    uint32_t Length = 0;       // 0x0C
    uint32_t LsnCycle = 0;     // 0x10
    uint32_t LsnBlock = 0;     // 0x14
    uint32_t Format = 0;       // 0x12C: 1 little-endian items, 2 big-endian
    uint32_t Size = 0;         // 0x140: version 2, the record's size
};
bool DecodeXFSLogRecordHeader(std::span<const uint8_t> block, TXFSLogRecordHeader& out);
// Where header block `headerBlock` of a record keeps cycle word `index`.
int64_t XFSLogCycleWordOffset(int64_t index);

constexpr uint8_t XFS_LOG_COMMIT = 0x02;  // an operation's flag: the transaction ends here
struct TXFSLogOpHeader {
    uint32_t Length = 0;    // 0x04
    uint8_t Flags = 0;      // 0x09
    uint16_t Reserved = 0;  // 0x0A: zero
};
bool DecodeXFSLogOpHeader(std::span<const uint8_t> buf, int64_t offset, TXFSLogOpHeader& out);

// The format region of a logged buffer.
constexpr uint16_t XFS_LOG_BUFFER_CANCEL = 0x2;  // the buffer was freed: what was logged of it before is void
struct TXFSLogBufferFormat {
    uint16_t Type = 0;       // 0x00
    uint16_t Regions = 0;    // 0x02: this one included
    uint16_t Flags = 0;      // 0x04
    uint16_t Length = 0;     // 0x06: in basic blocks
    int64_t BlockNumber = 0; // 0x08
    uint32_t MapWords = 0;   // 0x10
    static constexpr int64_t MapOffset = 0x14;
};
bool DecodeXFSLogBufferFormat(std::span<const uint8_t> buf, int64_t offset, bool littleEndian,
                              TXFSLogBufferFormat& out);
// Word `index` of a buffer item's dirty map.
uint32_t XFSLogBufferMapWord(std::span<const uint8_t> buf, int64_t format, bool littleEndian, int64_t index);

// The format region of a logged inode.
struct TXFSLogInodeFormat {
    uint16_t Type = 0;      // 0x00
    uint16_t Regions = 0;   // 0x02
    uint32_t Fields = 0;    // 0x04
    uint16_t DataSize = 0;  // 0x0A: bytes of the logged data fork
    int64_t Inode = 0;      // 0x10
};
bool DecodeXFSLogInodeFormat(std::span<const uint8_t> buf, int64_t offset, bool littleEndian, TXFSLogInodeFormat& out);
// The item type at the start of a format region.
uint16_t XFSLogItemType(std::span<const uint8_t> buf, int64_t offset, bool littleEndian);
