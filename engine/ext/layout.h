// Ext2/3/4 on-disk structures, one decoder each.
//
// A decoder takes a buffer and the structure's offset in it, checks that the
// structure's fixed part lies inside the buffer, and fills a struct of named
// fields with explicit loads (little-endian; the journal is big-endian); it
// returns False, and the struct is not to be used, when the structure does
// not fit. Values are as on disk: whether they are sound is for the caller.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "engine/base/e_uDamage.h"

// What reading one structure, or walking one chain of them, gave.
using TExtStatus = TDamageStatus;

// --- Superblock ------------------------------------------------------------------

constexpr int64_t EXT_SUPERBLOCK_OFFSET = 1024;  // from the volume's start
constexpr int64_t EXT_SUPERBLOCK_SIZE = 1024;
// Recognition sees one scanned sector: the fields past it read as 0 when cut off.
constexpr int64_t EXT_SUPERBLOCK_CORE = 512;
constexpr uint16_t EXT_SUPERBLOCK_MAGIC = 0xEF53;

constexpr uint32_t EXT_COMPAT_HAS_JOURNAL = 0x4, EXT_COMPAT_SPARSE_SUPER2 = 0x200;
constexpr uint32_t EXT_INCOMPAT_META_BG = 0x10, EXT_INCOMPAT_EXTENTS = 0x40, EXT_INCOMPAT_64BIT = 0x80;
constexpr uint32_t EXT_INCOMPAT_FLEX_BG = 0x200, EXT_INCOMPAT_EA_INODE = 0x400, EXT_INCOMPAT_DIRDATA = 0x800;
constexpr uint32_t EXT_RO_COMPAT_SPARSE_SUPER = 0x1, EXT_RO_COMPAT_GDT_CSUM = 0x10, EXT_RO_COMPAT_BIGALLOC = 0x200;
constexpr uint32_t EXT_RO_COMPAT_METADATA_CSUM = 0x400;
constexpr uint32_t EXT_INCOMPAT_CSUM_SEED = 0x2000;

// The fields the reader uses; the high halves of 64-bit volumes are joined in
// when the 64-bit feature is set, and the derived sizes (BlockSize, InodeSize,
// DescSize) are filled from their fields.
struct TExtSuperblock {
    uint32_t InodesCount = 0;       // 0x00
    int64_t BlocksCount = 0;        // 0x04, high half 0x150
    int64_t FreeBlocksCount = 0;    // 0x0C, high half 0x158
    uint32_t FirstDataBlock = 0;    // 0x14
    uint32_t LogBlockSize = 0;      // 0x18: 1024 << value bytes
    uint32_t BlocksPerGroup = 0;    // 0x20
    uint32_t ClustersPerGroup = 0;  // 0x24
    uint32_t InodesPerGroup = 0;    // 0x28
    uint32_t MountTime = 0;         // 0x2C
    uint16_t Magic = 0;             // 0x38
    uint32_t RevLevel = 0;          // 0x4C
    uint16_t InodeSizeField = 0;    // 0x58: read when RevLevel > 0
    uint16_t BlockGroupNr = 0;      // 0x5A: the group whose copy this is
    uint32_t FeatureCompat = 0;     // 0x5C
    uint32_t FeatureIncompat = 0;   // 0x60
    uint32_t FeatureRoCompat = 0;   // 0x64
    uint8_t Uuid[16] = {};          // 0x68
    std::string VolumeName;         // 0x78: 16 bytes of UTF-8
    std::string LastMounted;        // 0x88: 64 bytes of UTF-8
    uint16_t ReservedGdtBlocks = 0; // 0xCE
    uint32_t JournalInode = 0;      // 0xE0: read when the volume has a journal
    uint16_t DescSizeField = 0;     // 0xFE: read on 64-bit volumes
    uint32_t FirstMetaBg = 0;       // 0x104
    uint8_t LogGroupsPerFlex = 0;   // 0x174: read with flexible groups
    uint32_t BackupBgs[2] = {0, 0}; // 0x24C: the groups of sparse_super2 copies
    uint32_t ChecksumSeedField = 0; // 0x270: read with csum_seed

    // Derived.
    int64_t BlockSize = 0;    // 0 when LogBlockSize is out of range
    uint16_t InodeSize = 128; // 128 on revision 0
    uint16_t DescSize = 32;   // 32 unless a 64-bit volume names another
    // The seed of the metadata checksums: the field, or the CRC-32C of the UUID.
    uint32_t ChecksumSeed = 0;
};
// False when the first EXT_SUPERBLOCK_CORE bytes do not fit.
bool DecodeExtSuperblockFields(std::span<const uint8_t> buf, int64_t offset, TExtSuperblock& out);

// --- Group descriptor ----------------------------------------------------------------

constexpr int64_t EXT_GROUP_DESCRIPTOR_MIN_SIZE = 32;
// Descriptors of this size and above carry high halves.
constexpr int64_t EXT_GROUP_DESCRIPTOR_WIDE_SIZE = 64;
constexpr uint16_t EXT_BG_INODE_UNINIT = 0x1, EXT_BG_BLOCK_UNINIT = 0x2;

struct TExtGroupDescriptor {
    int64_t BlockBitmap = 0;      // 0x00, high half 0x20
    int64_t InodeBitmap = 0;      // 0x04, high half 0x24
    int64_t InodeTable = 0;       // 0x08, high half 0x28
    int64_t FreeBlocks = 0;       // 0x0C (16 bits), high half 0x2C
    int64_t UsedDirectories = 0;  // 0x10 (16 bits), high half 0x30
    uint16_t Flags = 0;           // 0x12
};
// size: the descriptor size the superblock names (32, 64, ...).
bool DecodeExtGroupDescriptor(std::span<const uint8_t> buf, int64_t offset, int64_t size, TExtGroupDescriptor& out);

// --- Inode -------------------------------------------------------------------------

constexpr int64_t EXT_INODE_BASE_SIZE = 128;
constexpr uint32_t EXT_INODE_EXTENTS = 0x80000, EXT_INODE_INLINE_DATA = 0x10000000;
// The block map, the extent tree's root or inline data.
constexpr int64_t EXT_INODE_BLOCKS_SIZE = 60;
constexpr int64_t EXT_DIRECT_BLOCKS = 12;  // then the single, double and triple indirect pointers
constexpr uint16_t EXT_MODE_DIRECTORY = 0x41ED;

// Signed seconds and, from the inode's extra part when it reaches that far,
// two epoch bits and nanoseconds.
struct TExtInodeTime {
    int32_t Seconds = 0;
    uint32_t Extra = 0;
    bool HasExtra = false;
};

struct TExtInodeFields {
    uint16_t Mode = 0;              // 0x00
    int64_t Size = 0;               // 0x04, high half 0x6C
    TExtInodeTime Accessed;         // 0x08, extra 0x8C
    TExtInodeTime Changed;          // 0x0C, extra 0x84
    TExtInodeTime Modified;         // 0x10, extra 0x88
    uint32_t DeletionTime = 0;      // 0x14
    uint16_t Links = 0;             // 0x1A
    uint32_t Flags = 0;             // 0x20
    std::span<const uint8_t> Blocks;  // 0x28: EXT_INODE_BLOCKS_SIZE bytes
    uint32_t Generation = 0;        // 0x64
    uint16_t ExtraSize = 0;         // 0x80: bytes of the extra part in use
    bool HasCreated = false;        // the extra part holds the creation time
    TExtInodeTime Created;          // 0x90, extra 0x94
};
// inodeSize: the superblock's (128 and up).
bool DecodeExtInodeFields(std::span<const uint8_t> buf, int64_t offset, int64_t inodeSize, TExtInodeFields& out);
// Whether a metadata_csum inode's checksum (0x7C, high half 0x82 when the
// extra part holds it) fits its bytes, inode number and generation; `seed`
// is the volume's checksum seed.
bool ExtInodeChecksumHolds(std::span<const uint8_t> inode, uint32_t seed, uint32_t number);
// Pointer `index` of a block map (the inode's or an indirect block's).
uint32_t ExtBlockPointer(std::span<const uint8_t> map, int64_t index);
// Gives a copy of an inode a folder's mode (to follow a root whose kind is damaged).
void ExtSetInodeMode(std::span<uint8_t> inode, uint16_t mode);

// --- Extent tree -------------------------------------------------------------------------

constexpr uint16_t EXT_EXTENT_MAGIC = 0xF30A;
constexpr int64_t EXT_EXTENT_HEADER_SIZE = 12;
constexpr int64_t EXT_EXTENT_ENTRY_SIZE = 12;
// A leaf length above this marks an unwritten extent of (length - this) blocks.
constexpr int64_t EXT_EXTENT_UNWRITTEN = 32768;

struct TExtExtentHeader {
    uint16_t Magic = 0;    // 0x00
    uint16_t Entries = 0;  // 0x02
    uint16_t Max = 0;      // 0x04
    uint16_t Depth = 0;    // 0x06: 0 for a leaf
};
bool DecodeExtExtentHeader(std::span<const uint8_t> node, TExtExtentHeader& out);

// Entry `index` of an inner node.
struct TExtExtentIndex {
    uint32_t FirstBlock = 0;  // 0x00: logical
    int64_t Child = 0;        // 0x04, high 16 bits 0x08
};
bool DecodeExtExtentIndex(std::span<const uint8_t> node, int64_t index, TExtExtentIndex& out);

// Entry `index` of a leaf.
struct TExtExtent {
    uint32_t FirstBlock = 0;  // 0x00: logical
    uint16_t Length = 0;      // 0x04: see EXT_EXTENT_UNWRITTEN
    int64_t Start = 0;        // 0x08, high 16 bits 0x06
};
bool DecodeExtExtent(std::span<const uint8_t> node, int64_t index, TExtExtent& out);

// --- Directory records ----------------------------------------------------------------------

constexpr int64_t EXT_DIR_RECORD_HEADER_SIZE = 8;
// A folder's first block: "." (12 bytes) and "..".
constexpr int64_t EXT_DIR_DOT_SIZE = 12;
constexpr int64_t EXT_DIR_HEADER_SIZE = 24;

struct TExtDirRecord {
    uint32_t Inode = 0;             // 0x00
    uint16_t RecordLengthField = 0; // 0x04
    uint8_t NameLength = 0;         // 0x06
    uint8_t FileType = 0;           // 0x07
    std::span<const uint8_t> Name;  // 0x08: cut to the buffer

    // The record's length in a block of blockSize bytes (64 KiB blocks
    // store 65536 as 0 or 65535).
    int64_t RecordLength(int64_t blockSize) const;
    bool NameIs(const char* text) const;
};
bool DecodeExtDirRecord(std::span<const uint8_t> buf, int64_t offset, TExtDirRecord& out);

// The root of a hashed folder's index after "..": a zero word and the info length 8.
struct TExtDxRoot {
    uint32_t Reserved = 0;  // 0x18
    uint8_t InfoLength = 0; // 0x1D
};
bool DecodeExtDxRoot(std::span<const uint8_t> block, TExtDxRoot& out);

// "." then ".." at buf[offset]: how every folder's first block begins.
// The cheap test of a scan that looks at every sector.
bool ExtIsDirectoryHeader(std::span<const uint8_t> buf, int64_t offset);

// --- Journal (big-endian) ------------------------------------------------------------------------

constexpr uint32_t EXT_JOURNAL_MAGIC = 0xC03B3998;
constexpr uint32_t EXT_JOURNAL_DESCRIPTOR = 1, EXT_JOURNAL_SUPERBLOCK_V1 = 3, EXT_JOURNAL_SUPERBLOCK_V2 = 4;
constexpr uint32_t EXT_JOURNAL_INCOMPAT_64BIT = 0x2, EXT_JOURNAL_INCOMPAT_CSUM_V2 = 0x8,
                   EXT_JOURNAL_INCOMPAT_CSUM_V3 = 0x10;
constexpr int64_t EXT_JOURNAL_HEADER_SIZE = 12;
constexpr int64_t EXT_JOURNAL_SUPERBLOCK_SIZE = 1024;
constexpr int64_t EXT_JOURNAL_UUID_SIZE = 16;
// The tail of a checksummed descriptor block.
constexpr int64_t EXT_JOURNAL_TAIL_SIZE = 4;

struct TExtJournalHeader {
    uint32_t Magic = 0;      // 0x00
    uint32_t BlockType = 0;  // 0x04
    uint32_t Sequence = 0;   // 0x08
};
bool DecodeExtJournalHeader(std::span<const uint8_t> block, TExtJournalHeader& out);

struct TExtJournalSuperblock {
    TExtJournalHeader Header;
    uint32_t BlockSize = 0;        // 0x0C
    uint32_t MaxLength = 0;        // 0x10: blocks
    uint32_t First = 0;            // 0x14: the first block of the log
    uint32_t FeatureIncompat = 0;  // 0x28: version 2 only, else 0
};
bool DecodeExtJournalSuperblock(std::span<const uint8_t> block, TExtJournalSuperblock& out);

// A descriptor block's tag, with the journal's features.
struct TExtJournalTagFormat {
    bool Wide = false;    // 64-bit block numbers
    bool CsumV2 = false;
    bool CsumV3 = false;
    int64_t Size() const;  // without the UUID that may follow
};
struct TExtJournalTagFields {
    int64_t Block = 0;   // 0x00, high half 0x08 when wide
    uint32_t Flags = 0;  // 0x04 (32 bits, v3) or 0x06 (16 bits)
};
bool DecodeExtJournalTag(std::span<const uint8_t> block, int64_t offset, const TExtJournalTagFormat& format,
                         TExtJournalTagFields& out);
// Puts back the magic the journal zeroed in a logged block that began with it.
void ExtRestoreEscapedBlock(std::span<uint8_t> block);
