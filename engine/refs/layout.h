// ReFS on-disk structures, one decoder each.
//
// A decoder takes a buffer and the structure's offset in it, checks that the
// structure's fixed part lies inside the buffer, and fills a struct of named
// fields with explicit little-endian loads. Two generations share most
// layouts: version 1 (16 KiB blocks, 48-byte page headers without a
// signature) and version 2 and later (pages by cluster, 80-byte headers with
// a signature). Values are as on disk: whether they are sound is for the
// caller to judge, except where a decoder says it bounds them.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

// --- Volume header ---------------------------------------------------------------

constexpr int64_t REFS_HEADER_SIZE = 64;
constexpr int32_t REFS_HEADER_NAME_AT = 0x03;  // "ReFS", then zero bytes up to 0x0F

struct TReFSHeader {
    // 0x03: "ReFS" and four zero bytes; 0x0B..0x0F zero
    int64_t SectorsCount = 0;       // 0x18
    int64_t BytesPerSector = 0;     // 0x20 (4 bytes)
    int64_t SectorsPerCluster = 0;  // 0x24 (4 bytes, version 2+); version 1: 16 KiB blocks
    uint8_t MajorVersion = 0;       // 0x28
    uint8_t MinorVersion = 0;       // 0x29
};
// Decodes and bounds the header at buf[at]: sectors of 512 or 4096 bytes,
// clusters of at most 64 KiB; False when it is not a sound ReFS header.
bool DecodeReFSHeader(std::span<const uint8_t> buf, int64_t at, TReFSHeader& result);

// --- Page header -------------------------------------------------------------------

constexpr uint32_t REFS_SIG_TREE = 0x2B42534D;        // "MSB+"
constexpr uint32_t REFS_SIG_SUPERBLOCK = 0x42505553;  // "SUPB"
constexpr uint32_t REFS_SIG_CHECKPOINT = 0x504B4843;  // "CHKP"
constexpr int64_t REFS_PAGE_HEADER_V1 = 48;
constexpr int64_t REFS_PAGE_HEADER_V3 = 80;
// Words of a page header the full scan's sector gate looks for.
constexpr int32_t REFS_PAGE_SIGNATURE_AT = 0x00;  // version 2+
constexpr int32_t REFS_PAGE_ZERO_AT = 0x08;       // version 2+: 4 zero bytes
constexpr int32_t REFS_PAGE_V1_ZERO_AT = 0x10;    // version 1: 8 zero bytes
constexpr int32_t REFS_PAGE_V1_ONE_AT = 0x20;     // version 1: the Int64 1
constexpr int32_t REFS_PAGE_V1_ZERO2_AT = 0x28;   // version 1: 8 zero bytes
// Metadata pages of version 1 (and the least of version 2+).
constexpr int64_t REFS_PAGE_BYTES = 16384;

enum class TReFSPageStatus : uint8_t {
    Ok,
    Short,         // the header does not fit the buffer
    BadSignature,  // version 2+: not the signature asked for, or its zero word is not zero
    BadHeader,     // version 1: the fixed words are wrong, or the page names no address
};

struct TReFSPageHeader {
    uint32_t Signature = 0;  // 0x00 (version 2+; a zero word at 0x08)
    int64_t Address = 0;     // version 2+: 0x20; version 1: 0x00 (block of the page itself)
    int64_t Object = 0;      // version 2+: 0x48; version 1: 0x18 (the table the page belongs to)
};
TReFSPageStatus DecodeReFSPageHeaderV3(std::span<const uint8_t> buf, int64_t at, uint32_t signature,
                                       TReFSPageHeader& out);
// strict: the words a full scan relies on (0x10 and 0x28 zero, 0x20 one) are checked too.
TReFSPageStatus DecodeReFSPageHeaderV1(std::span<const uint8_t> buf, int64_t at, bool strict, TReFSPageHeader& out);

// --- Superblock and checkpoint ------------------------------------------------------------

constexpr int32_t REFS_CHECKPOINT_POINTERS = 13;

struct TReFSSuperblock {
    // header + 0x20: offset within the page of the two checkpoint block numbers
    int64_t Checkpoints[2] = {};
};
// page: the whole page; h: its header size. False when the references lie outside the page.
bool DecodeReFSSuperblock(std::span<const uint8_t> page, int64_t h, TReFSSuperblock& out);

struct TReFSCheckpointRecord {
    int64_t Count = 0;  // header + 0x40 (version 2+) or + 0x28 (version 1)
    // Offsets at header + 0x44 (+ 0x2C) + 4i, each to an Int64; a pointer whose
    // offset lies outside the page is not Present.
    int64_t Pointers[REFS_CHECKPOINT_POINTERS] = {};
    bool Present[REFS_CHECKPOINT_POINTERS] = {};
};
bool DecodeReFSCheckpoint(std::span<const uint8_t> page, int64_t h, bool v1, TReFSCheckpointRecord& out);

// --- B+ tree node -------------------------------------------------------------------------

// A node: an index root (its size at +0, the offset of an embedded record's
// fixed part at +4), then a node header at P.
struct TReFSNode {
    int64_t Root = 0;          // the index root's position
    int64_t P = 0;             // the node header's position
    uint32_t RootSize = 0;     // root +0
    uint16_t FixedOffset = 0;  // root +4, only when RootSize is at least 9
    uint32_t DataStart = 0;    // P +0x00
    uint32_t DataEnd = 0;      // P +0x04
    uint8_t Level = 0;         // P +0x0C: 0 a leaf
    uint32_t IndexStart = 0;   // P +0x10: key index, 4 bytes an entry, a row offset from P in its low half
    uint32_t IndexCount = 0;   // P +0x14
};
// The node whose index root is at `root`; False when its header lies past the buffer.
bool ReadReFSNode(std::span<const uint8_t> buf, int64_t root, TReFSNode& node);
// The node whose header is at p (an extent node after its value's root).
bool ReadReFSNodeHeader(std::span<const uint8_t> buf, int64_t p, TReFSNode& node);

// One row of a node: its bytes are buf[Start, Start + Size).
struct TReFSRow {
    bool Deleted = false;
    int64_t Start = 0;
    int64_t Size = 0;
};
// The rows of a node, live ones (through the key index) first, then the rows
// left in the gaps between them and in the free space (deleted). fixedSize
// above 0 gives every row that length. badEntries, when given, counts the key
// index entries that lead to no row inside [DataStart, DataEnd) (skipped when
// the row is empty or past the buffer), that overlap another live row, and an
// index cut by the buffer's end (once).
std::vector<TReFSRow> ReadReFSRows(std::span<const uint8_t> buf, const TReFSNode& node, int64_t fixedSize = 0,
                                   int64_t* badEntries = nullptr);

// Fields of a row, from its start; parts outside the row read as 0 or empty.
struct TReFSRowView {
    std::span<const uint8_t> Bytes;
    int64_t Value(int64_t at, int64_t n) const;
    int64_t Signed(int64_t at) const;  // Int64
    int64_t Size() const { return Value(0, 4); }
    int64_t KeyOffset() const { return Value(4, 2); }
    int64_t KeySize() const { return Value(6, 2); }
    int64_t ValueOffset() const { return Value(10, 2); }
    int64_t ValueSize() const { return Value(12, 2); }
    uint32_t KeyType() const { return static_cast<uint32_t>(Value(KeyOffset(), 4)); }
    // UTF-16 text of n bytes at `at`, as UTF-8; empty when outside.
    std::string Text(int64_t at, int64_t n) const;
    // The start of a value's fixed part: after its embedded index root's FixedOffset.
    int64_t FixedBase() const;
};

// A row's fields start after its 16-byte header.
constexpr int64_t REFS_ROW_HEADER = 16;
// Whether a row's key (not empty) and its value (when not empty) lie inside
// the row after its header.
bool ReFSRowFieldsFit(const TReFSRowView& row);

// --- Rows of the tables -------------------------------------------------------------------

// A row of an internal node: its child page (Int64 at the value).
int64_t ReFSChildBlock(const TReFSRowView& row);

// Object ID table: the ID at key + 8; the table's block at value + 0 (version 1) or + 0x20.
struct TReFSObjectIDRow {
    int64_t ID = 0;
    int64_t Block = 0;
};
TReFSObjectIDRow DecodeReFSObjectIDRow(const TReFSRowView& row, bool v1);

// Container table row at buf[r]: length at +0, key offset at +4; from the
// key: band ID +0, clusters used +0x20, the band's first cluster +0x90 and
// its size +0x98 (clusters of 4 KiB) or +0xD0 and +0xD8 (larger clusters).
struct TReFSContainerRow {
    int64_t Length = 0;
    bool HasKey = false;  // the key's fields lie inside the buffer (band ID at least)
    int64_t BandID = 0;
    int64_t Used = 0;
    int64_t Offset = 0;
    int64_t BandSize = 0;
};
// False when the row's header does not fit the buffer.
bool DecodeReFSContainerRow(std::span<const uint8_t> buf, int64_t r, bool smallClusters, TReFSContainerRow& out);

// Volume information table (objects 0x500, 0x501): a row keyed 0x510 holds
// the name (UTF-16 value), one keyed 0x520 the versions (value + 0x80, + 0x81)
// and the creation time (FILETIME at value + 0xA0).
constexpr int64_t REFS_VOLUME_NAME_KEY = 0x510;
constexpr int64_t REFS_VOLUME_INFO_KEY = 0x520;
struct TReFSVolumeInfoRow {
    int64_t Key = 0;  // Int64 at the key
    std::string Name;
    bool HasVersion = false;
    uint8_t MajorVersion = 0, MinorVersion = 0;
    int64_t CreationTime = 0;  // FILETIME
};
TReFSVolumeInfoRow DecodeReFSVolumeInfoRow(const TReFSRowView& row);

// Directory rows, told apart by the UInt32 at the key.
constexpr uint32_t REFS_ROW_FOLDER = 0x10;          // the folder's own row, its name in an embedded node
constexpr uint32_t REFS_ROW_FILE = 0x10030;         // a file: name after the key type
constexpr uint32_t REFS_ROW_FOLDER_LINK = 0x20030;  // a sub-folder: name after the key type
constexpr uint16_t REFS_ATTR_NAME_LINK = 0x38;

// The fixed part of a folder or file row (from FixedBase): four FILETIMEs
// (created, modified, metadata changed, accessed) at +0..+0x18, attributes
// at +0x20; files: ID at +0x30 (version 1) or +0x58, size at +0x40 or +0x30.
struct TReFSEntryFixed {
    int64_t Created = 0, Modified = 0, MetadataModified = 0, Accessed = 0;
    uint32_t Attributes = 0;
    int64_t FileId = 0;
    int64_t Size = 0;
};
TReFSEntryFixed DecodeReFSEntryFixed(const TReFSRowView& row, bool v1);
// A file or sub-folder row's name: the key after its 4-byte type.
std::string ReFSEntryName(const TReFSRowView& row);
// A sub-folder row's object: Int64 at value + 0 (version 1) or + 8.
int64_t ReFSFolderLinkObject(const TReFSRowView& row, bool v1);

// The name link row inside a folder row's embedded node: its type at key + 8;
// from v = value + (UInt16 at value + 8): the parent object at v + 0 (version
// 1) or + 8, the name's length in characters at v + 0x48, the name at v + 0x52.
struct TReFSNameLink {
    int64_t Parent = 0;
    std::string Name;
};
// False when the row is not a name link.
bool DecodeReFSNameLink(const TReFSRowView& row, bool v1, TReFSNameLink& out);

// Attribute rows of a file's embedded table: type at key + 8, stream name at
// key + 12. Resident: its size at value + 4, its bytes at value + 12. By
// extent: the value's root holds the allocated size (+0x0C) and the size
// (+0x14) in its fixed part, then the extent node's header.
constexpr uint16_t REFS_ATTR_DATA = 0x80;
struct TReFSAttributeRow {
    uint16_t Type = 0;
    std::string Name;
};
TReFSAttributeRow DecodeReFSAttributeRow(const TReFSRowView& row);
// The resident bytes; False when they do not lie inside the row.
bool DecodeReFSResident(const TReFSRowView& row, int64_t& size, std::span<const uint8_t>& bytes);
struct TReFSStreamRoot {
    int64_t AllocatedSize = 0;
    int64_t Size = 0;
    int64_t NodeAt = 0;  // the extent node's header, from the row's start
};
TReFSStreamRoot DecodeReFSStreamRoot(const TReFSRowView& row);

// Extent rows: version 1 rows carry their size (+0x10 file cluster, +0x18
// count, +0x20 block); version 2+ rows are 24 bytes (+0 block, +0x0C file
// cluster, +0x14 count).
constexpr int64_t REFS_EXTENT_ROW_V3 = 24;
struct TReFSExtentRow {
    int64_t FileOffset = 0;
    int64_t Block = 0;
    int64_t Count = 0;
};
TReFSExtentRow DecodeReFSExtentRow(const TReFSRowView& row, bool v1);

// A row of the version 1 medium allocator: its free count in 64 MiB units at value + 0x1C.
int64_t ReFSAllocatorFree(const TReFSRowView& row);
