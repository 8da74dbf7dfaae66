// NTFS on-disk structures: named fields out of byte offsets.
#include "engine/ntfs/layout.h"

#include <algorithm>

#include "foundation/uByteReader.h"

namespace {

// The one little-endian load of the NTFS reader; 0 outside the buffer, but
// every decoder checks its bounds first. Inline: the walk over the MFT makes
// a dozen loads per record.
inline int64_t Le(std::span<const uint8_t> buf, int64_t at, int count)
{
    return static_cast<int64_t>(LoadLe(buf, at, count));
}

// Sign-extended from the top bit of its last byte (run lists store 1..8 bytes).
int64_t LeSigned(std::span<const uint8_t> buf, int64_t at, int count)
{
    // Three stored bytes give a value below 2^24 here; the sign is still an ordinary bit until the
    // next line widens it.
    uint64_t value = static_cast<uint64_t>(Le(buf, at, count));
    // One byte 0xF0 loads as 240; bit 7 is set, so ORing in ~0 << 8 gives -16. Eight bytes already
    // fill the result, and shifting by 64 would be undefined, hence count < 8.
    if (count > 0 && count < 8 && ((value >> (8 * count - 1)) & 1) != 0) value |= ~uint64_t(0) << (8 * count);
    return static_cast<int64_t>(value);
}

// The fields of hot structures all lie inside aligned 8-byte words: one load
// per word, the fields cut out of it.
// Written out byte by byte so that the compiler makes it a single load.
uint64_t Word(std::span<const uint8_t> buf, int64_t at)
{
    if (!InBounds(buf.size(), at, 8)) return 0;
    const uint8_t* p = buf.data() + at;
    return uint64_t(p[0]) | uint64_t(p[1]) << 8 | uint64_t(p[2]) << 16 | uint64_t(p[3]) << 24 |
           uint64_t(p[4]) << 32 | uint64_t(p[5]) << 40 | uint64_t(p[6]) << 48 | uint64_t(p[7]) << 56;
}

template <typename T>
T Part(uint64_t word, int byte)
{
    // byte is the field's place inside its word, not in the structure: a field at 0x14 is byte 4
    // of the word loaded from 0x10. The cast to T drops the neighbours above it.
    return static_cast<T>(word >> (8 * byte));
}

constexpr int64_t kBootEndMarkAt = 0x1FE;

// A file reference packs the record number into the low 48 bits and the sequence number into the
// top 16, which callers take with Part<uint16_t>(word, 6).
int64_t Part48(uint64_t word) { return static_cast<int64_t>(word & 0xFFFFFFFFFFFFull); }

bool Fits(std::span<const uint8_t> buf, int64_t offset, int64_t size)
{
    // Subtracting from the buffer size instead of adding to offset keeps a huge offset from
    // overflowing. A 42-byte header in a 512-byte buffer fits up to offset 470.
    return offset >= 0 && size <= static_cast<int64_t>(buf.size()) && offset <= static_cast<int64_t>(buf.size()) - size;
}

}  // namespace

bool TNTFSBootSector::OemNameIsNTFS() const
{
    // The name is padded with spaces to eight bytes and all eight are compared, so NTFS followed
    // by zeros does not match.
    static constexpr uint8_t kName[8] = {'N', 'T', 'F', 'S', ' ', ' ', ' ', ' '};
    return std::equal(std::begin(kName), std::end(kName), OemName);
}

bool DecodeBootSector(std::span<const uint8_t> buf, int64_t offset, TNTFSBootSector& out)
{
    if (!Fits(buf, offset, NTFS_BOOT_SECTOR_SIZE)) return false;
    const auto s = buf.subspan(offset, NTFS_BOOT_SECTOR_SIZE);
    out = TNTFSBootSector();
    std::copy_n(s.begin() + 3, 8, out.OemName);
    out.BytesPerSector = LoadLeAs<uint16_t>(s, 0x0B);
    out.SectorsPerCluster = s[0x0D];
    out.ReservedSectors = LoadLeAs<uint16_t>(s, 0x0E);
    out.FatCount = s[0x10];
    out.RootEntries = LoadLeAs<uint16_t>(s, 0x11);
    out.SmallSectorCount = LoadLeAs<uint16_t>(s, 0x13);
    out.TotalSectors = Le(s, 0x28, 8);
    out.MFTCluster = Le(s, 0x30, 8);
    out.MFTMirrCluster = Le(s, 0x38, 8);
    // Both record sizes stay in their coded form. A byte of 0xF6 (246) stands for 2^(256 - 246) =
    // 1024 bytes and must not be taken as a cluster count.
    out.RecordSize = s[0x40];
    out.IndexRecordSize = s[0x44];
    out.Signature = LoadLeAs<uint16_t>(s, kBootEndMarkAt);
    return true;
}

bool DecodeRecordHeader(std::span<const uint8_t> buf, int64_t offset, TNTFSRecordHeader& out)
{
    if (!Fits(buf, offset, NTFS_RECORD_HEADER_SIZE)) return false;
    const auto r = buf.subspan(offset, NTFS_RECORD_HEADER_SIZE);
    // The 42 bytes checked above cover whole words only up to 0x27, so the record number at 0x2C
    // needs a bounds check of its own.
    const uint64_t w0 = Word(r, 0x00), w2 = Word(r, 0x10), w3 = Word(r, 0x18), w4 = Word(r, 0x20);
    out.Magic = Part<uint32_t>(w0, 0);
    out.UpdateSequenceOffset = Part<uint16_t>(w0, 4);
    out.UpdateSequenceCount = Part<uint16_t>(w0, 6);
    out.SequenceNumber = Part<uint16_t>(w2, 0);
    out.LinkCount = Part<uint16_t>(w2, 2);
    out.FirstAttributeOffset = Part<uint16_t>(w2, 4);
    out.Flags = Part<uint16_t>(w2, 6);
    out.UsedSize = Part<uint32_t>(w3, 0);
    out.AllocatedSize = Part<uint32_t>(w3, 4);
    out.BaseRecord = Part48(w4);
    out.BaseSequence = Part<uint16_t>(w4, 6);
    out.RecordNumber = -1;
    // With an update sequence at 0x2A, the bytes at 0x2C are entries of that array and not a
    // record number, so the field stays -1. It also stays -1 when the buffer ends before 0x30.
    if (out.UpdateSequenceOffset >= 0x30 && Fits(buf, offset, 0x30))
        out.RecordNumber = Part<uint32_t>(Word(buf.subspan(offset, 0x30), 0x28), 4);
    return true;
}

TIndexBlockStatus DecodeIndexBlockHead(std::span<const uint8_t> buf, int64_t offset, TNTFSIndexBlockHead& out)
{
    // Cleared first so that every failing return leaves FirstFile and Folder at -1, even when out
    // is reused. NoEntry still leaves the VCN and the entry offsets filled in.
    out = TNTFSIndexBlockHead();
    if (!Fits(buf, offset, NTFS_INDEX_BLOCK_HEADER_SIZE)) return TIndexBlockStatus::NotAnIndexBlock;
    const auto h = buf.subspan(offset, NTFS_INDEX_BLOCK_HEADER_SIZE);
    if (Part<uint32_t>(Word(h, 0), 0) != NTFS_MAGIC_INDX) return TIndexBlockStatus::NotAnIndexBlock;
    out.Vcn = static_cast<int64_t>(Word(h, 0x10));
    out.EntriesOffset = Part<uint32_t>(Word(h, 0x18), 0);
    out.EntriesSize = Part<uint32_t>(Word(h, 0x18), 4);
    // EntriesOffset counts from the node header at 0x18, which is itself 0x10 bytes long; a
    // smaller offset would put the first entry inside that header.
    if (out.Vcn < 0 || out.EntriesOffset < 0x10 || out.EntriesOffset > 0x1000) return TIndexBlockStatus::NotAnIndexBlock;
    // The first entry and the parent field of its key, before the first stride's end.
    const int64_t entry = offset + 0x18 + out.EntriesOffset;
    // With EntriesOffset 0x28 the entry starts at 0x40 of the block and its key, which opens with
    // the parent reference, at 0x50.
    const int64_t parentField = entry + NTFS_INDEX_ENTRY_HEADER_SIZE;
    TNTFSIndexEntry e;
    // The parent reference must end by byte 510, because the two bytes after that hold the check
    // value until fixups are applied. That allows an EntriesOffset of up to 0x1CE.
    if (parentField + 8 > offset + NTFS_FIXUP_STRIDE - 2 || !DecodeIndexEntry(buf, entry, e) || !Fits(buf, parentField, 8))
        return TIndexBlockStatus::NoEntry;
    // The end entry names no file, and a key shorter than a $FILE_NAME without its name cannot be
    // one, so its first bytes would not be a parent reference.
    if ((e.Flags & 2) != 0 || e.KeyLength < NTFS_FILE_NAME_SIZE) return TIndexBlockStatus::NoEntry;
    out.FirstFile = e.FileReference;
    out.Folder = Part48(Word(buf.subspan(parentField, 8), 0));
    return TIndexBlockStatus::Ok;
}

bool DecodeAttributeHeader(std::span<const uint8_t> buf, int64_t offset, TNTFSAttributeHeader& out)
{
    if (!Fits(buf, offset, NTFS_ATTRIBUTE_COMMON_SIZE)) return false;
    // The view runs to the buffer's end because the header's size is known only once the resident
    // flag has been decoded.
    const auto a = buf.subspan(offset);
    const uint64_t w0 = Word(a, 0x00), w1 = Word(a, 0x08);
    out.Type = Part<uint32_t>(w0, 0);
    out.Length = Part<uint32_t>(w0, 4);
    out.NonResident = Part<uint8_t>(w1, 0) != 0;
    out.NameLength = Part<uint8_t>(w1, 1);
    out.NameOffset = Part<uint16_t>(w1, 2);
    out.Flags = Part<uint16_t>(w1, 4);
    out.Instance = Part<uint16_t>(w1, 6);
    // With 40 bytes left, a resident header (24) passes and a non-resident one (64) does not. By
    // now the common fields of out are already overwritten, even when this returns false.
    if (!Fits(a, 0, out.FormSize())) return false;
    if (out.NonResident) {
        const uint64_t w4 = Word(a, 0x20);
        // The other form's fields are cleared by hand because out is not reset on entry; a struct
        // reused over many attributes would otherwise keep values of the previous one.
        out.ValueLength = 0;
        out.ValueOffset = 0;
        out.FirstVcn = static_cast<int64_t>(Word(a, 0x10));
        out.LastVcn = static_cast<int64_t>(Word(a, 0x18));
        out.RunListOffset = Part<uint16_t>(w4, 0);
        out.CompressionUnit = Part<uint16_t>(w4, 2);
        out.AllocatedSize = static_cast<int64_t>(Word(a, 0x28));
        out.DataSize = static_cast<int64_t>(Word(a, 0x30));
        out.InitializedSize = static_cast<int64_t>(Word(a, 0x38));
    } else {
        const uint64_t w2 = Word(a, 0x10);
        out.ValueLength = Part<uint32_t>(w2, 0);
        out.ValueOffset = Part<uint16_t>(w2, 4);
        out.FirstVcn = 0;
        // FirstVcn 0 with LastVcn -1 is an empty range: -1 - 0 + 1 = 0 clusters.
        out.LastVcn = -1;
        out.RunListOffset = 0;
        out.CompressionUnit = 0;
        out.AllocatedSize = 0;
        out.DataSize = 0;
        out.InitializedSize = 0;
    }
    return true;
}

bool DecodeAttributeListEntry(std::span<const uint8_t> buf, int64_t offset, TNTFSAttributeListEntry& out)
{
    if (!Fits(buf, offset, NTFS_ATTRIBUTE_LIST_ENTRY_SIZE)) return false;
    const auto e = buf.subspan(offset, NTFS_ATTRIBUTE_LIST_ENTRY_SIZE);
    const uint64_t w0 = Word(e, 0x00), w2 = Word(e, 0x10);
    out.Type = Part<uint32_t>(w0, 0);
    out.Length = Part<uint16_t>(w0, 4);
    out.NameLength = Part<uint8_t>(w0, 6);
    out.NameOffset = Part<uint8_t>(w0, 7);
    out.FirstVcn = static_cast<int64_t>(Word(e, 0x08));
    out.Record = Part48(w2);
    out.Sequence = Part<uint16_t>(w2, 6);
    // The entry is 26 bytes long, so this field lies past the last whole word, and Word would
    // return 0 for it.
    out.Instance = LoadLeAs<uint16_t>(e, 0x18);
    return true;
}

bool DecodeFileName(std::span<const uint8_t> buf, int64_t offset, TNTFSFileName& out)
{
    if (!Fits(buf, offset, NTFS_FILE_NAME_SIZE)) return false;
    const auto f = buf.subspan(offset);
    const uint64_t w0 = Word(f, 0x00), w7 = Word(f, 0x38);
    // Length and namespace are adjacent bytes taken in one load: 0x0305 is five units in namespace
    // 3.
    const uint16_t naming = LoadLeAs<uint16_t>(f, 0x40);
    out.Parent = Part48(w0);
    out.ParentSequence = Part<uint16_t>(w0, 6);
    out.AllocatedSize = static_cast<int64_t>(Word(f, 0x28));
    out.DataSize = static_cast<int64_t>(Word(f, 0x30));
    out.Flags = Part<uint32_t>(w7, 0);
    out.Reparse = Part<uint32_t>(w7, 4);
    out.NameLength = Part<uint8_t>(naming, 0);
    out.Namespace = Part<uint8_t>(naming, 1);
    // Counted in whole UTF-16 units, so an odd last byte is dropped. With NameLength 10 and 15
    // bytes left, 7 units are available, Name gets 14 bytes and NameComplete is false.
    const int64_t available = (static_cast<int64_t>(f.size()) - NTFS_FILE_NAME_SIZE) / 2;
    // Name is a view into buf, not a copy: it is valid only while the buffer lives, and it changes
    // when the buffer is rewritten.
    out.Name = f.subspan(NTFS_FILE_NAME_SIZE, std::min<int64_t>(out.NameLength, available) * 2);
    return true;
}

bool DecodeStandardInformation(std::span<const uint8_t> buf, int64_t offset, TNTFSStandardInformation& out)
{
    if (!Fits(buf, offset, NTFS_STANDARD_INFORMATION_SIZE)) return false;
    const auto s = buf.subspan(offset, NTFS_STANDARD_INFORMATION_SIZE);
    // Times are handed on as the raw 64-bit counts, with no change of unit or epoch.
    out.Created = static_cast<int64_t>(Word(s, 0x00));
    out.Modified = static_cast<int64_t>(Word(s, 0x08));
    out.Accessed = static_cast<int64_t>(Word(s, 0x18));
    out.Attributes = Part<uint32_t>(Word(s, 0x20), 0);
    return true;
}

bool DecodeIndexRoot(std::span<const uint8_t> buf, int64_t offset, TNTFSIndexRoot& out)
{
    if (!Fits(buf, offset, NTFS_INDEX_ROOT_SIZE)) return false;
    const auto r = buf.subspan(offset, NTFS_INDEX_ROOT_SIZE);
    const uint64_t w0 = Word(r, 0x00), w1 = Word(r, 0x08), w2 = Word(r, 0x10), w3 = Word(r, 0x18);
    out.IndexedType = Part<uint32_t>(w0, 0);
    out.CollationRule = Part<uint32_t>(w0, 4);
    out.IndexRecordSize = Part<uint32_t>(w1, 0);
    out.ClustersPerIndexRecord = Part<uint8_t>(w1, 4);
    // Counted from the node header at 0x10, not from the root's start: a value of 0x10 puts the
    // first entry at 0x20, right behind the 32-byte root.
    out.EntriesOffset = Part<uint32_t>(w2, 0);
    out.EntriesSize = Part<uint32_t>(w2, 4);
    out.EntriesAllocated = Part<uint32_t>(w3, 0);
    out.NodeFlags = Part<uint8_t>(w3, 4);
    return true;
}

bool DecodeIndexEntry(std::span<const uint8_t> buf, int64_t offset, TNTFSIndexEntry& out)
{
    if (!Fits(buf, offset, NTFS_INDEX_ENTRY_HEADER_SIZE)) return false;
    const auto e = buf.subspan(offset, NTFS_INDEX_ENTRY_HEADER_SIZE);
    const uint64_t w0 = Word(e, 0x00), w1 = Word(e, 0x08);
    out.FileReference = Part48(w0);
    out.FileSequence = Part<uint16_t>(w0, 6);
    // Only the 16-byte header has been checked against the buffer. A walk that steps by Length has
    // to test it first, since zero would never advance and a large value leaves the node.
    out.Length = Part<uint16_t>(w1, 0);
    out.KeyLength = Part<uint16_t>(w1, 2);
    out.Flags = Part<uint32_t>(w1, 4);
    return true;
}

const char* RecordStatusName(TRecordStatus status)
{
    switch (status) {
    case TRecordStatus::Ok: return "ok";
    case TRecordStatus::NotARecord: return "not a record";
    case TRecordStatus::Torn: return "torn";
    case TRecordStatus::BadHeader: return "bad header";
    case TRecordStatus::Unreadable: return "unreadable";
    case TRecordStatus::ListDamaged: return "attribute list damaged";
    }
    // Reached only by a value outside the enum. Without a default case the compiler can warn when
    // a new status has no name.
    return "?";
}

namespace {

// Works in place on the record from offset to the buffer's end; header must have been decoded from
// that same place. Run it once per read: after a success the stride ends hold real data, so a
// second pass would normally report them as torn.
TRecordStatus ApplyFixupsOf(const TNTFSRecordHeader& header, std::span<uint8_t> buf, int64_t offset)
{
    const int64_t size = static_cast<int64_t>(buf.size()) - offset;
    // A 1024-byte record has two strides and therefore needs a count of 3: the check value and two
    // saved pairs. Extra bytes behind the record in buf would raise the number of strides.
    const int64_t strides = size / NTFS_FIXUP_STRIDE;
    const int64_t count = header.UpdateSequenceCount;
    const int64_t usa = offset + header.UpdateSequenceOffset;
    // A record shorter than one stride has no protected bytes, so a count of 0 or 1 is right for
    // it.
    if (strides == 0) return count <= 1 ? TRecordStatus::Ok : TRecordStatus::BadHeader;
    // The check value must lie inside the record, since it is read below without a further test.
    if (count < 2 || usa + 2 > offset + size) return TRecordStatus::BadHeader;
    // A count that does not match the record leaves strides unprotected, or
    // names more than there are: the strides that fit are still restored.
    const bool sound = count - 1 == strides && usa + 2 * count <= offset + size;
    bool torn = false;
    // Copied out before the loop writes anything, because a badly placed array can itself lie
    // across a stride's end.
    const uint8_t check0 = buf[usa];
    const uint8_t check1 = buf[usa + 1];
    // For a 1024-byte record with the array at 0x30, i = 1 restores bytes 510 and 511 from 0x32,
    // and i = 2 restores 1022 and 1023 from 0x34.
    for (int64_t i = 1; i < count; ++i) {
        const int64_t end = offset + i * NTFS_FIXUP_STRIDE;
        const int64_t entry = usa + 2 * i;
        if (end > offset + size || entry + 2 > offset + size) break;
        if (buf[end - 2] == check0 && buf[end - 1] == check1) {
            buf[end - 2] = buf[entry];
            buf[end - 1] = buf[entry + 1];
        } else {
            torn = true;  // a torn stride stays as read
        }
    }
    // A wrong count outranks a torn stride, as the count decides whether all strides were tested
    // at all.
    if (!sound) return TRecordStatus::BadHeader;
    return torn ? TRecordStatus::Torn : TRecordStatus::Ok;
}

}  // namespace

TRecordStatus ApplyFixups(std::span<uint8_t> buf, int64_t offset)
{
    TNTFSRecordHeader header;
    // The signature is not tested here, so any block that keeps its update sequence fields at 0x04
    // and 0x06 can be passed. A buffer too short for a record header gives BadHeader.
    if (!DecodeRecordHeader(buf, offset, header)) return TRecordStatus::BadHeader;
    return ApplyFixupsOf(header, buf, offset);
}

bool HasBootEndMark(std::span<const uint8_t> buf, int64_t offset)
{
    // The bounds test comes first and guards the load. On disk the mark is the bytes 55 AA, which
    // load as 0xAA55.
    return Fits(buf, offset, NTFS_BOOT_SECTOR_SIZE) && LoadLeAs<uint16_t>(buf, offset + kBootEndMarkAt) == 0xAA55;
}

bool HasRecordSignature(std::span<const uint8_t> buf, int64_t offset)
{
    // Asks for the whole header though only four bytes are read, so a true result means
    // DecodeRecordHeader succeeds at the same offset.
    if (!Fits(buf, offset, NTFS_RECORD_HEADER_SIZE)) return false;
    const uint32_t magic = static_cast<uint32_t>(Le(buf, offset, 4));
    return magic == NTFS_MAGIC_FILE || magic == NTFS_MAGIC_BAAD;
}

TRecordStatus CheckMFTRecord(std::span<uint8_t> record, TNTFSRecordHeader& header)
{
    if (!DecodeRecordHeader(record, 0, header)) {
        // Keeps a caller that reuses header from seeing the fields of an earlier record.
        header = TNTFSRecordHeader();
        return TRecordStatus::NotARecord;
    }
    if (!header.HasRecordMagic()) return TRecordStatus::NotARecord;
    // The header can be decoded before this step because it ends well ahead of byte 510;
    // attributes may cross a stride's end and can be read correctly only after it.
    const TRecordStatus fixups = ApplyFixupsOf(header, record, 0);
    if (fixups != TRecordStatus::Ok) return fixups;
    // A BAAD record counts as torn even when every stride matched. With an unsound update sequence
    // it has already returned BadHeader.
    if (header.Magic == NTFS_MAGIC_BAAD) return TRecordStatus::Torn;
    const int64_t size = static_cast<int64_t>(record.size());
    const int64_t usaEnd = int64_t(header.UpdateSequenceOffset) + 2 * int64_t(header.UpdateSequenceCount);
    // Attributes may not overlap the update sequence: an array at 0x30 with count 3 ends at 0x36,
    // so a first attribute at 0x38 passes. The 4 bytes are room for at least an attribute type.
    if (header.FirstAttributeOffset < usaEnd || header.FirstAttributeOffset + 4 > size || header.UsedSize > size)
        return TRecordStatus::BadHeader;
    return TRecordStatus::Ok;
}

TNTFSRuns DecodeRunList(std::span<const uint8_t> attribute, int64_t maxCluster, bool* complete)
{
    TNTFSRuns runs;
    AppendRunList(attribute, maxCluster, runs, complete);
    return runs;
}

void AppendRunList(std::span<const uint8_t> attribute, int64_t maxCluster, TNTFSRuns& runs, bool* complete)
{
    // Set up front so that each early return reports an incomplete list. Runs already in the
    // vector are left alone.
    if (complete) *complete = false;
    TNTFSAttributeHeader header;
    if (!DecodeAttributeHeader(attribute, 0, header) || !header.NonResident) return;
    // The stream's end VCN (LastVcn + 1) must be countable.
    if (header.FirstVcn < 0 || header.LastVcn < header.FirstVcn - 1 || header.LastVcn == INT64_MAX) return;
    // LastVcn may be FirstVcn - 1, as for an empty stream with 0 and -1. Then wanted is 0, the
    // loop does not run and the list counts as complete.
    const int64_t wanted = header.LastVcn - header.FirstVcn + 1;
    int64_t pos = header.RunListOffset;
    int64_t vcn = header.FirstVcn;
    int64_t covered = 0;
    // Each stored offset is relative to the last run that had a cluster. The base starts at 0 for
    // every attribute, whatever runs the vector already holds.
    int64_t lcn = 0;
    const int64_t size = static_cast<int64_t>(attribute.size());
    while (covered < wanted && pos >= 0 && pos < size) {
        const uint8_t head = attribute[pos];
        if (head == 0) break;
        // The low half of the head byte sizes the length, the high half the offset. The bytes 21
        // 18 34 56 are one length byte, 0x18 = 24 clusters, and two offset bytes, 0x5634 = cluster
        // 22068.
        const int lengthBytes = head & 0x0F;
        const int offsetBytes = head >> 4;
        // A half byte can hold up to 15, but LeSigned fills at most 8 bytes. A run without a
        // length has no meaning.
        if (lengthBytes == 0 || lengthBytes > 8 || offsetBytes > 8) break;
        if (pos + 1 + lengthBytes + offsetBytes > size) break;
        const int64_t length = LeSigned(attribute, pos + 1, lengthBytes);
        // Lengths are signed as well: a lone 0x80 reads as -128 and ends the list, while 128
        // clusters are stored as 80 00. A run reaching past LastVcn is refused whole, not trimmed.
        if (length <= 0 || length > wanted - covered) break;
        // Byte positions in the stream, sparse runs included, must not
        // overflow either. vcn <= maxCluster first, so neither side can.
        if (maxCluster >= 0 && (vcn > maxCluster || length - 1 > maxCluster - vcn)) break;
        TNTFSRun run;
        run.Vcn = vcn;
        run.Length = length;
        // No offset bytes mean a sparse run: Lcn stays -1 and the base lcn is not moved, so the
        // next offset still counts from the last run with clusters.
        if (offsetBytes > 0) {
            // Offsets may go backwards: after cluster 22068 a single byte 0xF0 is -16 and leads to
            // 22052.
            const int64_t delta = LeSigned(attribute, pos + 1 + lengthBytes, offsetBytes);
            if (__builtin_add_overflow(lcn, delta, &lcn)) break;
            if (lcn < 0) break;
            // Tests the run's last cluster without forming lcn + length. With maxCluster 999 and
            // lcn 990, a length of 10 passes (9 <= 9) and 11 does not.
            if (maxCluster >= 0 && (lcn > maxCluster || length - 1 > maxCluster - lcn)) break;
            run.Lcn = lcn;
        }
        runs.push_back(run);
        // vcn + length <= LastVcn + 1, which is countable.
        vcn += length;
        covered += length;
        pos += 1 + lengthBytes + offsetBytes;
    }
    // Runs decoded before a bad one stay in the vector as a usable beginning; this flag is how a
    // caller tells that from a full list.
    if (complete) *complete = covered == wanted;
}
