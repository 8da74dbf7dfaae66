// ReiserFS on-disk structures, one decoder each.
//
// A decoder takes a buffer and the structure's offset in it, checks that the
// structure's fixed part lies inside the buffer, and fills a struct of named
// fields with explicit little-endian loads. Values are as on disk; whether
// they are sound is for the caller unless a decoder says it checks them.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "engine/base/e_uDamage.h"

// What reading one structure, or walking one chain of them, gave.
using TReiserFSStatus = TDamageStatus;

inline constexpr int64_t kReiserFSMinBlock = 512;
inline constexpr int64_t kReiserFSMaxBlock = 65536;
// A block size the reader accepts: a power of two from 512 bytes to 64 KiB.
bool ReiserFSBlockSizeValid(int64_t blockSize);

// --- Journal parameters (in the superblock at 12 and the journal header at 12) ---

constexpr int64_t REISERFS_JOURNAL_PARAMS_SIZE = 32;
struct TReiserFSJournalParams {
    uint32_t FirstBlock = 0;    // 0x00: first journal block of the volume
    uint32_t Device = 0;        // 0x04: 0 = the journal lies on this volume
    uint32_t Size = 0;          // 0x08: journal blocks (the header block follows them)
    uint32_t TransMax = 0;      // 0x0C: blocks of one transaction at most
    uint32_t Magic = 0;         // 0x10: random number of this journal
    uint32_t MaxBatch = 0;      // 0x14
    uint32_t MaxCommitAge = 0;  // 0x18
    uint32_t MaxTransAge = 0;   // 0x1C
};
bool DecodeReiserFSJournalParams(std::span<const uint8_t> buf, int64_t at, TReiserFSJournalParams& out);

// --- Superblock (65536 bytes after the volume's start) ---------------------------

inline constexpr int64_t kReiserFSSuperblockOffset = 65536;
constexpr int64_t REISERFS_SUPERBLOCK_SIZE = 204;
constexpr int64_t REISERFS_MAGIC_SIZE = 12;
constexpr int64_t REISERFS_LABEL_SIZE = 16;

struct TReiserFSSuperblock {
    uint32_t BlockCount = 0;         // 0x00
    uint32_t FreeBlocks = 0;         // 0x04
    uint32_t RootBlock = 0;          // 0x08
    TReiserFSJournalParams Journal;  // 0x0C
    uint16_t BlockSize = 0;          // 0x2C
    uint16_t ObjectIdMaxSize = 0;    // 0x2E
    uint16_t ObjectIdCurSize = 0;    // 0x30
    uint16_t UmountState = 0;        // 0x32
    uint8_t Magic[REISERFS_MAGIC_SIZE] = {};  // 0x34: "ReIsEr2Fs", "ReIsEr3Fs", "ReIsErFs" ...
    uint16_t TreeHeight = 0;         // 0x44
    uint16_t BitmapNumber = 0;       // 0x46
    uint16_t Version = 0;            // 0x48: 0 is the 3.5 format
    uint8_t Label[REISERFS_LABEL_SIZE] = {};  // 0x64

    // The magic field, taken as text and upper-cased, holds "REISER".
    bool MagicValid() const;
    // A first test of the magic: some byte of it is an 'R' or 'r'.
    static bool MagicMayHold(std::span<const uint8_t> buf, int64_t at);
};
bool DecodeReiserFSSuperblockFields(std::span<const uint8_t> buf, int64_t at, TReiserFSSuperblock& out);
// The block that holds the superblock in a volume of this block size.
constexpr int64_t ReiserFSSuperblockBlock(int64_t blockSize)
{
    return blockSize > 0 ? kReiserFSSuperblockOffset / blockSize : 0;
}

// --- Journal blocks ----------------------------------------------------------------

constexpr int64_t REISERFS_JOURNAL_HEADER_SIZE = 12 + REISERFS_JOURNAL_PARAMS_SIZE;
struct TReiserFSJournalHeader {
    uint32_t LastFlushTransId = 0;      // 0x00
    uint32_t FirstUnflushedOffset = 0;  // 0x04: journal block of the first transaction not yet flushed
    uint32_t MountId = 0;               // 0x08
    TReiserFSJournalParams Params;      // 0x0C: a copy of the superblock's
};
bool DecodeReiserFSJournalHeader(std::span<const uint8_t> buf, int64_t at, TReiserFSJournalHeader& out);

// Description block: the first block of a transaction, "ReIsErLB" 12 bytes
// before its end; the real places of the first half of the logged blocks
// follow its head, those of the rest follow the commit block's head.
constexpr int64_t REISERFS_JOURNAL_DESC_HEAD = 12;
constexpr int64_t REISERFS_JOURNAL_COMMIT_HEAD = 8;
constexpr int64_t REISERFS_JOURNAL_MAGIC_FROM_END = 12;
struct TReiserFSJournalDescription {
    uint32_t TransId = 0;  // 0x00
    uint32_t Length = 0;   // 0x04: blocks logged
    uint32_t MountId = 0;  // 0x08
    // Real block numbers from 0x0C: RealBlocks entries (the block's half).
    std::span<const uint8_t> RealBlocks;
};
// True when the block (one whole journal block) is a description block.
bool IsReiserFSJournalDescription(std::span<const uint8_t> block);
bool DecodeReiserFSJournalDescription(std::span<const uint8_t> block, TReiserFSJournalDescription& out);
struct TReiserFSJournalCommit {
    uint32_t TransId = 0;  // 0x00
    uint32_t Length = 0;   // 0x04
    std::span<const uint8_t> RealBlocks;  // from 0x08
};
bool DecodeReiserFSJournalCommit(std::span<const uint8_t> block, TReiserFSJournalCommit& out);
// Real block numbers one description or commit block holds.
constexpr int64_t ReiserFSJournalHalf(int64_t blockSize) { return blockSize > 24 ? (blockSize - 24) / 4 : 0; }
// Entry k of a description's or commit's list; 0 past its end.
uint32_t ReiserFSRealBlock(std::span<const uint8_t> realBlocks, int64_t k);

// --- Tree nodes -----------------------------------------------------------------------

constexpr int64_t REISERFS_BLOCK_HEAD_SIZE = 24;
constexpr int64_t REISERFS_KEY_SIZE = 16;
constexpr int64_t REISERFS_ITEM_HEAD_SIZE = 24;
constexpr int64_t REISERFS_CHILD_SIZE = 8;
constexpr int64_t REISERFS_LEAF_LEVEL = 1;
// The root directory's object (its key: 1, 2).
inline constexpr uint32_t kReiserFSRootObject = 2;

struct TReiserFSBlockHead {
    uint16_t Level = 0;      // 0x00: 1 = leaf
    uint16_t ItemCount = 0;  // 0x02: items of a leaf, keys of an internal node
    uint16_t FreeSpace = 0;  // 0x04
    bool RightKeyZero = false;  // 0x08..0x17 all zero, as a node in the tree keeps them
};
bool DecodeReiserFSBlockHead(std::span<const uint8_t> buf, int64_t at, TReiserFSBlockHead& out);
// The level alone (0x00), for the first test of a scanned sector; 0 when cut off.
uint16_t ReiserFSBlockLevel(std::span<const uint8_t> buf, int64_t at);

// Item types as the reader names them (both key formats).
enum class TReiserFSKeyType : uint8_t { Stat, Indirect, Direct, Directory, Other };

struct TReiserFSKey {
    uint32_t DirID = 0;     // 0x00: parent directory's object
    uint32_t ObjectID = 0;  // 0x04
    // 0x08: format 1: offset (32 bits) and uniqueness (32 bits, the type);
    //       format 2: offset (60 bits) and type (top 4 bits).
    uint64_t OffsetField = 0;

    TReiserFSKeyType Type(bool format2) const;
};
bool DecodeReiserFSKey(std::span<const uint8_t> buf, int64_t at, TReiserFSKey& out);

struct TReiserFSItemHead {
    TReiserFSKey Key;        // 0x00
    uint16_t Count = 0;      // 0x10: entries of a directory item
    uint16_t Length = 0;     // 0x12
    uint16_t Location = 0;   // 0x14: the item's place in its block
    uint16_t Version = 0;    // 0x16: 0 = key format 1, 1 = key format 2
};
// Item head i of the leaf whose block head is at 0.
bool DecodeReiserFSItemHead(std::span<const uint8_t> leaf, int64_t index, TReiserFSItemHead& out);
// Internal node: key i from 24, then the child pointers after all keys.
bool DecodeReiserFSInternalKey(std::span<const uint8_t> node, int64_t index, TReiserFSKey& out);
struct TReiserFSChild {
    uint32_t Block = 0;  // 0x00
    uint16_t Size = 0;   // 0x04: bytes used in the child
};
bool DecodeReiserFSChild(std::span<const uint8_t> node, int64_t keyCount, int64_t index, TReiserFSChild& out);
// The raw 16 bytes of a key at `at` (for matching a node's keys to leaves).
std::span<const uint8_t> ReiserFSKeyBytes(std::span<const uint8_t> buf, int64_t at);
constexpr int64_t ReiserFSItemHeadAt(int64_t index) { return REISERFS_BLOCK_HEAD_SIZE + index * REISERFS_ITEM_HEAD_SIZE; }
constexpr int64_t ReiserFSInternalKeyAt(int64_t index) { return REISERFS_BLOCK_HEAD_SIZE + index * REISERFS_KEY_SIZE; }

// --- Item bodies ---------------------------------------------------------------------

constexpr int64_t REISERFS_STAT_V1_SIZE = 32;
constexpr int64_t REISERFS_STAT_V2_SIZE = 44;
struct TReiserFSStat {
    uint16_t Mode = 0;      // 0x00 in both
    uint32_t Links = 0;     // v1 0x02 (16 bits), v2 0x04 (32 bits)
    int64_t Size = 0;       // v1 0x08 (32 bits), v2 0x08 (64 bits)
    uint32_t Accessed = 0;  // v1 0x0C, v2 0x18 (Unix seconds)
    uint32_t Modified = 0;  // v1 0x10, v2 0x1C
    uint32_t Changed = 0;   // v1 0x14, v2 0x20
    bool Old = false;       // the 32-byte layout
    // v2 0x28 of a file or folder: the kernel's count of deleted objects when this one was made,
    // which tells it from an earlier object of the same key.
    uint32_t Generation = 0;
    bool HasGeneration = false;
};
// The mode alone (for items shorter than a stat of either layout).
uint16_t ReiserFSStatMode(std::span<const uint8_t> item);
// A stat item of 32 bytes is the old layout, any other of at least 32 bytes the new.
bool DecodeReiserFSStat(std::span<const uint8_t> item, TReiserFSStat& out);

constexpr int64_t REISERFS_ENTRY_HEAD_SIZE = 16;
struct TReiserFSEntryHead {
    uint32_t Offset = 0;    // 0x00: hash and generation
    uint32_t DirID = 0;     // 0x04
    uint32_t ObjectID = 0;  // 0x08
    uint16_t Location = 0;  // 0x0C: the name's place in the item
    uint16_t State = 0;     // 0x0E
};
bool DecodeReiserFSEntryHead(std::span<const uint8_t> item, int64_t index, TReiserFSEntryHead& out);

constexpr int64_t REISERFS_POINTER_SIZE = 4;
// Pointer k of an indirect item (a block number; 0 is a hole).
uint32_t ReiserFSIndirectPointer(std::span<const uint8_t> item, int64_t k);
