// UFS on-disk structures, one decoder each, in either byte order.
//
// A decoder takes a buffer, the structure's offset in it and the volume's
// byte order, checks that the structure's fixed part lies inside the buffer,
// and fills a struct of named fields; it returns False, and the struct is not
// to be used, when the structure does not fit. Values are as on disk: whether
// they are sound is for the caller to judge. Offsets are those of UFS1 where
// the two layouts differ, with UFS2's beside them.
#pragma once

#include <cstdint>
#include <span>

#include "engine/base/e_uDamage.h"

// What reading one structure, or walking one chain of them, gave.
using TUFSStatus = TDamageStatus;
// The shared names, but a walk that spent its budget of reads (cycle) is
// "read budget spent".
const char* UFSStatusName(TUFSStatus status);

// --- Superblock ---------------------------------------------------------------------

constexpr uint32_t UFS1_MAGIC = 0x00011954;
constexpr uint32_t UFS2_MAGIC = 0x19540119;
constexpr int64_t UFS_SUPERBLOCK_SIZE = 1376;  // up to the magic's end
constexpr int64_t UFS_SUPERBLOCK_MAGIC_OFFSET = 0x55C;
constexpr int64_t UFS_VOLUME_NAME_SIZE = 32;

// Every count is unsigned 32-bit unless noted.
struct TUFSSuperblock {
    int64_t SuperblockOffset = 0;     // 0x08 sblkno: fragments from a group's start
    int64_t GroupHeaderOffset = 0;    // 0x0C cblkno
    int64_t InodeTableOffset = 0;     // 0x10 iblkno
    int64_t DataOffset = 0;           // 0x14 dblkno
    int64_t GroupOffsetStep = 0;      // 0x18 cgoffset (UFS1): the staggering of group starts
    uint32_t GroupOffsetMask = 0;     // 0x1C cgmask (UFS1)
    int64_t OldTotalFragments = 0;    // 0x24 (UFS1)
    int64_t GroupCount = 0;           // 0x2C
    int64_t BlockSize = 0;            // 0x30
    int64_t FragmentSize = 0;         // 0x34
    int64_t FragmentsPerBlock = 0;    // 0x38
    int64_t OldSectorsPerFragment = 0;  // 0x7C (old UFS1 without a fragment size)
    int64_t GroupHeaderSize = 0;      // 0xA0
    int64_t InodesPerGroup = 0;       // 0xB8
    int64_t FragmentsPerGroup = 0;    // 0xBC
    int64_t OldFreeBlocks = 0;        // 0xC4 (UFS1 summary)
    int64_t OldFreeInodes = 0;        // 0xC8
    int64_t OldFreeFragments = 0;     // 0xCC
    std::span<const uint8_t> MountPoint;  // 0xD4: its first 32 bytes
    std::span<const uint8_t> VolumeName;  // 0x2A8 (UFS2)
    int64_t SuperblockLocation = 0;   // 0x3E8, 64-bit (UFS2): the primary's byte in the volume
    int64_t FreeBlocks = 0;           // 0x3F8, 64-bit (UFS2 summary)
    int64_t FreeInodes = 0;           // 0x400
    int64_t FreeFragments = 0;        // 0x408
    int64_t TotalFragments = 0;       // 0x438, 64-bit (UFS2)
    uint32_t Magic = 0;               // 0x55C
};
bool DecodeUFSSuperblockFields(std::span<const uint8_t> buf, int64_t offset, bool bigEndian, TUFSSuperblock& out);
// The magic alone (what most buffers fail on); 0 when it does not fit.
uint32_t UFSSuperblockMagic(std::span<const uint8_t> buf, int64_t offset, bool bigEndian);

// --- Cylinder group header --------------------------------------------------------------

constexpr uint32_t UFS_GROUP_MAGIC = 0x090255;
constexpr int64_t UFS_GROUP_HEADER_SIZE = 0x78;  // up to the inode count's end

struct TUFSGroupHeader {
    uint32_t Magic = 0;       // 0x04
    int64_t Group = 0;        // 0x0C: the group's number
    uint16_t OldInodes = 0;   // 0x12: the inode count cut to 16 bits (UFS1)
    int64_t Fragments = 0;    // 0x14: the group's fragments (the last group's may be fewer)
    int64_t Inodes = 0;       // 0x74: the inode count (UFS2, and UFS1 of newer formatters)
};
bool DecodeUFSGroupHeader(std::span<const uint8_t> buf, int64_t offset, bool bigEndian, TUFSGroupHeader& out);

// --- Inode --------------------------------------------------------------------------------

constexpr int64_t UFS1_INODE_SIZE = 128, UFS2_INODE_SIZE = 256;
// Where the 64-bit size lies (a scan's first look at a slot).
constexpr int64_t UFS1_INODE_SIZE_FIELD = 0x08, UFS2_INODE_SIZE_FIELD = 0x10;
constexpr int UFS_DIRECT_POINTERS = 12, UFS_INDIRECT_LEVELS = 3;
constexpr int64_t UFSInodeSize(bool ufs2) { return ufs2 ? UFS2_INODE_SIZE : UFS1_INODE_SIZE; }
// A block pointer's width: 4 bytes on UFS1, 8 on UFS2.
constexpr int64_t UFSPointerSize(bool ufs2) { return ufs2 ? 8 : 4; }
constexpr uint16_t UFS_MODE_KIND = 0xF000, UFS_MODE_DIRECTORY = 0x4000, UFS_MODE_REGULAR = 0x8000;

struct TUFSStamp {
    int64_t Seconds = 0;      // UFS1: signed 32-bit
    int64_t Nanoseconds = 0;  // unsigned 32-bit
};

// UFS1 and UFS2 in one record; UFS1 has no birth time.
struct TUFSInodeFields {
    uint16_t Mode = 0;       // 0x00
    uint16_t Links = 0;      // 0x02
    int64_t Size = 0;        // UFS1_INODE_SIZE_FIELD: signed 64-bit
    TUFSStamp Accessed;      // 0x10/0x14, UFS2 0x20/0x44
    TUFSStamp Modified;      // 0x18/0x1C, UFS2 0x28/0x40
    TUFSStamp Changed;       // 0x20/0x24, UFS2 0x30/0x48
    TUFSStamp Created;       // UFS2 0x38/0x4C
    bool HasCreated = false;
    int64_t SectorsHeld = 0;  // 512-byte sectors of data and pointer blocks: UFS1 0x68 (32 bits), UFS2 0x18
    int64_t Direct[UFS_DIRECT_POINTERS] = {};    // 0x28, UFS2 0x70: first fragments of blocks
    int64_t Indirect[UFS_INDIRECT_LEVELS] = {};  // 0x58, UFS2 0xD0: single, double, triple

    bool IsDirectory() const { return (Mode & UFS_MODE_KIND) == UFS_MODE_DIRECTORY; }
    bool IsRegular() const { return (Mode & UFS_MODE_KIND) == UFS_MODE_REGULAR; }
};
bool DecodeUFSInodeFields(std::span<const uint8_t> buf, int64_t offset, bool ufs2, bool bigEndian, TUFSInodeFields& out);
// Pointer `index` of an indirect block; 0 (a hole) outside the buffer.
int64_t UFSIndirectPointer(std::span<const uint8_t> block, int64_t index, bool ufs2, bool bigEndian);

// --- Directory record -------------------------------------------------------------------------

constexpr int64_t UFS_DIRECTORY_RECORD_HEADER = 8;  // the name follows
constexpr uint8_t UFS_TYPE_DIRECTORY = 4;

struct TUFSDirectoryRecord {
    int64_t Inode = 0;       // 0x00: 0 for an unused record
    int64_t Length = 0;      // 0x04: 16-bit, to the next record
    uint8_t Type = 0;        // 0x06
    uint8_t NameLength = 0;  // 0x07
};
bool DecodeUFSDirectoryRecord(std::span<const uint8_t> buf, int64_t offset, bool bigEndian, TUFSDirectoryRecord& out);
// A "." record of length 12 and a ".." record behind it, both folders: the
// start of a directory's first block.
bool UFSStartsDirectory(std::span<const uint8_t> buf, int64_t offset, bool bigEndian);
// The same without the length, which is the one field whose bytes depend on
// the byte order (a scan's first look, before the order is known).
bool UFSMayStartDirectory(std::span<const uint8_t> buf, int64_t offset);
