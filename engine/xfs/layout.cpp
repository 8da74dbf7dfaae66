// XFS on-disk structures: named fields out of byte offsets.
#include "engine/xfs/layout.h"

#include <algorithm>
#include <initializer_list>
#include <utility>

#include "foundation/uByteReader.h"
#include "foundation/uCrc32c.h"
#include "foundation/uFunctions.h"

namespace {

// Reads the same eight bytes both ways, since the stamp alone can't tell which form it has;
// TXFSInodeCore::Bigtime says which fields count. Bytes 00 00 00 05 00 00 00 07 give Seconds 5 and
// Nanoseconds 7, but Bigtime 0x500000007.
TXFSStamp StampAt(std::span<const uint8_t> core, int64_t at)
{
    TXFSStamp s;
    // Unsigned as one count, while Seconds below is signed so that times before 1970 come out
    // negative.
    s.Bigtime = LoadBeAs<uint64_t>(core, at);
    s.Seconds = LoadBeAs<int32_t>(core, at);
    s.Nanoseconds = LoadBeAs<uint32_t>(core, at + 4);
    return s;
}

}  // namespace

// Copies the fields without testing Magic or the version, so the caller must check both before
// relying on the rest.
bool DecodeXFSSuperblockFields(std::span<const uint8_t> buf, int64_t offset, TXFSSuperblock& out)
{
    // Has to come before subspan: a negative offset cast to size_t would become a huge one.
    if (!InBounds(buf.size(), offset, XFS_SUPERBLOCK_SIZE)) return false;
    // From here on, positions are the structure's own offsets, whatever offset the caller passed.
    const auto s = buf.subspan(size_t(offset), XFS_SUPERBLOCK_SIZE);
    out.Magic = LoadBeAs<uint32_t>(s, 0x00);
    out.BlockSize = LoadBeAs<uint32_t>(s, 0x04);
    out.DataBlocks = LoadBeAs<int64_t>(s, 0x08);
    out.LogStart = LoadBeAs<int64_t>(s, 0x30);
    out.RootInode = LoadBeAs<int64_t>(s, 0x38);
    out.AGBlocks = LoadBeAs<uint32_t>(s, 0x54);
    out.AGCount = LoadBeAs<uint32_t>(s, 0x58);
    out.LogBlocks = LoadBeAs<uint32_t>(s, 0x60);
    out.VersionNum = LoadBeAs<uint16_t>(s, 0x64);
    out.SectorSize = LoadBeAs<uint16_t>(s, 0x66);
    out.InodeSize = LoadBeAs<uint16_t>(s, 0x68);
    out.InodesPerBlock = LoadBeAs<uint16_t>(s, 0x6A);
    out.Name = DecodeBufferText(teUTF8, s, 0x6C, 12);
    out.InodesPerBlockLog = s[0x7B];
    out.AGBlocksLog = s[0x7C];
    out.FreeBlocks = LoadBeAs<int64_t>(s, 0x90);
    out.DirBlockLog = s[0xC0];
    // Both feature words and FeaturesIncompat are loaded for every version; which of them mean
    // anything depends on Version().
    out.Features2 = LoadBeAs<uint32_t>(s, 0xC8);
    out.BadFeatures2 = LoadBeAs<uint32_t>(s, 0xCC);
    out.FeaturesIncompat = LoadBeAs<uint32_t>(s, 0xD8);
    return true;
}

// XFS_AGF_SIZE covers just the fields read: the last one starts at 0x1C and ends at byte 32. The
// roots are block numbers within the group, not the volume.
bool DecodeXFSAgf(std::span<const uint8_t> buf, int64_t offset, TXFSAgf& out)
{
    if (!InBounds(buf.size(), offset, XFS_AGF_SIZE)) return false;
    const auto a = buf.subspan(size_t(offset), XFS_AGF_SIZE);
    out.Magic = LoadBeAs<uint32_t>(a, 0x00);
    out.SeqNo = LoadBeAs<uint32_t>(a, 0x08);
    out.Length = LoadBeAs<uint32_t>(a, 0x0C);
    out.ByBlockRoot = LoadBeAs<uint32_t>(a, 0x10);
    out.ByBlockLevels = LoadBeAs<uint32_t>(a, 0x1C);
    return true;
}

bool DecodeXFSAgi(std::span<const uint8_t> buf, int64_t offset, TXFSAgi& out)
{
    if (!InBounds(buf.size(), offset, XFS_AGI_SIZE)) return false;
    const auto a = buf.subspan(size_t(offset), XFS_AGI_SIZE);
    out.Magic = LoadBeAs<uint32_t>(a, 0x00);
    out.Root = LoadBeAs<uint32_t>(a, 0x14);
    out.Levels = LoadBeAs<uint32_t>(a, 0x18);
    return true;
}

// Reads the eight bytes that the short and long block forms have in common. Where the records
// begin differs by form and version, so the functions below take that position as their header
// argument.
bool DecodeXFSBtreeBlock(std::span<const uint8_t> block, TXFSBtreeBlock& out)
{
    if (!InBounds(block.size(), 0, XFS_BTREE_HEADER_SIZE)) return false;
    out.Magic = LoadBeAs<uint32_t>(block, 0x00);
    out.Level = LoadBeAs<uint16_t>(block, 0x04);
    out.Records = LoadBeAs<uint16_t>(block, 0x06);
    return true;
}

// Doesn't look at the magic, so call it only for a block known to be version 5. In a version 4
// block, whose header ends at byte 24, offset 0x38 already lies among the records.
bool DecodeXFSLongBlockOwner(std::span<const uint8_t> block, int64_t& owner)
{
    if (!InBounds(block.size(), XFS_LONG_BLOCK3_OWNER, 8)) return false;
    owner = LoadBeAs<int64_t>(block, XFS_LONG_BLOCK3_OWNER);
    return true;
}

bool DecodeXFSFreeExtent(std::span<const uint8_t> block, int64_t header, int64_t index, TXFSFreeExtent& out)
{
    const int64_t at = header + 8 * index;
    // The index needs its own test: with a 56-byte header, index -1 gives offset 48, which lies
    // inside the block but in its header.
    if (index < 0 || !InBounds(block.size(), at, 8)) return false;
    out.Start = LoadBeAs<uint32_t>(block, at);
    out.Count = LoadBeAs<uint32_t>(block, at + 4);
    return true;
}

// Pointers start after room for maxRecords keys, not after the keys in use, so maxRecords must
// come from the block size and not from the node's Records. With header 16, 8-byte keys,
// maxRecords 10 and index 2, the pointer is at 16 + 80 + 8 = 104. The result has no failure
// signal, so index must be below the node's record count.
int64_t XFSShortPointer(std::span<const uint8_t> block, int64_t header, int64_t keySize, int64_t maxRecords,
                        int64_t index)
{
    return LoadBeAs<uint32_t>(block, header + maxRecords * keySize + 4 * index);
}

// Same layout as the short form, but with 8-byte keys and pointers. For a fork root with header 4
// and room for 9 records, pointer 1 is at 4 + 72 + 8 = 84.
int64_t XFSLongPointer(std::span<const uint8_t> block, int64_t header, int64_t maxRecords, int64_t index)
{
    return LoadBeAs<int64_t>(block, header + maxRecords * 8 + 8 * index);
}

// Reads just the start field of the record that DecodeXFSInodeRecord decodes in full, for callers
// that don't need the free mask. The number is relative to the group.
int64_t XFSInodeChunkStart(std::span<const uint8_t> block, int64_t header, int64_t index)
{
    return LoadBeAs<uint32_t>(block, header + XFS_INODE_RECORD_SIZE * index);
}

bool DecodeXFSInodeRecord(std::span<const uint8_t> block, int64_t header, int64_t index, TXFSInodeRecord& out)
{
    const int64_t at = header + XFS_INODE_RECORD_SIZE * index;
    // A negative index could otherwise land in the block header and pass the bounds test.
    if (index < 0 || !InBounds(block.size(), at, XFS_INODE_RECORD_SIZE)) return false;
    out.StartInode = LoadBeAs<uint32_t>(block, at);
    out.Free = LoadBeAs<uint64_t>(block, at + 0x08);
    return true;
}

bool DecodeXFSForkRoot(std::span<const uint8_t> fork, TXFSForkRoot& out)
{
    if (!InBounds(fork.size(), 0, XFS_FORK_ROOT_HEADER)) return false;
    out.Level = LoadBeAs<uint16_t>(fork, 0x00);
    out.Records = LoadBeAs<uint16_t>(fork, 0x02);
    return true;
}

// Accepts a buffer that ends after the 100-byte core, and looks at no more than the 176 bytes of a
// version 3 core. The magic and version are left for the caller to check, as DecodeXFSLooseCore
// does.
bool DecodeXFSInodeCore(std::span<const uint8_t> buf, int64_t offset, TXFSInodeCore& out)
{
    if (!InBounds(buf.size(), offset, XFS_INODE_CORE_SIZE)) return false;
    const auto c = buf.subspan(size_t(offset), std::min<size_t>(buf.size() - size_t(offset), XFS_INODE_CORE3_SIZE));
    // Clears what an earlier use of the struct left behind, because the version 3 fields are set
    // further down only for that version.
    out = TXFSInodeCore();
    out.Magic = LoadBeAs<uint16_t>(c, 0x00);
    out.Mode = LoadBeAs<uint16_t>(c, 0x02);
    out.Version = c[0x04];
    out.Format = c[0x05];
    // Version 1 keeps a 16-bit count at 0x06; later versions keep a 32-bit one at 0x10. Version
    // must be loaded before this line.
    out.Links = out.Version == 1 ? LoadBeAs<uint16_t>(c, 0x06) : LoadBeAs<uint32_t>(c, 0x10);
    out.Accessed = StampAt(c, 0x20);
    out.Modified = StampAt(c, 0x28);
    out.Changed = StampAt(c, 0x30);
    out.Size = LoadBeAs<int64_t>(c, 0x38);
    out.Extents = LoadBeAs<uint32_t>(c, 0x4C);
    out.ForkOffset = c[0x52];
    out.Generation = LoadBeAs<uint32_t>(c, 0x5C);
    if (out.Version == 3) {
        out.Flags2 = LoadBeAs<uint64_t>(c, 0x78);
        out.Created = StampAt(c, 0x90);
        // The flag applies to all four stamps of the inode, so one bool is enough to choose how
        // each is read.
        out.Bigtime = (out.Flags2 & XFS_DIFLAG2_BIGTIME) != 0;
    }
    return true;
}

bool XFSChecksumHolds(std::span<const uint8_t> buf, int64_t offset, int64_t length, int64_t crcOffset)
{
    // The checksum field must lie wholly inside the covered range, or the slices below would run
    // past its ends.
    if (length < crcOffset + 4 || crcOffset < 0 || !InBounds(buf.size(), offset, length)) return false;
    // The checksum field counts as zeros.
    static constexpr uint8_t zeros[4] = {0, 0, 0, 0};
    const auto at = buf.subspan(size_t(offset), size_t(length));
    // The CRC is chained over three pieces, so the buffer needs no copy with its field cleared.
    // For a 256-byte inode with the field at 100, these are bytes 0 to 99, four zeros, and bytes
    // 104 to 255. It starts from all ones and is inverted at the end, as CRC-32C requires.
    uint32_t crc = Crc32cUpdate(0xFFFFFFFFu, at.first(size_t(crcOffset)));
    crc = Crc32cUpdate(crc, zeros);
    crc = Crc32cUpdate(crc, at.subspan(size_t(crcOffset + 4)));
    // The stored value is little-endian, unlike the other fields of these structures.
    return ~crc == uint32_t(LoadLe(buf, offset + crcOffset, 4));
}

// Tests run from cheap to costly: magic and version, then the checksum, then the mode. On
// BadChecksum, Version and Format are already filled in; on NotFileOrFolder, so are the size and
// number of a version 3 core.
TXFSLooseCoreStatus DecodeXFSLooseCore(std::span<const uint8_t> buf, int64_t offset, TXFSLooseCore& out)
{
    out = TXFSLooseCore();
    TXFSInodeCore core;
    if (!DecodeXFSInodeCore(buf, offset, core) || core.Magic != XFS_INODE_MAGIC || core.Version < 1 ||
        core.Version > 3)
        return TXFSLooseCoreStatus::NotACore;
    out.Version = core.Version;
    out.Format = core.Format;
    if (core.Version == 3) {
        // The core doesn't state its inode size, so 256, 512, 1024 and 2048 are tried and the
        // first whose checksum holds is taken. A size that reaches past the buffer just fails its
        // test.
        for (int64_t size = XFS_MIN_INODE_SIZE; size <= 2048 && out.InodeSize == 0; size *= 2)
            if (XFSChecksumHolds(buf, offset, size, XFS_INODE_CRC_OFFSET)) out.InodeSize = size;
        if (out.InodeSize == 0) return TXFSLooseCoreStatus::BadChecksum;
        // In bounds without a further check: the checksum held over at least 256 bytes, and this
        // field ends at byte 160.
        out.Inode = LoadBeAs<int64_t>(buf, offset + XFS_INODE_NUMBER_OFFSET);
    }
    // The top four bits of the mode are the file type: 0x4000 is a directory and 0x8000 a regular
    // file. Links, devices and the like end as NotFileOrFolder.
    const uint16_t kind = core.Mode & 0xF000;
    out.Folder = kind == 0x4000;
    return kind == 0x4000 || kind == 0x8000 ? TXFSLooseCoreStatus::Ok : TXFSLooseCoreStatus::NotFileOrFolder;
}

// Checks the size twice, as the header is 16 bytes in version 4 and 64 in version 5, and only the
// magic tells which one applies.
bool DecodeXFSLooseDirBlock(std::span<const uint8_t> buf, int64_t offset, TXFSLooseDirBlock& out)
{
    out = TXFSLooseDirBlock();
    if (!InBounds(buf.size(), offset, XFS_DIR_HEADER_SIZE)) return false;
    out.Magic = LoadBeAs<uint32_t>(buf, offset);
    if (!XFSIsDirectoryMagic(out.Magic)) return false;
    if (out.Magic == XFS_DIR_BLOCK3_MAGIC || out.Magic == XFS_DIR_DATA3_MAGIC) {
        if (!InBounds(buf.size(), offset, XFS_DIR_HEADER3_SIZE)) return false;
        out.BlockNumber = LoadBeAs<int64_t>(buf, offset + 0x08);
        out.Owner = LoadBeAs<int64_t>(buf, offset + 0x28);
    }
    return true;
}

// Converts field by field, since each width has to be swapped on its own. It never resizes disk:
// the caller sizes it first, and fields that don't fit in either buffer are skipped. Bytes outside
// the listed fields, such as those from 0xA0 on, keep what disk held.
bool XFSLoggedCoreToDisk(std::span<const uint8_t> core, bool littleEndian, std::vector<uint8_t>& disk)
{
    const int64_t n = static_cast<int64_t>(core.size());
    if (n < 96) return false;
    const auto get = [&](int64_t at, int w) -> uint64_t {
        // Fields beyond a short core read as 0, so a core that ends before 0x80 counts as having
        // no bigtime.
        return at + w <= n ? (littleEndian ? LoadLe(core, at, w) : LoadBe(core, at, w)) : 0;
    };
    if (get(0x00, 2) != XFS_INODE_MAGIC) return false;
    const bool bigtime = get(0x04, 1) == 3 && (get(0x78, 8) & XFS_DIFLAG2_BIGTIME);
    const auto put = [&](int64_t at, int w) {
        if (at + w > n || at + w > static_cast<int64_t>(disk.size())) return;
        const uint64_t v = get(at, w);
        // Writes the highest byte first whatever the log's order was: 0x1234 with width 2 becomes
        // 12 34.
        for (int i = 0; i < w; ++i) disk[size_t(at + i)] = uint8_t(v >> (8 * (w - 1 - i)));
    };
    // Every field of the core with its width; the offsets are those of the disk form.
    for (const auto& [at, w] : std::initializer_list<std::pair<int64_t, int>>{
             {0x00, 2}, {0x02, 2}, {0x04, 1}, {0x05, 1}, {0x06, 2}, {0x08, 4}, {0x0C, 4}, {0x10, 4}, {0x14, 2},
             {0x16, 2}, {0x18, 8}, {0x38, 8}, {0x40, 8}, {0x48, 4}, {0x4C, 4}, {0x50, 2}, {0x52, 1}, {0x53, 1},
             {0x54, 4}, {0x58, 2}, {0x5A, 2}, {0x5C, 4}, {0x60, 4}, {0x64, 4}, {0x68, 8}, {0x70, 8}, {0x78, 8},
             {0x80, 4}, {0x98, 8}})
        put(at, w);
    // Stamps: one 64-bit count with bigtime, else seconds and nanoseconds.
    for (const int64_t at : {int64_t(0x20), int64_t(0x28), int64_t(0x30), int64_t(0x90)}) {
        // The width matters for a little-endian log. Bytes 05 00 00 00 07 00 00 00 become 00 00 00
        // 05 00 00 00 07 as a pair, but 00 00 00 07 00 00 00 05 as one count; the wrong choice
        // would exchange the halves.
        if (bigtime) {
            put(at, 8);
        } else {
            put(at, 4);
            put(at + 4, 4);
        }
    }
    return true;
}

bool DecodeXFSLoggedCoreKind(std::span<const uint8_t> core, bool littleEndian, TXFSLoggedCoreKind& out)
{
    // Keep this limit and the magic test the same as in XFSLoggedCoreToDisk, so that both accept
    // the same cores. It also covers each read below.
    if (core.size() < 96) return false;
    const auto get = [&](int64_t at, int w) { return littleEndian ? LoadLe(core, at, w) : LoadBe(core, at, w); };
    if (get(0x00, 2) != XFS_INODE_MAGIC) return false;
    out.Mode = static_cast<uint16_t>(get(0x02, 2));
    out.Version = static_cast<uint8_t>(get(0x04, 1));
    out.Format = static_cast<uint8_t>(get(0x05, 1));
    return true;
}

bool DecodeXFSExtentRecord(std::span<const uint8_t> buf, int64_t offset, TXFSExtentRecord& out)
{
    if (!InBounds(buf.size(), offset, XFS_EXTENT_RECORD_SIZE)) return false;
    // The record is one 128-bit big-endian number, held here as two halves. With hi 0xA00 and lo
    // 0x6400010, Offset is 0xA00 >> 9 = 5, Block is 0x6400010 >> 21 = 50 and Count is 16.
    const uint64_t hi = LoadBe(buf, offset, 8), lo = LoadBe(buf, offset + 8, 8);
    out.Unwritten = hi >> 63;
    out.Offset = static_cast<int64_t>((hi & ~(uint64_t(1) << 63)) >> 9);
    // The block number straddles the halves: its upper 9 bits are the lowest of hi, its lower 43
    // bits the highest of lo.
    out.Block = static_cast<int64_t>(((hi & 0x1FF) << 43) | (lo >> 21));
    out.Count = static_cast<int64_t>(lo & 0x1FFFFF);
    return true;
}

bool XFSIsDirectoryMagic(uint32_t magic)
{
    return magic == XFS_DIR_BLOCK_MAGIC || magic == XFS_DIR_DATA_MAGIC || magic == XFS_DIR_BLOCK3_MAGIC ||
           magic == XFS_DIR_DATA3_MAGIC;
}

bool DecodeXFSDirHeader(std::span<const uint8_t> block, TXFSDirHeader& out)
{
    if (!InBounds(block.size(), 0, 4)) return false;
    out.Magic = LoadBeAs<uint32_t>(block, 0x00);
    // Version5() looks at out.Magic, so the magic must be stored first.
    out.Owner = out.Version5() ? LoadBeAs<int64_t>(block, 0x28) : 0;
    return true;
}

bool DecodeXFSDirTail(std::span<const uint8_t> block, TXFSDirTail& out)
{
    // The tail is found from the block's end, so the span must be exactly one directory block. For
    // a span under 8 bytes this goes negative and is left to InBounds to refuse.
    const int64_t at = static_cast<int64_t>(block.size()) - XFS_DIR_TAIL_SIZE;
    if (!InBounds(block.size(), at, XFS_DIR_TAIL_SIZE)) return false;
    out.LeafCount = LoadBeAs<uint32_t>(block, at);
    return true;
}

int64_t XFSDirEntrySize(int64_t nameLength, bool fileType)
{
    // Adds the 8-byte inode number, the length byte, the name, the optional type byte and a 2-byte
    // tag, then rounds up. A 5-byte name with a type gives 8 + 1 + 5 + 1 + 2 = 17, so 24.
    return (8 + 1 + nameLength + (fileType ? 1 : 0) + 2 + 7) / 8 * 8;
}

// Tolerates an entry cut off by the end of the block, so a true result doesn't mean the name is
// whole: compare Name.size() with NameLength. Name points into block and is valid only as long as
// that memory is.
bool DecodeXFSDirEntry(std::span<const uint8_t> block, int64_t offset, bool fileType, TXFSDirEntry& out)
{
    if (!InBounds(block.size(), offset, XFS_DIR_UNUSED_SIZE)) return false;
    const auto e = block.subspan(size_t(offset));
    out = TXFSDirEntry();
    // The tag takes the place of the top 16 bits of the inode number, so this test has to decide
    // how Inode is read.
    out.Free = LoadBeAs<uint16_t>(e, 0x00) == XFS_DIR_FREE_TAG;
    out.Length = LoadBeAs<uint16_t>(e, 0x02);
    out.Inode = out.Free ? LoadBeAs<uint32_t>(e, 0x04) : LoadBeAs<int64_t>(e, 0x00);
    if (e.size() > 0x08) {
        out.NameLength = e[0x08];
        // The subtraction can't wrap, because the size is at least 9 here.
        out.Name = e.subspan(0x09, std::min<size_t>(out.NameLength, e.size() - 0x09));
        const size_t typeAt = 0x09 + size_t(out.NameLength);
        if (fileType && typeAt < e.size()) out.FileType = e[typeAt];
    }
    return true;
}

bool DecodeXFSShortFormHeader(std::span<const uint8_t> fork, TXFSShortFormHeader& out)
{
    if (!InBounds(fork.size(), 0, XFS_SHORT_FORM_MIN_SIZE)) return false;
    out.Count = fork[0x00];
    out.Count8 = fork[0x01];
    // The parent's width depends on Count8, which must therefore be set before Width() is called:
    // 4 bytes normally, 8 once any entry needs them.
    out.Parent = static_cast<int64_t>(LoadBe(fork, 0x02, int(out.Width())));
    return true;
}

// The width comes from the header's Width() and is the same for the whole directory. Name is a
// view into fork.
bool DecodeXFSShortFormEntry(std::span<const uint8_t> fork, int64_t offset, bool fileType, int64_t width,
                             TXFSShortFormEntry& out)
{
    if (!InBounds(fork.size(), offset, 3)) return false;
    out.NameLength = fork[size_t(offset)];
    // Three fixed bytes, of which the first is the name length, then the name, the optional type
    // and the inode number. A 5-byte name with a type and width 4 takes 13 bytes, with the inode
    // number at byte 9. The second bounds test needs this total.
    out.Size = 3 + out.NameLength + (fileType ? 1 : 0) + width;
    if (!InBounds(fork.size(), offset, out.Size)) return false;
    out.Name = fork.subspan(size_t(offset) + 3, out.NameLength);
    out.FileType = fileType ? fork[size_t(offset) + 3 + out.NameLength] : 0;
    out.Inode = static_cast<int64_t>(LoadBe(fork, offset + out.Size - width, int(width)));
    return true;
}

bool DecodeXFSLogRecordHeader(std::span<const uint8_t> block, TXFSLogRecordHeader& out)
{
    // Asks for the whole 512-byte header block, though the last field read ends at 0x144.
    if (!InBounds(block.size(), 0, XFS_LOG_BASIC_BLOCK)) return false;
    out.Magic = LoadBeAs<uint32_t>(block, 0x00);
    out.Version = LoadBeAs<uint32_t>(block, 0x08);
    out.Length = LoadBeAs<uint32_t>(block, 0x0C);
    out.LsnCycle = LoadBeAs<uint32_t>(block, 0x10);
    out.LsnBlock = LoadBeAs<uint32_t>(block, 0x14);
    out.Format = LoadBeAs<uint32_t>(block, 0x12C);
    out.Size = LoadBeAs<uint32_t>(block, 0x140);
    return true;
}

// Maps a running word index over all header blocks of a record to a byte offset from the first.
// Word 63 is at 0x128, the last before Format; word 64 is at 512 + 4 = 516, and word 130 at 1024 +
// 4 + 8 = 1036.
int64_t XFSLogCycleWordOffset(int64_t i)
{
    // The first header block keeps its words from 0x2C; the further ones after their own cycle word.
    return i < XFS_LOG_CYCLE_WORDS ? 0x2C + 4 * i
                                   : (i / XFS_LOG_CYCLE_WORDS) * XFS_LOG_BASIC_BLOCK + 4 + 4 * (i % XFS_LOG_CYCLE_WORDS);
}

bool DecodeXFSLogOpHeader(std::span<const uint8_t> buf, int64_t offset, TXFSLogOpHeader& out)
{
    if (!InBounds(buf.size(), offset, XFS_LOG_OP_HEADER_SIZE)) return false;
    out.Length = LoadBeAs<uint32_t>(buf, offset + 0x04);
    out.Flags = buf[size_t(offset) + 0x09];
    out.Reserved = LoadBeAs<uint16_t>(buf, offset + 0x0A);
    return true;
}

// The bounds test covers the fixed part up to MapOffset only. The MapWords words after it must be
// checked by the caller before they are read with XFSLogBufferMapWord.
bool DecodeXFSLogBufferFormat(std::span<const uint8_t> buf, int64_t offset, bool le, TXFSLogBufferFormat& out)
{
    if (!InBounds(buf.size(), offset, TXFSLogBufferFormat::MapOffset)) return false;
    const auto f = buf.subspan(size_t(offset));
    // le comes from the log record header's Format; LoadAs takes the opposite sense, a big-endian
    // flag, hence the negation.
    out.Type = LoadAs<uint16_t>(f, 0x00, !le);
    out.Regions = LoadAs<uint16_t>(f, 0x02, !le);
    out.Flags = LoadAs<uint16_t>(f, 0x04, !le);
    out.Length = LoadAs<uint16_t>(f, 0x06, !le);
    out.BlockNumber = LoadAs<int64_t>(f, 0x08, !le);
    out.MapWords = LoadAs<uint32_t>(f, 0x10, !le);
    return true;
}

uint32_t XFSLogBufferMapWord(std::span<const uint8_t> buf, int64_t format, bool le, int64_t index)
{
    // format is the offset of the item's format region, not of the map: with format 100, word 3 is
    // at 100 + 20 + 12 = 132.
    return LoadAs<uint32_t>(buf, format + TXFSLogBufferFormat::MapOffset + 4 * index, !le);
}

bool DecodeXFSLogInodeFormat(std::span<const uint8_t> buf, int64_t offset, bool le, TXFSLogInodeFormat& out)
{
    // The minimum item size is exactly what is read here, as Inode ends at 0x10 + 8 = 24.
    if (!InBounds(buf.size(), offset, XFS_LOG_ITEM_MIN_SIZE)) return false;
    const auto f = buf.subspan(size_t(offset));
    out.Type = LoadAs<uint16_t>(f, 0x00, !le);
    out.Regions = LoadAs<uint16_t>(f, 0x02, !le);
    out.Fields = LoadAs<uint32_t>(f, 0x04, !le);
    out.DataSize = LoadAs<uint16_t>(f, 0x0A, !le);
    out.Inode = LoadAs<int64_t>(f, 0x10, !le);
    return true;
}

// Buffer and inode formats both start with this field, so it can be read first to choose between
// their decoders.
uint16_t XFSLogItemType(std::span<const uint8_t> buf, int64_t offset, bool le) { return LoadAs<uint16_t>(buf, offset, !le); }
