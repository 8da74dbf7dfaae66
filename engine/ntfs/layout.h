// NTFS on-disk structures, one decoder each.
//
// A decoder takes a buffer and the structure's offset in it, checks that the
// structure's fixed part lies inside the buffer, and fills a struct of named
// fields with explicit little-endian loads; it returns False, and the struct
// is not to be used, when the structure does not fit. Values are as on disk:
// whether they are sound is for the caller to judge.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

// --- Boot sector -------------------------------------------------------------

constexpr int64_t NTFS_BOOT_SECTOR_SIZE = 512;

struct TNTFSBootSector {
    uint8_t OemName[8] = {};            // 0x03: "NTFS    "
    uint16_t BytesPerSector = 0;        // 0x0B
    uint8_t SectorsPerCluster = 0;      // 0x0D: a count up to 128, above that 2^(256 - value)
    uint16_t ReservedSectors = 0;       // 0x0E: FAT fields, all zero on NTFS ...
    uint8_t FatCount = 0;               // 0x10
    uint16_t RootEntries = 0;           // 0x11
    uint16_t SmallSectorCount = 0;      // 0x13 ... up to here
    int64_t TotalSectors = 0;           // 0x28
    int64_t MFTCluster = 0;             // 0x30
    int64_t MFTMirrCluster = 0;         // 0x38
    uint8_t RecordSize = 0;             // 0x40: clusters, or 2^(256 - value) bytes when above 0x80
    uint8_t IndexRecordSize = 0;        // 0x44: the same coding
    uint16_t Signature = 0;             // 0x1FE: 0xAA55

    bool OemNameIsNTFS() const;
};
bool DecodeBootSector(std::span<const uint8_t> buf, int64_t offset, TNTFSBootSector& out);
// True when the boot sector at buf[offset] ends in its 0xAA55 mark; the one
// field a scan tests of every sector before decoding any.
bool HasBootEndMark(std::span<const uint8_t> buf, int64_t offset);

// --- MFT record header ---------------------------------------------------------

constexpr uint32_t NTFS_MAGIC_FILE = 0x454C4946;  // "FILE"
constexpr uint32_t NTFS_MAGIC_BAAD = 0x44414142;  // "BAAD": a record the file system found torn
constexpr uint32_t NTFS_MAGIC_INDX = 0x58444E49;  // "INDX"
constexpr int64_t NTFS_RECORD_HEADER_SIZE = 42;
// The update sequence protects the last two bytes of every 512-byte stride.
constexpr int64_t NTFS_FIXUP_STRIDE = 512;

constexpr uint16_t NTFS_RECORD_IN_USE = 0x0001;
constexpr uint16_t NTFS_RECORD_IS_FOLDER = 0x0002;

struct TNTFSRecordHeader {
    uint32_t Magic = 0;                 // 0x00
    uint16_t UpdateSequenceOffset = 0;  // 0x04
    uint16_t UpdateSequenceCount = 0;   // 0x06: strides + 1 (the check value)
    uint16_t SequenceNumber = 0;        // 0x10
    uint16_t LinkCount = 0;             // 0x12
    uint16_t FirstAttributeOffset = 0;  // 0x14
    uint16_t Flags = 0;                 // 0x16
    uint32_t UsedSize = 0;              // 0x18
    uint32_t AllocatedSize = 0;         // 0x1C
    int64_t BaseRecord = 0;             // 0x20: 48-bit number of the base record
    uint16_t BaseSequence = 0;          // 0x26
    // 0x2C: the record's own number, in headers whose update sequence starts
    // at 0x30 or later (NTFS 3.1); -1 when the header has none.
    int64_t RecordNumber = -1;

    bool HasRecordMagic() const { return Magic == NTFS_MAGIC_FILE || Magic == NTFS_MAGIC_BAAD; }
    bool InUse() const { return (Flags & NTFS_RECORD_IN_USE) != 0; }
    bool IsFolder() const { return (Flags & NTFS_RECORD_IS_FOLDER) != 0; }
    // An extension record holds attributes of the base record it names.
    bool IsExtension() const { return BaseRecord != 0 || BaseSequence != 0; }
};
bool DecodeRecordHeader(std::span<const uint8_t> buf, int64_t offset, TNTFSRecordHeader& out);

// --- Attribute header --------------------------------------------------------------

constexpr int64_t NTFS_ATTRIBUTE_COMMON_SIZE = 16;
constexpr int64_t NTFS_RESIDENT_HEADER_SIZE = 24;
constexpr int64_t NTFS_NON_RESIDENT_HEADER_SIZE = 64;

constexpr uint16_t NTFS_ATTRIBUTE_COMPRESSED = 0x0001;
constexpr uint16_t NTFS_ATTRIBUTE_ENCRYPTED = 0x4000;

// The common part and the part of the attribute's form (resident or not);
// the other form's fields stay zero.
struct TNTFSAttributeHeader {
    uint32_t Type = 0;             // 0x00
    uint32_t Length = 0;           // 0x04: the whole attribute, header included
    bool NonResident = false;      // 0x08
    uint8_t NameLength = 0;        // 0x09: UTF-16 units
    uint16_t NameOffset = 0;       // 0x0A
    uint16_t Flags = 0;            // 0x0C
    uint16_t Instance = 0;         // 0x0E
    // Resident form.
    uint32_t ValueLength = 0;      // 0x10
    uint16_t ValueOffset = 0;      // 0x14
    // Non-resident form.
    int64_t FirstVcn = 0;          // 0x10
    int64_t LastVcn = -1;          // 0x18
    uint16_t RunListOffset = 0;    // 0x20
    uint16_t CompressionUnit = 0;  // 0x22: log2 of the clusters of a compression unit
    int64_t AllocatedSize = 0;     // 0x28
    int64_t DataSize = 0;          // 0x30
    int64_t InitializedSize = 0;   // 0x38

    int64_t FormSize() const { return NonResident ? NTFS_NON_RESIDENT_HEADER_SIZE : NTFS_RESIDENT_HEADER_SIZE; }
};
// False when the common part, or the part of the attribute's form, does not fit.
bool DecodeAttributeHeader(std::span<const uint8_t> buf, int64_t offset, TNTFSAttributeHeader& out);

// --- Attribute list entry ---------------------------------------------------------

constexpr int64_t NTFS_ATTRIBUTE_LIST_ENTRY_SIZE = 26;

struct TNTFSAttributeListEntry {
    uint32_t Type = 0;        // 0x00
    uint16_t Length = 0;      // 0x04
    uint8_t NameLength = 0;   // 0x06
    uint8_t NameOffset = 0;   // 0x07
    int64_t FirstVcn = 0;     // 0x08
    int64_t Record = 0;       // 0x10: 48-bit number of the record holding the attribute
    uint16_t Sequence = 0;    // 0x16
    uint16_t Instance = 0;    // 0x18
};
bool DecodeAttributeListEntry(std::span<const uint8_t> buf, int64_t offset, TNTFSAttributeListEntry& out);

// --- $FILE_NAME ---------------------------------------------------------------------

constexpr int64_t NTFS_FILE_NAME_SIZE = 66;  // without the name

// The times at 0x08 .. 0x27 are those of the last name change, of no use
// to a listing; they are left out.
struct TNTFSFileName {
    int64_t Parent = 0;            // 0x00: 48-bit record number of the folder
    uint16_t ParentSequence = 0;   // 0x06
    int64_t AllocatedSize = 0;     // 0x28
    int64_t DataSize = 0;          // 0x30
    uint32_t Flags = 0;            // 0x38
    uint32_t Reparse = 0;          // 0x3C
    uint8_t NameLength = 0;        // 0x40: UTF-16 units
    uint8_t Namespace = 0;         // 0x41: 0 POSIX, 1 Win32, 2 DOS, 3 Win32 and DOS
    std::span<const uint8_t> Name; // 0x42: UTF-16LE, cut to the buffer

    bool NameComplete() const { return Name.size() == size_t(NameLength) * 2; }
};
bool DecodeFileName(std::span<const uint8_t> buf, int64_t offset, TNTFSFileName& out);

// --- $STANDARD_INFORMATION --------------------------------------------------------

constexpr int64_t NTFS_STANDARD_INFORMATION_SIZE = 48;

struct TNTFSStandardInformation {
    int64_t Created = 0;        // 0x00
    int64_t Modified = 0;       // 0x08 (the record's own change time at 0x10 is left out)
    int64_t Accessed = 0;       // 0x18
    uint32_t Attributes = 0;    // 0x20: read-only 0x1, hidden 0x2, system 0x4, archive 0x20 ...
};
bool DecodeStandardInformation(std::span<const uint8_t> buf, int64_t offset, TNTFSStandardInformation& out);

// --- $INDEX_ROOT and index entries ------------------------------------------------

constexpr int64_t NTFS_INDEX_ROOT_SIZE = 32;
// The node header of an index root starts here; its offsets count from it.
constexpr int64_t NTFS_INDEX_NODE_HEADER_OFFSET = 16;
constexpr int64_t NTFS_INDEX_ENTRY_HEADER_SIZE = 16;

struct TNTFSIndexRoot {
    uint32_t IndexedType = 0;        // 0x00: 0x30 for a folder's names
    uint32_t CollationRule = 0;      // 0x04
    uint32_t IndexRecordSize = 0;    // 0x08
    uint8_t ClustersPerIndexRecord = 0;  // 0x0C
    uint32_t EntriesOffset = 0;      // 0x10: from the node header
    uint32_t EntriesSize = 0;        // 0x14
    uint32_t EntriesAllocated = 0;   // 0x18
    uint8_t NodeFlags = 0;           // 0x1C: 1 when there are index records below
};
bool DecodeIndexRoot(std::span<const uint8_t> buf, int64_t offset, TNTFSIndexRoot& out);

struct TNTFSIndexEntry {
    int64_t FileReference = 0;  // 0x00: 48-bit record number
    uint16_t FileSequence = 0;  // 0x06
    uint16_t Length = 0;        // 0x08
    uint16_t KeyLength = 0;     // 0x0A: the key ($FILE_NAME) follows the header
    uint32_t Flags = 0;         // 0x0C: 1 has a sub-node, 2 the last entry
};
bool DecodeIndexEntry(std::span<const uint8_t> buf, int64_t offset, TNTFSIndexEntry& out);

// --- Index blocks ----------------------------------------------------------------

constexpr int64_t NTFS_INDEX_BLOCK_HEADER_SIZE = 0x28;

// What the head of an index block (INDX) tells about where it belongs: its
// VCN in the folder's $INDEX_ALLOCATION and the folder its first entry's
// name lies in. Read as stored: the first entry lies before the first
// stride's end, which the fixups do not change.
struct TNTFSIndexBlockHead {
    int64_t Vcn = 0;             // 0x10
    uint32_t EntriesOffset = 0;  // 0x18: from 0x18
    uint32_t EntriesSize = 0;    // 0x1C
    int64_t FirstFile = -1;      // the record the first entry names
    int64_t Folder = -1;         // the parent in the first entry's $FILE_NAME
};
enum class TIndexBlockStatus : uint8_t {
    Ok,
    NotAnIndexBlock,  // no INDX signature, or a header whose offsets do not fit
    NoEntry,          // an index block whose first entry is the end mark or does not fit the first stride
};
TIndexBlockStatus DecodeIndexBlockHead(std::span<const uint8_t> buf, int64_t offset, TNTFSIndexBlockHead& out);

// --- Update sequence and run lists ----------------------------------------------------

// What reading one MFT record gave.
enum class TRecordStatus : uint8_t {
    Ok,          // signature, update sequence and header are sound
    NotARecord,  // no FILE signature: not an MFT record (a quiet no)
    Torn,        // a stride did not carry the check value (or the record is marked BAAD):
                 // the record was written in part; it is decoded as read
    BadHeader,   // the signature is there, the header's values are not sound
    Unreadable,  // its sectors could not be read
    ListDamaged, // sound, but its attribute list, or an extension record the list
                 // names, could not be read whole: names and streams kept there may be missing
};
// Decodable records carry the signature, damaged or not.
constexpr bool IsUsableRecord(TRecordStatus status)
{
    return status == TRecordStatus::Ok || status == TRecordStatus::Torn || status == TRecordStatus::BadHeader ||
           status == TRecordStatus::ListDamaged;
}
constexpr bool IsDamagedRecord(TRecordStatus status)
{
    return status == TRecordStatus::Torn || status == TRecordStatus::BadHeader || status == TRecordStatus::Unreadable ||
           status == TRecordStatus::ListDamaged;
}
const char* RecordStatusName(TRecordStatus status);

// Puts back the stride-end bytes saved in the update sequence array of the
// record that runs from buf[offset] to the buffer's end. Ok when every stride
// carried the check value, Torn when one did not (it stays as read),
// BadHeader when the array does not fit the record or does not cover it.
TRecordStatus ApplyFixups(std::span<uint8_t> buf, int64_t offset);
// True when buf[offset] starts a record header with a FILE or BAAD signature.
bool HasRecordSignature(std::span<const uint8_t> buf, int64_t offset);
// Applies the fixups of the record that fills `record` and checks its
// header; header receives it when the signature is there.
TRecordStatus CheckMFTRecord(std::span<uint8_t> record, TNTFSRecordHeader& header);

// One run of a non-resident attribute. Lcn is -1 for a sparse run.
struct TNTFSRun {
    int64_t Vcn = 0;
    int64_t Lcn = -1;
    int64_t Length = 0;
};
using TNTFSRuns = std::vector<TNTFSRun>;

// Decodes the run list of a non-resident attribute. Runs stop at the end of
// the attribute, at a zero header byte, once the VCN range is covered, or at a
// run whose length, offset or cluster is out of range (maxCluster: the highest
// cluster number, on the volume or in the stream, that may be named; < 0 for
// no limit). complete, when given, tells whether the runs cover the VCN range.
TNTFSRuns DecodeRunList(std::span<const uint8_t> attribute, int64_t maxCluster, bool* complete = nullptr);
// The same, appended to `runs` (whose room is reused by callers that decode many).
void AppendRunList(std::span<const uint8_t> attribute, int64_t maxCluster, TNTFSRuns& runs, bool* complete = nullptr);
