// Ext2/3/4 on-disk structures: named fields out of byte offsets.
#include "engine/ext/layout.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "foundation/uByteReader.h"
#include "foundation/uCrc32c.h"
#include "foundation/uFunctions.h"

namespace {

// The seconds are signed, so times before 1970 come out negative. The extra word counts only when
// all four of its bytes lie before extraEnd; otherwise Extra keeps its default.
TExtInodeTime TimeAt(std::span<const uint8_t> inode, int64_t at, int64_t extraAt, int64_t extraEnd)
{
    TExtInodeTime t;
    t.Seconds = LoadLeAs<int32_t>(inode, at);
    t.HasExtra = extraAt + 4 <= extraEnd;
    if (t.HasExtra) t.Extra = LoadLeAs<uint32_t>(inode, extraAt);
    return t;
}

}  // namespace

bool DecodeExtSuperblockFields(std::span<const uint8_t> buf, int64_t offset, TExtSuperblock& sb)
{
    if (!InBounds(buf.size(), offset, EXT_SUPERBLOCK_CORE)) return false;
    // Up to the whole superblock; what lies past the buffer reads as 0.
    const auto s = buf.subspan(size_t(offset), std::min<size_t>(buf.size() - size_t(offset), EXT_SUPERBLOCK_SIZE));
    // The reset matters because several fields below are filled only under a feature flag; without
    // it a reused `sb` would keep values from an earlier superblock.
    sb = TExtSuperblock();
    sb.InodesCount = LoadLeAs<uint32_t>(s, 0x00);
    sb.BlocksCount = LoadLeAs<uint32_t>(s, 0x04);
    sb.FreeBlocksCount = LoadLeAs<uint32_t>(s, 0x0C);
    sb.FirstDataBlock = LoadLeAs<uint32_t>(s, 0x14);
    sb.LogBlockSize = LoadLeAs<uint32_t>(s, 0x18);
    sb.BlocksPerGroup = LoadLeAs<uint32_t>(s, 0x20);
    sb.ClustersPerGroup = LoadLeAs<uint32_t>(s, 0x24);
    sb.InodesPerGroup = LoadLeAs<uint32_t>(s, 0x28);
    sb.MountTime = LoadLeAs<uint32_t>(s, 0x2C);
    sb.Magic = LoadLeAs<uint16_t>(s, 0x38);
    sb.RevLevel = LoadLeAs<uint32_t>(s, 0x4C);
    sb.InodeSizeField = LoadLeAs<uint16_t>(s, 0x58);
    sb.BlockGroupNr = LoadLeAs<uint16_t>(s, 0x5A);
    sb.FeatureCompat = LoadLeAs<uint32_t>(s, 0x5C);
    sb.FeatureIncompat = LoadLeAs<uint32_t>(s, 0x60);
    sb.FeatureRoCompat = LoadLeAs<uint32_t>(s, 0x64);
    std::copy_n(s.begin() + 0x68, 16, sb.Uuid);
    sb.VolumeName = DecodeBufferText(teUTF8, s, 0x78, 16);
    sb.LastMounted = DecodeBufferText(teUTF8, s, 0x88, 64);
    sb.ReservedGdtBlocks = LoadLeAs<uint16_t>(s, 0xCE);
    if (sb.FeatureCompat & EXT_COMPAT_HAS_JOURNAL) sb.JournalInode = LoadLeAs<uint32_t>(s, 0xE0);
    sb.FirstMetaBg = LoadLeAs<uint32_t>(s, 0x104);
    sb.BackupBgs[0] = LoadLeAs<uint32_t>(s, 0x24C);
    sb.BackupBgs[1] = LoadLeAs<uint32_t>(s, 0x250);
    if (sb.FeatureIncompat & EXT_INCOMPAT_CSUM_SEED) sb.ChecksumSeedField = LoadLeAs<uint32_t>(s, 0x270);
    // Without a stored seed, the seed is the CRC of the UUID, so the UUID must be copied before
    // this line. ExtInodeChecksumHolds takes such a seed as its starting value.
    sb.ChecksumSeed = sb.FeatureIncompat & EXT_INCOMPAT_CSUM_SEED ? sb.ChecksumSeedField
                                                                  : Crc32cUpdate(0xFFFFFFFFu, sb.Uuid);
    if (sb.FeatureIncompat & EXT_INCOMPAT_64BIT) {
        // The low half was loaded unsigned, so OR adds the high half without sign bits in the way:
        // low 5 and high 1 give 4294967301 blocks.
        sb.BlocksCount |= int64_t(LoadLeAs<uint32_t>(s, 0x150)) << 32;
        sb.FreeBlocksCount |= int64_t(LoadLeAs<uint32_t>(s, 0x158)) << 32;
        sb.DescSizeField = LoadLeAs<uint16_t>(s, 0xFE);
        // A zero field leaves DescSize at its default.
        if (sb.DescSizeField != 0) sb.DescSize = sb.DescSizeField;
    }
    if (sb.FeatureIncompat & EXT_INCOMPAT_FLEX_BG) sb.LogGroupsPerFlex = LoadLeAs<uint8_t>(s, 0x174);
    // The exponent comes from disk, so it is limited before shifting: 0 gives 1024, 2 gives 4096,
    // and anything above 16 gives a block size of 0, which callers have to test before dividing by
    // it.
    sb.BlockSize = sb.LogBlockSize <= 16 ? int64_t(1024) << sb.LogBlockSize : 0;
    // Revision 0 has no inode size field in use; its inodes are always 128 bytes.
    sb.InodeSize = sb.RevLevel != 0 ? sb.InodeSizeField : 128;
    return true;
}

bool DecodeExtGroupDescriptor(std::span<const uint8_t> buf, int64_t offset, int64_t size, TExtGroupDescriptor& out)
{
    if (size < EXT_GROUP_DESCRIPTOR_MIN_SIZE || !InBounds(buf.size(), offset, size)) return false;
    const auto d = buf.subspan(size_t(offset), size_t(size));
    const bool wide = size >= EXT_GROUP_DESCRIPTOR_WIDE_SIZE;
    // The high half is read only for wide descriptors, as `d` ends at `size` and a short one does
    // not contain it.
    const auto joined32 = [&](int64_t lo, int64_t hi) {
        return int64_t(LoadLeAs<uint32_t>(d, lo)) | (wide ? int64_t(LoadLeAs<uint32_t>(d, hi)) << 32 : 0);
    };
    const auto joined16 = [&](int64_t lo, int64_t hi) {
        return int64_t(LoadLeAs<uint16_t>(d, lo)) | (wide ? int64_t(LoadLeAs<uint16_t>(d, hi)) << 16 : 0);
    };
    out.BlockBitmap = joined32(0x00, 0x20);
    out.InodeBitmap = joined32(0x04, 0x24);
    out.InodeTable = joined32(0x08, 0x28);
    out.FreeBlocks = joined16(0x0C, 0x2C);
    out.UsedDirectories = joined16(0x10, 0x30);
    out.Flags = LoadLeAs<uint16_t>(d, 0x12);
    return true;
}

bool DecodeExtInodeFields(std::span<const uint8_t> buf, int64_t offset, int64_t inodeSize, TExtInodeFields& out)
{
    if (inodeSize < EXT_INODE_BASE_SIZE || !InBounds(buf.size(), offset, inodeSize)) return false;
    const auto n = buf.subspan(size_t(offset), size_t(inodeSize));
    out = TExtInodeFields();
    out.Mode = LoadLeAs<uint16_t>(n, 0x00);
    // The high half of the size is part of the 128-byte base inode.
    out.Size = int64_t(LoadLeAs<uint32_t>(n, 0x04)) | int64_t(LoadLeAs<uint32_t>(n, 0x6C)) << 32;
    out.DeletionTime = LoadLeAs<uint32_t>(n, 0x14);
    out.Links = LoadLeAs<uint16_t>(n, 0x1A);
    out.Flags = LoadLeAs<uint32_t>(n, 0x20);
    // A view into `buf`, not a copy, so the buffer must outlive `out`.
    out.Blocks = n.subspan(0x28, EXT_INODE_BLOCKS_SIZE);
    out.Generation = LoadLeAs<uint32_t>(n, 0x64);
    out.ExtraSize = inodeSize > EXT_INODE_BASE_SIZE ? LoadLeAs<uint16_t>(n, 0x80) : 0;
    // An extra field counts when the extra part in use and the inode both hold it.
    const int64_t extraEnd = std::min<int64_t>(EXT_INODE_BASE_SIZE + out.ExtraSize, inodeSize);
    // With ExtraSize 28, extraEnd is 128 + 28 = 156 and each extra word below fits. With ExtraSize
    // 4 it is 132, and even the one at 0x84 is left out, since it would end at 136.
    out.Accessed = TimeAt(n, 0x08, 0x8C, extraEnd);
    out.Changed = TimeAt(n, 0x0C, 0x84, extraEnd);
    out.Modified = TimeAt(n, 0x10, 0x88, extraEnd);
    // The creation time lies wholly in the extra part, so it can be missing altogether, unlike the
    // three times above, whose seconds are in the base inode.
    out.HasCreated = 0x90 + 4 <= extraEnd;
    if (out.HasCreated) out.Created = TimeAt(n, 0x90, 0x94, extraEnd);
    return true;
}

bool ExtInodeChecksumHolds(std::span<const uint8_t> inode, uint32_t seed, uint32_t number)
{
    constexpr int64_t lo = 0x7C, hi = 0x82;
    if (inode.size() < size_t(EXT_INODE_BASE_SIZE)) return false;
    const uint16_t extra = inode.size() > size_t(EXT_INODE_BASE_SIZE) ? LoadLeAs<uint16_t>(inode, 0x80) : 0;
    // The high half sits at 0x82 and ends at 0x84, which is 128 + 4: the extra part must be at
    // least 4 bytes long to hold it.
    const bool hasHi = extra >= 4 && inode.size() >= size_t(hi + 2);
    const auto le32 = [](uint32_t v) {
        return std::array<uint8_t, 4>{uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
    };
    // The checksum fields count as zeros.
    static constexpr std::array<uint8_t, 2> zero{};
    // Number and generation go in ahead of the inode's bytes, so the same bytes stored under
    // another inode number give a different checksum. The order of these updates is part of the
    // format.
    uint32_t crc = Crc32cUpdate(seed, le32(number));
    crc = Crc32cUpdate(crc, le32(LoadLeAs<uint32_t>(inode, 0x64)));
    crc = Crc32cUpdate(crc, inode.first(lo));
    // Zeros are fed in place of the stored field rather than skipping it, because a CRC depends on
    // the length and position of its input.
    crc = Crc32cUpdate(crc, zero);
    if (hasHi) {
        crc = Crc32cUpdate(crc, inode.subspan(lo + 2, hi - lo - 2));
        crc = Crc32cUpdate(crc, zero);
        crc = Crc32cUpdate(crc, inode.subspan(hi + 2));
    } else {
        crc = Crc32cUpdate(crc, inode.subspan(lo + 2));
    }
    const uint32_t stored =
        uint32_t(LoadLeAs<uint16_t>(inode, lo)) | (hasHi ? uint32_t(LoadLeAs<uint16_t>(inode, hi)) << 16 : 0);
    // Without the high half only 16 bits are stored, so only those are compared: a computed
    // 0x1234ABCD matches a stored 0xABCD.
    return (hasHi ? crc : crc & 0xFFFF) == stored;
}

uint32_t ExtBlockPointer(std::span<const uint8_t> map, int64_t index) { return LoadLeAs<uint32_t>(map, index * 4); }

void ExtSetInodeMode(std::span<uint8_t> inode, uint16_t mode)
{
    if (inode.size() < 2) return;
    // Low byte first, at offset 0, where DecodeExtInodeFields reads Mode.
    inode[0] = static_cast<uint8_t>(mode);
    inode[1] = static_cast<uint8_t>(mode >> 8);
}

// True means only that the header's bytes are present; the magic and the entry count are passed on
// unchecked for the caller to judge.
bool DecodeExtExtentHeader(std::span<const uint8_t> node, TExtExtentHeader& out)
{
    if (!InBounds(node.size(), 0, EXT_EXTENT_HEADER_SIZE)) return false;
    out.Magic = LoadLeAs<uint16_t>(node, 0x00);
    out.Entries = LoadLeAs<uint16_t>(node, 0x02);
    out.Max = LoadLeAs<uint16_t>(node, 0x04);
    out.Depth = LoadLeAs<uint16_t>(node, 0x06);
    return true;
}

bool DecodeExtExtentIndex(std::span<const uint8_t> node, int64_t index, TExtExtentIndex& out)
{
    const int64_t at = EXT_EXTENT_HEADER_SIZE + index * EXT_EXTENT_ENTRY_SIZE;
    // A negative index needs its own test: with ext4's 12-byte header and entries, -1 gives offset
    // 0, which is in bounds but holds the header.
    if (index < 0 || !InBounds(node.size(), at, EXT_EXTENT_ENTRY_SIZE)) return false;
    const auto e = node.subspan(size_t(at), EXT_EXTENT_ENTRY_SIZE);
    out.FirstBlock = LoadLeAs<uint32_t>(e, 0x00);
    // A 48-bit block number, its low 32 bits stored first. DecodeExtExtent finds the halves the
    // other way round, high 16 bits at 0x06 and low 32 at 0x08.
    out.Child = int64_t(LoadLeAs<uint32_t>(e, 0x04)) | int64_t(LoadLeAs<uint16_t>(e, 0x08)) << 32;
    return true;
}

bool DecodeExtExtent(std::span<const uint8_t> node, int64_t index, TExtExtent& out)
{
    const int64_t at = EXT_EXTENT_HEADER_SIZE + index * EXT_EXTENT_ENTRY_SIZE;
    if (index < 0 || !InBounds(node.size(), at, EXT_EXTENT_ENTRY_SIZE)) return false;
    const auto e = node.subspan(size_t(at), EXT_EXTENT_ENTRY_SIZE);
    out.FirstBlock = LoadLeAs<uint32_t>(e, 0x00);
    // The raw field: ext4 marks an unwritten extent by a length above 32768, so 32770 stands for 2
    // unwritten blocks. The two cases are not told apart here.
    out.Length = LoadLeAs<uint16_t>(e, 0x04);
    out.Start = int64_t(LoadLeAs<uint32_t>(e, 0x08)) | int64_t(LoadLeAs<uint16_t>(e, 0x06)) << 32;
    return true;
}

int64_t TExtDirRecord::RecordLength(int64_t blockSize) const
{
    // A 16-bit field cannot hold 65536, so with blocks that large 0 and 65535 both stand for it.
    // With smaller blocks the field is returned as it is, 0 included, so a loop stepping by this
    // length must check it first.
    return (blockSize >= 65536 && (RecordLengthField == 0 || RecordLengthField == 65535)) ? 65536 : RecordLengthField;
}

bool TExtDirRecord::NameIs(const char* text) const
{
    const size_t length = std::strlen(text);
    // Both lengths are compared because Name may have been cut short at the end of the buffer
    // while NameLength keeps the value on disk.
    return NameLength == length && Name.size() == length && std::equal(Name.begin(), Name.end(), text);
}

bool DecodeExtDirRecord(std::span<const uint8_t> buf, int64_t offset, TExtDirRecord& out)
{
    if (!InBounds(buf.size(), offset, EXT_DIR_RECORD_HEADER_SIZE)) return false;
    const auto r = buf.subspan(size_t(offset));
    out.Inode = LoadLeAs<uint32_t>(r, 0x00);
    out.RecordLengthField = LoadLeAs<uint16_t>(r, 0x04);
    out.NameLength = r[0x06];
    out.FileType = r[0x07];
    // A view into `buf`, clipped to what is left of it: NameLength 20 with 12 bytes after the
    // header gives a 12-byte Name. It is not checked against the record length.
    out.Name = r.subspan(EXT_DIR_RECORD_HEADER_SIZE,
                         std::min<size_t>(out.NameLength, r.size() - EXT_DIR_RECORD_HEADER_SIZE));
    return true;
}

bool DecodeExtDxRoot(std::span<const uint8_t> block, TExtDxRoot& out)
{
    // The index root's info follows the "." and ".." entries, which take 0x18 bytes together, and
    // ends at 0x20.
    if (!InBounds(block.size(), 0, 0x20)) return false;
    out.Reserved = LoadLeAs<uint32_t>(block, 0x18);
    out.InfoLength = block[0x1D];
    return true;
}

bool ExtIsDirectoryHeader(std::span<const uint8_t> buf, int64_t at)
{
    if (!InBounds(buf.size(), at, EXT_DIR_HEADER_SIZE)) return false;
    const auto b = buf.subspan(size_t(at), EXT_DIR_HEADER_SIZE);
    // The "." entry's name and record length first: most sectors fail there.
    if (b[0x08] != '.' || b[0x06] != 1 || b[0x04] != EXT_DIR_DOT_SIZE) return false;
    // The quick test saw only the low byte of the record length; the full 16 bits are compared
    // here, so 0x010C no longer passes for 0x000C. The ".." entry starts at 0x0C, right after the
    // "." record, and must have an inode, a length of at least 12 and a two-byte name.
    return LoadLeAs<uint32_t>(b, 0x00) != 0 && LoadLeAs<uint16_t>(b, 0x04) == EXT_DIR_DOT_SIZE && LoadLeAs<uint32_t>(b, 0x0C) != 0 &&
           LoadLeAs<uint16_t>(b, 0x10) >= 12 && b[0x12] == 2 && b[0x14] == '.' && b[0x15] == '.';
}

bool DecodeExtJournalHeader(std::span<const uint8_t> block, TExtJournalHeader& out)
{
    if (!InBounds(block.size(), 0, EXT_JOURNAL_HEADER_SIZE)) return false;
    // Journal structures are big-endian, unlike the little-endian rest of the file system.
    out.Magic = LoadBeAs<uint32_t>(block, 0x00);
    out.BlockType = LoadBeAs<uint32_t>(block, 0x04);
    out.Sequence = LoadBeAs<uint32_t>(block, 0x08);
    return true;
}

bool DecodeExtJournalSuperblock(std::span<const uint8_t> block, TExtJournalSuperblock& out)
{
    if (!InBounds(block.size(), 0, EXT_JOURNAL_SUPERBLOCK_SIZE) || !DecodeExtJournalHeader(block, out.Header))
        return false;
    out.BlockSize = LoadBeAs<uint32_t>(block, 0x0C);
    out.MaxLength = LoadBeAs<uint32_t>(block, 0x10);
    out.First = LoadBeAs<uint32_t>(block, 0x14);
    // Only a version 2 superblock defines the feature words; for other block types the bytes there
    // carry no meaning and count as no features.
    out.FeatureIncompat = out.Header.BlockType == EXT_JOURNAL_SUPERBLOCK_V2 ? LoadBeAs<uint32_t>(block, 0x28) : 0;
    return true;
}

// Plain tags take 8 bytes, wide ones 12, wide ones with CsumV2 14. CsumV3 tags are 16 bytes
// whether Wide is set or not.
int64_t TExtJournalTagFormat::Size() const { return CsumV3 ? 16 : 8 + (CsumV2 ? 2 : 0) + (Wide ? 4 : 0); }

bool DecodeExtJournalTag(std::span<const uint8_t> block, int64_t offset, const TExtJournalTagFormat& format,
                         TExtJournalTagFields& out)
{
    if (!InBounds(block.size(), offset, format.Size())) return false;
    const auto t = block.subspan(size_t(offset));
    out.Block = LoadBeAs<uint32_t>(t, 0x00);
    // CsumV3 widens the flags to 32 bits at 0x04; the older layout has 16 bits at 0x06.
    out.Flags = format.CsumV3 ? LoadBeAs<uint32_t>(t, 0x04) : LoadBeAs<uint16_t>(t, 0x06);
    // Within the bounds checked above, since Size() is at least 12 when Wide is set.
    if (format.Wide) out.Block |= int64_t(LoadBeAs<uint32_t>(t, 0x08)) << 32;
    return true;
}

void ExtRestoreEscapedBlock(std::span<uint8_t> block)
{
    if (block.size() < 4) return;
    // The journal zeroes the first word of a logged block that begins with its magic, so that the
    // copy is not mistaken for a journal block. The word goes back most significant byte first,
    // with shifts of 24, 16, 8 and 0. Call this only for copies flagged as escaped, as it
    // overwrites whatever is there.
    for (int i = 0; i < 4; ++i) block[size_t(i)] = static_cast<uint8_t>(EXT_JOURNAL_MAGIC >> (24 - 8 * i));
}
