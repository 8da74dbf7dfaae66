/*
 * Decodes Btrfs structures from byte buffers into the reader's own types, without reading the
 * drive itself. DecodeBtrfsSuperblock comes first and fills in the volume's geometry, tree roots
 * and system chunks, through which tree nodes can be located. A node's header is parsed next and
 * steers GetBtrfsKeyPointers or GetBtrfsItems, whose items go to the parser for their type. Items
 * only view the node's bytes, so the node buffer must outlive them. The item parsers reset their
 * output first and return false on data that is too short or holds impossible values.
 */
#include "engine/btrfs/layout.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "engine/btrfs/e_uBtrfs.h"
#include "engine/unixfs/e_uUnixReader.h"
#include "foundation/uByteReader.h"
#include "foundation/uCrc32c.h"
#include "foundation/uFunctions.h"

namespace {
// An eight-byte value with its top bit set comes out negative, which is why sizes and addresses
// are tested for being below zero after loading.
int64_t U(std::span<const uint8_t> buf, int64_t at, int count) { return static_cast<int64_t>(LoadLe(buf, at, count)); }

constexpr int64_t kMaxStripes = 256;

void CopyUUID(std::span<const uint8_t> buf, int64_t at, TBtrfsUUID& uuid)
{
    // Cleared first, so a UUID that does not fit in the buffer reads as all zeros.
    uuid = {};
    if (InBounds(buf.size(), at, 16)) std::memcpy(uuid.data(), buf.data() + at, 16);
}

std::string Name(std::span<const uint8_t> data, int64_t at, int64_t length)
{
    // A name running past its item gives an empty string, which the item parsers treat as no name.
    if (length <= 0 || !InBounds(data.size(), at, length)) return {};
    return DecodeBufferText(teUTF8, data, at, length);
}

bool PowerOfTwoIn(int64_t v, int64_t low, int64_t high)
{
    return v >= low && v <= high && std::has_single_bit(uint64_t(v));
}

TBtrfsFileType TypeOfMode(int64_t mode)
{
    // The file type sits in the top four of the mode's low 16 bits: mode 0x81A4 gives 8, a regular
    // file, and 0x41ED gives 4, a directory.
    switch ((mode & 0xF000) >> 12) {
    case 1: return bftFIFO;
    case 2: return bftCharacterDevice;
    case 4: return bftDirectory;
    case 6: return bftBlockDevice;
    case 8: return bftRegularFile;
    case 10: return bftSymbolicLink;
    case 12: return bftSocket;
    default: return bftUnknown;
    }
}

TBtrfsFileType TypeOfDirEntry(int64_t type)
{
    // Directory entries number the types differently from inode modes: 2 is a directory here but a
    // character device there, so the two switches cannot be shared.
    switch (type) {
    case 1: return bftRegularFile;
    case 2: return bftDirectory;
    case 3: return bftCharacterDevice;
    case 4: return bftBlockDevice;
    case 5: return bftFIFO;
    case 6: return bftSocket;
    case 7: return bftSymbolicLink;
    default: return bftUnknown;
    }
}

// A timespec: signed seconds (0x00), nanoseconds (0x08).
TDateTime TimeAt(std::span<const uint8_t> data, int64_t at)
{
    // Signed, since times before 1970 are negative.
    const int64_t seconds = LoadLeSigned(data, at + 0x00, 8);
    const int64_t nanoseconds = U(data, at + 0x08, 4);
    // Beyond year 9999 or before 1601 is damage, not a time.
    if (seconds < -11644473600LL || seconds > 253402300799LL) return 0;
    // A nanosecond part of a full second or more is dropped, while the seconds are kept.
    return UnixTimeToLocal(seconds, nanoseconds < 1000000000 ? nanoseconds : 0);
}

TBtrfsProfile ProfileOf(int64_t type)
{
    // The low three bits tell what a chunk holds, not how it is laid out. Type 0x24 leaves 0x20,
    // which is DUP; with no profile bit left the chunk is single.
    const int64_t bits = type & ~int64_t(7);
    if (bits & 0x8) return bpRaid0;
    if (bits & 0x10) return bpRaid1;
    if (bits & 0x20) return bpDup;
    if (bits & 0x40) return bpRaid10;
    if (bits & 0x80) return bpRaid5;
    if (bits & 0x100) return bpRaid6;
    if (bits & 0x200) return bpRaid1C3;
    if (bits & 0x400) return bpRaid1C4;
    return bpSingle;
}
}  // namespace

const char* BtrfsStatusName(TBtrfsStatus status)
{
    // CheckBtrfsNode returns BadMagic for a node whose own address differs from the one asked for,
    // hence the separate wording.
    return status == TDamageStatus::BadMagic ? "not the node named" : DamageStatusName(status);
}

// --- Superblock ----------------------------------------------------------------------

bool DecodeBtrfsSuperblockFields(std::span<const uint8_t> buf, int64_t p, TBtrfsSuperblockFields& out)
{
    // Only the fixed fields before the system chunk array must fit; the array is bounded
    // separately where it is walked.
    if (!InBounds(buf.size(), p, kBtrfsSysChunkArrayOffset)) return false;
    CopyUUID(buf, p + 0x20, out.FSUUID);
    out.Bytenr = U(buf, p + 0x30, 8);
    out.Magic = LoadLe(buf, p + 0x40, 8);
    out.Generation = U(buf, p + 0x48, 8);
    out.Root = U(buf, p + 0x50, 8);
    out.ChunkRoot = U(buf, p + 0x58, 8);
    out.TotalBytes = U(buf, p + 0x70, 8);
    out.BytesUsed = U(buf, p + 0x78, 8);
    out.DevCount = U(buf, p + 0x88, 8);
    out.SectorSize = U(buf, p + 0x90, 4);
    out.NodeSize = U(buf, p + 0x94, 4);
    out.LeafSize = U(buf, p + 0x98, 4);
    out.SysChunkArraySize = U(buf, p + 0xA0, 4);
    out.CsumType = U(buf, p + 0xC4, 2);
    out.RootLevel = LoadLeAs<uint8_t>(buf, p + 0xC6);
    out.ChunkRootLevel = LoadLeAs<uint8_t>(buf, p + 0xC7);
    return true;
}

// The two sizes may be set even when the result is false, so they count only on true.
bool CheckBtrfsGeometry(std::span<const uint8_t> buf, int64_t p, int64_t& sectorSize, int64_t& nodeSize)
{
    TBtrfsSuperblockFields sb;
    if (!DecodeBtrfsSuperblockFields(buf, p, sb) || sb.Magic != kBtrfsMagic) return false;
    sectorSize = sb.SectorSize;
    if (sectorSize == 0 || sectorSize % 512 != 0 || sectorSize > 65536) return false;
    // A superblock without a node size falls back to its leaf size.
    nodeSize = sb.NodeSize != 0 ? sb.NodeSize : sb.LeafSize;
    // Node buffers are sized from this value: bounded before anything is allocated.
    return PowerOfTwoIn(nodeSize, 4096, kBtrfsMaxNode);
}

bool DecodeBtrfsSuperblock(std::span<const uint8_t> buf, int64_t p, TBtrfsInfo& info, std::string* volumeName)
{
    int64_t sectorSize = 0, nodeSize = 0;
    TBtrfsSuperblockFields sb;
    // Both checks come before the first write to info, so a rejected superblock leaves the volume
    // as it was.
    if (!CheckBtrfsGeometry(buf, p, sectorSize, nodeSize) || !DecodeBtrfsSuperblockFields(buf, p, sb)) return false;
    info.SectorSize = sectorSize;
    info.NodeSize = nodeSize;
    info.UUID = sb.FSUUID;
    info.Generation = sb.Generation;
    info.Root = sb.Root;
    info.Chunk = sb.ChunkRoot;
    info.TotalBytes = sb.TotalBytes;
    info.BytesUsed = sb.BytesUsed;
    info.DevCount = sb.DevCount;
    info.CsumType = sb.CsumType;
    info.RootLevel = sb.RootLevel;
    info.ChunkRootLevel = sb.ChunkRootLevel;
    // A damaged device item does not reject the superblock; it is replaced by an empty one.
    if (!ParseBtrfsDevItem(buf, p + sb.DevItemOffset, info.DevItem)) info.DevItem = TBtrfsDevItem();
    if (volumeName) *volumeName = DecodeBufferText(teUTF8, buf, p + sb.LabelOffset, sb.LabelSize);
    info.Chunks.clear();
    // Only the system chunks follow here, so the chunk tree has to be read again before other
    // addresses can be mapped.
    info.ChunksFilled = false;
    // The system chunk array: a key and a chunk item, one after the other.
    const int64_t arraySize = std::min(sb.SysChunkArraySize, kBtrfsSysChunkArrayMax);
    // The array's stated size comes from disk, so the end is held to both the array's maximum and
    // the buffer.
    const int64_t end = std::min<int64_t>(p + kBtrfsSysChunkArrayOffset + arraySize, static_cast<int64_t>(buf.size()));
    for (int64_t at = p + kBtrfsSysChunkArrayOffset; at + kBtrfsKeySize + kBtrfsChunkItemFixed <= end;) {
        TBtrfsKey key;
        ParseBtrfsKey(buf, at, key);
        if (key.ItemType != btChunkItem) break;
        // Taken from the raw item, because the step to the next entry needs it even when the item
        // itself is refused.
        const int64_t stripes = BtrfsChunkItemStripes(buf, at + kBtrfsKeySize);
        TBtrfsChunk chunk;
        if (key.Offset >= 0 &&
            ParseBtrfsChunkItem(buf.first(static_cast<size_t>(end)), at + kBtrfsKeySize, key.Offset, chunk)) {
            if (!AddBtrfsChunk(info.Chunks, std::move(chunk))) ++info.Damage.BadChunkItems;
        } else {
            ++info.Damage.BadChunkItems;
        }
        // Without a valid stripe count the item's length is unknown, and so is the place of the
        // next key.
        if (stripes < 1) break;
        // Entries vary in length: a key of 17 bytes, 48 fixed bytes and two stripes of 32 make a
        // step of 129.
        at += kBtrfsKeySize + kBtrfsChunkItemFixed + kBtrfsStripeSize * stripes;
    }
    return true;
}

// --- Keys and nodes ------------------------------------------------------------------

bool ParseBtrfsKey(std::span<const uint8_t> buf, int64_t at, TBtrfsKey& key)
{
    // The key is left unchanged when it does not fit.
    if (!InBounds(buf.size(), at, kBtrfsKeySize)) return false;
    key.ObjectID = U(buf, at + 0x00, 8);
    key.ItemType = LoadLeAs<uint8_t>(buf, at + 0x08);
    // The key is packed, so the offset follows the one-byte type directly at an odd position.
    key.Offset = U(buf, at + 0x09, 8);
    return true;
}

bool ParseBtrfsNodeHeader(std::span<const uint8_t> buf, int64_t at, TBtrfsNodeHeader& h)
{
    h = TBtrfsNodeHeader();
    if (!InBounds(buf.size(), at, kBtrfsNodeHeader)) return false;
    CopyUUID(buf, at + 0x20, h.FSUUID);
    h.LogicalAddress = U(buf, at + 0x30, 8);
    h.Flags = U(buf, at + 0x38, 8);
    // The same byte as the highest of Flags, since 0x38 + 7 is 0x3F; it is kept apart because
    // BtrfsLooksLikeLeaf tests it alone.
    h.BackrefRev = LoadLeAs<uint8_t>(buf, at + 0x3F);
    CopyUUID(buf, at + 0x40, h.ChunkTreeUUID);
    h.Generation = U(buf, at + 0x50, 8);
    h.Owner = U(buf, at + 0x58, 8);
    h.ItemsCount = U(buf, at + 0x60, 4);
    h.Level = LoadLeAs<uint8_t>(buf, at + 0x64);
    return true;
}

bool DecodeBtrfsItemHeader(std::span<const uint8_t> buf, int64_t at, TBtrfsItemHeader& item)
{
    if (!InBounds(buf.size(), at, kBtrfsItemSize) || !ParseBtrfsKey(buf, at, item.Key)) return false;
    item.DataOffset = U(buf, at + 0x11, 4);
    item.DataSize = U(buf, at + 0x15, 4);
    return true;
}

// Pointers exist only in nodes above level 0; for a leaf the list is empty.
std::vector<TBtrfsPointer> GetBtrfsKeyPointers(std::span<const uint8_t> node, const TBtrfsNodeHeader& h)
{
    std::vector<TBtrfsPointer> result;
    if (h.Level <= 0 || h.Level >= 8) return result;
    // The count in the header may be damaged, so it is capped by what fits: a 16384-byte node has
    // room for (16384 - 101) / 33 = 493 pointers.
    const int64_t fit = (static_cast<int64_t>(node.size()) - kBtrfsNodeHeader) / kBtrfsKeyPointerSize;
    const int64_t count = std::min(h.ItemsCount, fit);
    for (int64_t i = 0; i < count; ++i) {
        const int64_t at = kBtrfsNodeHeader + kBtrfsKeyPointerSize * i;
        TBtrfsPointer p;
        if (!InBounds(node.size(), at, kBtrfsKeyPointerSize) || !ParseBtrfsKey(node, at, p.Key)) break;
        p.LogicalAddress = U(node, at + 0x11, 8);
        p.Generation = U(node, at + 0x19, 8);
        result.push_back(p);
    }
    return result;
}

std::vector<TBtrfsItem> GetBtrfsItems(std::span<const uint8_t> node, const TBtrfsNodeHeader& h)
{
    std::vector<TBtrfsItem> result;
    if (h.Level != 0 || h.ItemsCount <= 0) return result;
    const int64_t size = std::min<int64_t>(static_cast<int64_t>(node.size()), kBtrfsMaxNode);
    const int64_t fit = (size - kBtrfsNodeHeader) / kBtrfsItemSize;
    const int64_t count = std::min(h.ItemsCount, fit);
    result.reserve(static_cast<size_t>(std::max<int64_t>(count, 0)));
    for (int64_t i = 0; i < count; ++i) {
        TBtrfsItemHeader header;
        if (!DecodeBtrfsItemHeader(node, kBtrfsNodeHeader + kBtrfsItemSize * i, header)) break;
        // Data offsets count from the end of the node header, not from the node's start: offset
        // 16123 lies at byte 16224 of the node.
        const int64_t first = kBtrfsNodeHeader + header.DataOffset;
        if (header.DataSize <= 0 || first + header.DataSize > size) break;
        // The data is a view into node, not a copy.
        result.push_back({header.Key, node.subspan(static_cast<size_t>(first), static_cast<size_t>(header.DataSize))});
    }
    return result;
}

// False means only that no mismatch was found: checksum types other than CRC-32C and blocks too
// short are not tested. The sum covers everything after the checksum field up to the end of block,
// so block must be cut to the exact size of the structure.
bool BtrfsChecksumFails(std::span<const uint8_t> block, int64_t csumType)
{
    if (csumType != 0 || block.size() <= kBtrfsCsumSize) return false;
    const uint32_t crc = ~Crc32cUpdate(0xFFFFFFFF, block.subspan(kBtrfsCsumSize));
    return crc != static_cast<uint32_t>(U(block, 0, 4));
}

// The header in h is filled in even when a check fails. The node's checksum is not part of this
// test.
TBtrfsStatus CheckBtrfsNode(std::span<const uint8_t> node, int64_t address, int32_t expectedLevel, int32_t maxLevel,
                            TBtrfsNodeHeader& h)
{
    if (!ParseBtrfsNodeHeader(node, 0, h)) return TBtrfsStatus::OutOfRange;
    // A node records its own logical address, so a mismatch shows that other content now lies at
    // this place.
    if (h.LogicalAddress != address) return TBtrfsStatus::BadMagic;
    // maxLevel is exclusive, and a negative expectedLevel accepts each level below it.
    if (h.Level >= maxLevel || (expectedLevel >= 0 && h.Level != expectedLevel)) return TBtrfsStatus::BadValue;
    return TBtrfsStatus::Ok;
}

bool BtrfsLooksLikeLeaf(std::span<const uint8_t> buf, int64_t p)
{
    TBtrfsNodeHeader h;
    // Requires room for one item header too, because BtrfsLeafSize reads the first item next to
    // the header.
    if (!InBounds(buf.size(), p, kBtrfsNodeHeader + kBtrfsItemSize) || !ParseBtrfsNodeHeader(buf, p, h)) return false;
    if (h.Level != 0 || h.BackrefRev != kBtrfsMixedBackref) return false;
    // Tests against the largest node allowed, as the leaf's own size is not known here.
    if (h.ItemsCount < 1 || h.ItemsCount > (kBtrfsMaxNode - kBtrfsNodeHeader) / kBtrfsItemSize) return false;
    if (h.LogicalAddress <= 0) return false;
    return !IsZeroUUID(h.FSUUID) && !IsZeroUUID(h.ChunkTreeUUID);
}

int64_t BtrfsLeafSize(std::span<const uint8_t> buf, int64_t p)
{
    TBtrfsItemHeader first;
    if (!DecodeBtrfsItemHeader(buf, p + kBtrfsNodeHeader, first)) return 0;
    // Item data is packed from the leaf's end backwards, so the first item's data ends where the
    // leaf does. Offset 16123 and size 160 plus the 101-byte header give 16384; a sum that is no
    // valid node size returns 0.
    const int64_t size = first.DataOffset + first.DataSize + kBtrfsNodeHeader;
    return size >= 4096 && size <= kBtrfsMaxNode && std::has_single_bit(uint64_t(size)) ? size : 0;
}

// --- Items ---------------------------------------------------------------------------

bool ParseBtrfsInode(std::span<const uint8_t> d, TBtrfsInode& inode)
{
    inode = TBtrfsInode();
    if (static_cast<int64_t>(d.size()) < kBtrfsInodeItemSize) return false;
    inode.Generation = U(d, 0x00, 8);
    inode.TransID = U(d, 0x08, 8);
    inode.Size = U(d, 0x10, 8);
    inode.UsedBytes = U(d, 0x18, 8);
    inode.Links = U(d, 0x28, 4);
    inode.FileType = TypeOfMode(U(d, 0x34, 4));
    inode.Flags = U(d, 0x40, 8);
    // The four times lie 12 bytes apart, eight for the seconds and four for the nanoseconds; the
    // last ends at 0xA0.
    inode.Accessed = TimeAt(d, 0x70);
    inode.Changed = TimeAt(d, 0x7C);
    inode.Modified = TimeAt(d, 0x88);
    inode.Created = TimeAt(d, 0x94);
    // A negative size rejects the inode, though the other fields stay filled in.
    return inode.Size >= 0;
}

bool ParseBtrfsRootItem(std::span<const uint8_t> d, TBtrfsRootItem& root)
{
    root = TBtrfsRootItem();
    // A root item begins with a complete inode item, which is why its own fields start at 0xA0.
    if (static_cast<int64_t>(d.size()) < kBtrfsRootItemCore || !ParseBtrfsInode(d, root.Inode)) return false;
    root.Generation = U(d, 0xA0, 8);
    root.RootDir = U(d, 0xA8, 8);
    // The logical address of the tree's top node; DataSum starts from this value in the checksum
    // tree's root item.
    root.Bytenr = U(d, 0xB0, 8);
    return true;
}

bool ParseBtrfsInodeRef(const TBtrfsItem& item, TBtrfsInodeRef& ref)
{
    ref = TBtrfsInodeRef();
    ref.ObjectID = item.Key.ObjectID;
    ref.ParentID = item.Key.Offset;
    ref.Index = U(item.Data, 0x00, 8);
    // Reads only the first reference of the item; ParseBtrfsInodeRefs goes through all that are
    // packed into it.
    ref.Name = Name(item.Data, 0x0A, U(item.Data, 0x08, 2));
    return !ref.Name.empty();
}

bool ParseBtrfsInodeRefs(const TBtrfsItem& item, std::vector<TBtrfsInodeRef>& refs)
{
    refs.clear();
    const bool extended = item.Key.ItemType == btInodeExtRef;
    if (!extended && item.Key.ItemType != btInodeRef) return false;
    const int64_t size = static_cast<int64_t>(item.Data.size());
    // A reference's fixed part: parent and index of an extended one, the index of a plain one, then the length.
    const int64_t head = extended ? 0x12 : 0x0A;
    for (int64_t at = 0; at + head <= size;) {
        // In both forms the name's length is the last two bytes of the fixed part.
        const int64_t length = U(item.Data, at + head - 2, 2);
        // A reference cut off by the item's end stops the walk, but those before it are kept.
        if (at + head + length > size) break;
        TBtrfsInodeRef ref;
        ref.ObjectID = item.Key.ObjectID;
        // A plain reference has its parent in the key's offset. An extended one has a hash there,
        // so the parent comes from the data.
        ref.ParentID = extended ? U(item.Data, at, 8) : item.Key.Offset;
        ref.Index = U(item.Data, at + (extended ? 0x08 : 0x00), 8);
        ref.Name = Name(item.Data, at + head, length);
        if (!ref.Name.empty() && ref.ParentID > 0) refs.push_back(std::move(ref));
        // Also steps over references that were not kept: a plain one with a five-byte name takes
        // 10 + 5 = 15 bytes.
        at += head + length;
    }
    return !refs.empty();
}

bool ParseBtrfsDirItem(const TBtrfsItem& item, int64_t owner, TBtrfsDirItem& dir)
{
    dir = TBtrfsDirItem();
    TBtrfsKey location;
    // Only entries that lead to an inode are taken; an entry whose location is a subvolume's root
    // is refused.
    if (!ParseBtrfsKey(item.Data, 0x00, location) || location.ItemType != btInodeItem) return false;
    dir.SubVolumeID = owner;
    dir.ObjectID = location.ObjectID;
    dir.ParentID = item.Key.ObjectID;
    dir.FileType = InBounds(item.Data.size(), 0x1D, 1) ? TypeOfDirEntry(LoadLeAs<uint8_t>(item.Data, 0x1D)) : bftUnknown;
    // The name's length at 0x1B and the type at 0x1D close the fixed part, so the name begins at
    // 0x1E.
    dir.Name = Name(item.Data, 0x1E, U(item.Data, 0x1B, 2));
    return dir.FileType != bftUnknown && !dir.Name.empty();
}

bool ParseBtrfsRootRef(std::span<const uint8_t> d, TBtrfsRootRef& ref)
{
    ref = TBtrfsRootRef();
    if (d.size() < 0x12) return false;
    ref.SubtreeID = U(d, 0x00, 8);
    ref.Name = Name(d, 0x12, U(d, 0x10, 2));
    return !ref.Name.empty();
}

// FileOffset is not in the item's data; the caller must set it from the item's key, as
// LoadFileExtents does.
bool ParseBtrfsExtent(std::span<const uint8_t> d, TBtrfsExtent& e)
{
    constexpr int64_t kInlineData = 0x15, kRegularSize = 0x35;
    e = TBtrfsExtent();
    if (static_cast<int64_t>(d.size()) < kInlineData) return false;
    e.Generation = U(d, 0x00, 8);
    e.DecodedSize = U(d, 0x08, 8);
    e.Compression = LoadLeAs<uint8_t>(d, 0x10);
    e.Encryption = LoadLeAs<uint8_t>(d, 0x11);
    e.Type = LoadLeAs<uint8_t>(d, 0x14);
    if (e.DecodedSize < 0) return false;
    if (e.Type == 0) {
        // Copied rather than viewed, so the extent remains valid after the node buffer is used for
        // the next leaf.
        e.InlineData.assign(d.begin() + kInlineData, d.end());
        // For compressed inline data this is the size after decoding, not the number of bytes
        // stored.
        e.FileSize = e.DecodedSize;
        return true;
    }
    // Other extents have four eight-byte fields where inline data would begin: 0x15 + 32 = 0x35.
    if (static_cast<int64_t>(d.size()) < kRegularSize) return false;
    e.VirtualAddress = U(d, 0x15, 8);
    e.ExtentSize = U(d, 0x1D, 8);
    e.ExtentOffset = U(d, 0x25, 8);
    e.FileSize = U(d, 0x2D, 8);
    // Address 0 passes, as it marks a hole; only negative values are refused.
    return e.VirtualAddress >= 0 && e.ExtentSize >= 0 && e.ExtentOffset >= 0 && e.FileSize >= 0;
}

bool ParseBtrfsDevItem(std::span<const uint8_t> buf, int64_t at, TBtrfsDevItem& dev)
{
    dev = TBtrfsDevItem();
    if (!InBounds(buf.size(), at, kBtrfsDevItemSize)) return false;
    const int64_t sectorSize = U(buf, at + 0x20, 4);
    // A sector size that cannot be right is taken as a sign that no device item lies here.
    if (sectorSize == 0 || sectorSize % 512 != 0) return false;
    dev.ID = U(buf, at + 0x00, 8);
    dev.TotalBytes = U(buf, at + 0x08, 8);
    dev.BytesUsed = U(buf, at + 0x10, 8);
    CopyUUID(buf, at + 0x42, dev.UUID);
    CopyUUID(buf, at + 0x52, dev.FSUUID);
    // Implausible totals are both set to 0, while the device's id and UUIDs remain usable.
    if (dev.TotalBytes < 0 || dev.BytesUsed < 0) dev.TotalBytes = dev.BytesUsed = 0;
    return true;
}

// Does no bounds check of its own; both callers first make sure that the item's fixed part fits.
int64_t BtrfsChunkItemStripes(std::span<const uint8_t> buf, int64_t at) { return U(buf, at + 0x2C, 2); }

bool ParseBtrfsChunkItem(std::span<const uint8_t> buf, int64_t a, int64_t logical, TBtrfsChunk& c)
{
    c = TBtrfsChunk();
    if (!InBounds(buf.size(), a, kBtrfsChunkItemFixed)) return false;
    c.AddressVirtual = logical;
    c.Size = U(buf, a + 0x00, 8);
    c.StripeLength = U(buf, a + 0x10, 8);
    c.Type = U(buf, a + 0x18, 8);
    c.MinimalIO = static_cast<int32_t>(U(buf, a + 0x28, 4));
    c.Profile = ProfileOf(c.Type);
    const int64_t stripes = BtrfsChunkItemStripes(buf, a);
    c.SubStripes = static_cast<int32_t>(U(buf, a + 0x2E, 2));
    // Ensures that the chunk's end, address plus size, can be computed without overflow.
    if (logical < 0 || c.Size <= 0 || logical > INT64_MAX - c.Size) return false;
    if (stripes < 1 || stripes > kMaxStripes) return false;
    // Checked for the whole stripe table at once, so the loop below can read each stripe directly.
    if (!InBounds(buf.size(), a + kBtrfsChunkItemFixed, kBtrfsStripeSize * stripes)) return false;
    const bool striped = c.Profile == bpRaid0 || c.Profile == bpRaid10 || c.Profile == bpRaid5 || c.Profile == bpRaid6;
    // Only the striped profiles are held to a valid stripe length; for the others the value is
    // kept unchecked.
    if (striped && !PowerOfTwoIn(c.StripeLength, 4096, int64_t(1) << 30)) return false;
    // RAID10 stripes form groups of SubStripes copies: four stripes with two copies make two
    // groups, while five would leave one incomplete.
    if (c.Profile == bpRaid10 && (c.SubStripes < 2 || stripes % c.SubStripes != 0)) return false;
    // At least one stripe must remain for data beside the parity: one of two for RAID5, one of
    // three for RAID6.
    if ((c.Profile == bpRaid5 && stripes < 2) || (c.Profile == bpRaid6 && stripes < 3)) return false;
    for (int64_t i = 0; i < stripes; ++i) {
        // A stripe: device id (0x00), byte offset on it (0x08), device UUID (0x10).
        const int64_t s = a + kBtrfsChunkItemFixed + kBtrfsStripeSize * i;
        TBtrfsStripe stripe;
        stripe.DeviceID = U(buf, s + 0x00, 8);
        stripe.Offset = U(buf, s + 0x08, 8);
        CopyUUID(buf, s + 0x10, stripe.DeviceUUID);
        // An end of the chunk on the device beyond the 64-bit range makes the whole item fail; c
        // may then hold some of its stripes.
        if (stripe.Offset < 0 || stripe.Offset > INT64_MAX - c.Size) return false;
        c.Stripes.push_back(stripe);
    }
    return true;
}

// --- Compressed extents --------------------------------------------------------------

int64_t BtrfsLZOLength(std::span<const uint8_t> in, int64_t at) { return U(in, at, 4); }
