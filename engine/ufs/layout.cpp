// UFS on-disk structures: named fields out of byte offsets.
#include "engine/ufs/layout.h"

#include <algorithm>

#include "foundation/uByteReader.h"

namespace {

uint64_t Load(std::span<const uint8_t> buf, int64_t at, int count, bool bigEndian)
{
    // The bounds are not checked here; callers first make sure that all count bytes, 4 or 8 for a
    // block pointer, lie inside buf.
    return bigEndian ? LoadBe(buf, at, count) : LoadLe(buf, at, count);
}

// An unsigned 32-bit count, widened.
int64_t U32(std::span<const uint8_t> buf, int64_t at, bool bigEndian) { return LoadAs<uint32_t>(buf, at, bigEndian); }

// A secondsSize of 8 reads a signed 64-bit count, any other value a signed 32-bit one. The sign
// matters for times before 1970: FF FF FF FF in a 4-byte field is -1, one second before the epoch.
// Nanoseconds are passed on unchecked; StampTime replaces 1000000000 or more with 0.
TUFSStamp Stamp(std::span<const uint8_t> inode, int64_t seconds, int secondsSize, int64_t nanoseconds, bool bigEndian)
{
    TUFSStamp s;
    s.Seconds = secondsSize == 8 ? LoadAs<int64_t>(inode, seconds, bigEndian) : LoadAs<int32_t>(inode, seconds, bigEndian);
    s.Nanoseconds = U32(inode, nanoseconds, bigEndian);
    return s;
}

}  // namespace

const char* UFSStatusName(TUFSStatus status)
{
    // TPointerWalk reports Cycle when its count of indirect block reads runs out, without having
    // traced a loop, hence the different wording.
    return status == TDamageStatus::Cycle ? "read budget spent" : DamageStatusName(status);
}

// Since 0 equals neither UFS1_MAGIC nor UFS2_MAGIC, a caller comparing the result needs no bounds
// test of its own.
uint32_t UFSSuperblockMagic(std::span<const uint8_t> buf, int64_t offset, bool bigEndian)
{
    if (!InBounds(buf.size(), offset, UFS_SUPERBLOCK_SIZE)) return 0;
    return LoadAs<uint32_t>(buf, offset + UFS_SUPERBLOCK_MAGIC_OFFSET, bigEndian);
}

bool DecodeUFSSuperblockFields(std::span<const uint8_t> buf, int64_t offset, bool bigEndian, TUFSSuperblock& out)
{
    if (!InBounds(buf.size(), offset, UFS_SUPERBLOCK_SIZE)) return false;
    // The magic at 0x55C ends at byte 1376, the slice's exact length, so the one check above
    // covers every read below.
    const auto s = buf.subspan(size_t(offset), UFS_SUPERBLOCK_SIZE);
    const bool b = bigEndian;
    out.SuperblockOffset = U32(s, 0x08, b);
    out.GroupHeaderOffset = U32(s, 0x0C, b);
    out.InodeTableOffset = U32(s, 0x10, b);
    out.DataOffset = U32(s, 0x14, b);
    out.GroupOffsetStep = U32(s, 0x18, b);
    out.GroupOffsetMask = LoadAs<uint32_t>(s, 0x1C, b);
    out.OldTotalFragments = U32(s, 0x24, b);
    out.GroupCount = U32(s, 0x2C, b);
    out.BlockSize = U32(s, 0x30, b);
    out.FragmentSize = U32(s, 0x34, b);
    out.FragmentsPerBlock = U32(s, 0x38, b);
    out.OldSectorsPerFragment = U32(s, 0x7C, b);
    out.GroupHeaderSize = U32(s, 0xA0, b);
    out.InodesPerGroup = U32(s, 0xB8, b);
    out.FragmentsPerGroup = U32(s, 0xBC, b);
    out.OldFreeBlocks = U32(s, 0xC4, b);
    out.OldFreeInodes = U32(s, 0xC8, b);
    out.OldFreeFragments = U32(s, 0xCC, b);
    // Both names are views into buf, not copies: they must not be used after buf is freed or
    // refilled.
    out.MountPoint = s.subspan(0xD4, UFS_VOLUME_NAME_SIZE);
    out.VolumeName = s.subspan(0x2A8, UFS_VOLUME_NAME_SIZE);
    // The 64-bit fields are signed and are read whatever the magic says, so on UFS1 or a damaged
    // volume they may be negative or meaningless. The caller picks the set that fits the layout.
    out.SuperblockLocation = LoadAs<int64_t>(s, 0x3E8, b);
    out.FreeBlocks = LoadAs<int64_t>(s, 0x3F8, b);
    out.FreeInodes = LoadAs<int64_t>(s, 0x400, b);
    out.FreeFragments = LoadAs<int64_t>(s, 0x408, b);
    out.TotalFragments = LoadAs<int64_t>(s, 0x438, b);
    out.Magic = LoadAs<uint32_t>(s, UFS_SUPERBLOCK_MAGIC_OFFSET, b);
    return true;
}

bool DecodeUFSGroupHeader(std::span<const uint8_t> buf, int64_t offset, bool bigEndian, TUFSGroupHeader& out)
{
    if (!InBounds(buf.size(), offset, UFS_GROUP_HEADER_SIZE)) return false;
    const auto h = buf.subspan(size_t(offset), UFS_GROUP_HEADER_SIZE);
    out.Magic = LoadAs<uint32_t>(h, 0x04, bigEndian);
    out.Group = U32(h, 0x0C, bigEndian);
    // Both inode counts are loaded, and the caller decides which one applies.
    out.OldInodes = LoadAs<uint16_t>(h, 0x12, bigEndian);
    out.Fragments = U32(h, 0x14, bigEndian);
    out.Inodes = U32(h, 0x74, bigEndian);
    return true;
}

bool DecodeUFSInodeFields(std::span<const uint8_t> buf, int64_t offset, bool ufs2, bool bigEndian, TUFSInodeFields& out)
{
    const int64_t size = UFSInodeSize(ufs2);
    if (!InBounds(buf.size(), offset, size)) return false;
    const auto n = buf.subspan(size_t(offset), size_t(size));
    const bool b = bigEndian;
    out.Mode = LoadAs<uint16_t>(n, 0x00, b);
    out.Links = LoadAs<uint16_t>(n, 0x02, b);
    const int width = static_cast<int>(UFSPointerSize(ufs2));
    int64_t direct = 0, indirect = 0;
    if (ufs2) {
        out.Size = LoadAs<int64_t>(n, UFS2_INODE_SIZE_FIELD, b);
        // UFS2 keeps the seconds as accessed, modified, changed, created, but the nanoseconds
        // start with modified (0x40) and then accessed (0x44), so the two offsets do not advance
        // together.
        out.Accessed = Stamp(n, 0x20, 8, 0x44, b);
        out.Modified = Stamp(n, 0x28, 8, 0x40, b);
        out.Changed = Stamp(n, 0x30, 8, 0x48, b);
        out.Created = Stamp(n, 0x38, 8, 0x4C, b);
        out.HasCreated = true;
        out.SectorsHeld = LoadAs<int64_t>(n, 0x18, b);
        direct = 0x70;
        indirect = 0xD0;
    } else {
        out.Size = LoadAs<int64_t>(n, UFS1_INODE_SIZE_FIELD, b);
        out.Accessed = Stamp(n, 0x10, 4, 0x14, b);
        out.Modified = Stamp(n, 0x18, 4, 0x1C, b);
        out.Changed = Stamp(n, 0x20, 4, 0x24, b);
        // Cleared so that a struct reused from a UFS2 inode does not keep its old birth time.
        out.Created = TUFSStamp();
        out.HasCreated = false;
        // Signed: a count with its top bit set comes out negative, and ReadInode's test for more
        // than 0 then ignores it.
        out.SectorsHeld = LoadAs<int32_t>(n, 0x68, b);
        direct = 0x28;
        indirect = 0x58;
    }
    // Twelve pointers fill the space up to the indirect ones exactly: 0x28 + 12 * 4 = 0x58 on
    // UFS1, 0x70 + 12 * 8 = 0xD0 on UFS2.
    for (int k = 0; k < UFS_DIRECT_POINTERS; ++k)
        out.Direct[k] = static_cast<int64_t>(Load(n, direct + k * width, width, b));
    for (int k = 0; k < UFS_INDIRECT_LEVELS; ++k)
        out.Indirect[k] = static_cast<int64_t>(Load(n, indirect + k * width, width, b));
    return true;
}

int64_t UFSIndirectPointer(std::span<const uint8_t> block, int64_t index, bool ufs2, bool bigEndian)
{
    const int64_t width = UFSPointerSize(ufs2);
    // The division drops a partial pointer at the end. A 32768-byte UFS2 block holds 4096, so
    // index 4095 is the last one read and 4096 gives 0.
    if (index < 0 || index >= static_cast<int64_t>(block.size()) / width) return 0;
    return static_cast<int64_t>(Load(block, index * width, static_cast<int>(width), bigEndian));
}

bool DecodeUFSDirectoryRecord(std::span<const uint8_t> buf, int64_t offset, bool bigEndian, TUFSDirectoryRecord& out)
{
    // Only the 8-byte header is known to fit. Length may be 0 and the name may run past buf, so
    // check both before stepping on or reading the name.
    if (!InBounds(buf.size(), offset, UFS_DIRECTORY_RECORD_HEADER)) return false;
    const auto r = buf.subspan(size_t(offset), UFS_DIRECTORY_RECORD_HEADER);
    out.Inode = U32(r, 0x00, bigEndian);
    out.Length = LoadAs<uint16_t>(r, 0x04, bigEndian);
    out.Type = r[0x06];
    out.NameLength = r[0x07];
    return true;
}

bool UFSMayStartDirectory(std::span<const uint8_t> buf, int64_t offset)
{
    // Type, name length and the name padded to 4 bytes: "." at 0x06, ".." at 0x12.
    static constexpr uint8_t kDot[] = {UFS_TYPE_DIRECTORY, 1, '.', 0, 0, 0};
    // The ".." record starts at byte 12, which puts its type at 12 + 6 = 0x12.
    static constexpr uint8_t kDotDot[] = {UFS_TYPE_DIRECTORY, 2, '.', '.'};
    if (!InBounds(buf.size(), offset, 24)) return false;
    const auto d = buf.subspan(size_t(offset), 24);
    return std::equal(std::begin(kDot), std::end(kDot), d.begin() + 0x06) &&
           std::equal(std::begin(kDotDot), std::end(kDotDot), d.begin() + 0x12);
}

bool UFSStartsDirectory(std::span<const uint8_t> buf, int64_t offset, bool bigEndian)
{
    if (!UFSMayStartDirectory(buf, offset)) return false;
    const auto d = buf.subspan(size_t(offset), 24);
    // The length also settles the byte order: 0C 00 is 12 in little-endian but 3072 in big-endian,
    // so a block passes for one order at most.
    TUFSDirectoryRecord dot;
    // The ".." name's padding lies inside the 24 bytes too.
    return DecodeUFSDirectoryRecord(d, 0, bigEndian, dot) && dot.Length == 12 && d[0x16] == 0 && d[0x17] == 0;
}
