// Btrfs tree nodes and the items the reader uses; every parser is bounded by
// the buffer it is given.
#include <algorithm>
#include <cstring>

#include "engine/btrfs/e_uBtrfs.h"
#include "engine/e_uGeneral.h"
#include "foundation/uFunctions.h"

namespace {
// Turns raw tree-node and item bytes into the structs of layout.h. A caller decodes the node
// header first, then hands it with the same buffer to GetBtrfsKeyPointers for an internal node or
// GetBtrfsItems for a leaf, and passes each item to the parser for its type. Nothing is kept
// between calls. The items' data are views into the node, so the node buffer must outlive them;
// names and inline data are copied out.
int64_t Le(std::span<const uint8_t> buf, int64_t at, int64_t n) { return ReadBufferValue(buf, boLittleEndian, at, n); }

// An identifier that does not fit comes out all zero; the caller gets no other sign of it.
void CopyUUID(std::span<const uint8_t> buf, int64_t at, TBtrfsUUID& uuid)
{
    uuid = {};
    if (at >= 0 && at + 16 <= static_cast<int64_t>(buf.size())) std::memcpy(uuid.data(), buf.data() + at, 16);
}

// An empty result doubles as the failure sign: the name parsers below return False on it, so a
// length of 0 and a name running past the item's end are refused alike.
std::string Name(std::span<const uint8_t> data, int64_t at, int64_t length)
{
    if (length <= 0 || at < 0 || at + length > static_cast<int64_t>(data.size())) return {};
    return DecodeBufferText(teUTF8, data, at, length);
}

TBtrfsFileType TypeOfMode(int64_t mode)
{
    // The type is the top four bits of the 16-bit mode: 0x81A4 & 0xF000 is 0x8000, shifted down 8,
    // a regular file.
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

// Directory entries number the types differently from the mode: 2 is a directory here but a
// character device in TypeOfMode, so the two tables cannot stand in for each other.
TBtrfsFileType TypeOfDirEntry(int64_t type)
{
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

TDateTime TimeAt(std::span<const uint8_t> data, int64_t at)
{
    const int64_t seconds = ReadBufferValueSigned(data, at, 8);
    const int64_t nanoseconds = Le(data, at + 8, 4);
    // Beyond year 9999 or before 1601 is damage, not a time.
    if (seconds < -11644473600LL || seconds > 253402300799LL) return 0;
    // A nanosecond count of a second or more is dropped, and the time keeps its whole seconds.
    return UnixTimeToLocal(seconds, nanoseconds < 1000000000 ? nanoseconds : 0);
}
}  // namespace

bool ParseBtrfsKey(std::span<const uint8_t> buf, int64_t at, TBtrfsKey& key)
{
    if (at < 0 || at + 17 > static_cast<int64_t>(buf.size())) return false;
    key.ObjectID = Le(buf, at, 8);
    key.ItemType = buf[at + 8];
    key.Offset = Le(buf, at + 9, 8);
    return true;
}

bool ParseBtrfsNodeHeader(std::span<const uint8_t> buf, int64_t at, TBtrfsNodeHeader& h)
{
    // Cleared before the bounds check, so a failed call leaves an item count of 0, from which
    // GetBtrfsItems gives nothing.
    h = TBtrfsNodeHeader();
    if (at < 0 || at + kBtrfsNodeHeader > static_cast<int64_t>(buf.size())) return false;
    CopyUUID(buf, at + 32, h.FSUUID);
    h.LogicalAddress = Le(buf, at + 48, 8);
    h.Flags = Le(buf, at + 56, 8);
    CopyUUID(buf, at + 64, h.ChunkTreeUUID);
    h.Generation = Le(buf, at + 80, 8);
    h.Owner = Le(buf, at + 88, 8);
    h.ItemsCount = Le(buf, at + 96, 4);
    h.Level = buf[at + 100];
    return true;
}

std::vector<TBtrfsPointer> GetBtrfsKeyPointers(std::span<const uint8_t> node, const TBtrfsNodeHeader& h)
{
    std::vector<TBtrfsPointer> result;
    if (h.Level <= 0 || h.Level >= 8) return result;
    // The stated count is capped by what the node can hold, so a damaged count cannot run past it:
    // 16384 bytes give (16384 - 101) / 33 = 493 pointers.
    const int64_t fit = (static_cast<int64_t>(node.size()) - kBtrfsNodeHeader) / 33;
    const int64_t count = std::min(h.ItemsCount, fit);
    for (int64_t i = 0; i < count; ++i) {
        const int64_t at = kBtrfsNodeHeader + 33 * i;
        TBtrfsPointer p;
        if (!ParseBtrfsKey(node, at, p.Key)) break;
        p.LogicalAddress = Le(node, at + 17, 8);
        p.Generation = Le(node, at + 25, 8);
        result.push_back(p);
    }
    return result;
}

std::vector<TBtrfsItem> GetBtrfsItems(std::span<const uint8_t> node, const TBtrfsNodeHeader& h)
{
    std::vector<TBtrfsItem> result;
    if (h.Level != 0 || h.ItemsCount <= 0) return result;
    const int64_t size = std::min<int64_t>(static_cast<int64_t>(node.size()), kBtrfsMaxNode);
    const int64_t fit = (size - kBtrfsNodeHeader) / 25;
    const int64_t count = std::min(h.ItemsCount, fit);
    // A node shorter than its header can make the count negative, which as a size_t would ask for
    // an enormous reservation.
    result.reserve(static_cast<size_t>(std::max<int64_t>(count, 0)));
    for (int64_t i = 0; i < count; ++i) {
        const int64_t at = kBtrfsNodeHeader + 25 * i;
        TBtrfsItem item;
        if (!ParseBtrfsKey(node, at, item.Key)) break;
        const int64_t offset = Le(node, at + 17, 4), length = Le(node, at + 21, 4);
        // Data offsets count from the header's end. In a 16384-byte node, offset 16123 with length
        // 160 starts at 16224 and ends exactly at 16384, which still fits.
        const int64_t first = kBtrfsNodeHeader + offset;
        if (length <= 0 || first + length > size) break;
        item.Data = node.subspan(static_cast<size_t>(first), static_cast<size_t>(length));
        result.push_back(item);
    }
    return result;
}

bool ParseBtrfsInode(std::span<const uint8_t> d, TBtrfsInode& inode)
{
    inode = TBtrfsInode();
    // This one check covers every read below: the last, the creation time's nanoseconds, ends at
    // 148 + 12 = 160.
    if (d.size() < 160) return false;
    inode.Generation = Le(d, 0, 8);
    inode.TransID = Le(d, 8, 8);
    inode.Size = Le(d, 16, 8);
    inode.UsedBytes = Le(d, 24, 8);
    inode.Links = Le(d, 40, 4);
    inode.FileType = TypeOfMode(Le(d, 52, 4));
    inode.Flags = Le(d, 64, 8);
    inode.Accessed = TimeAt(d, 112);
    inode.Changed = TimeAt(d, 124);
    inode.Modified = TimeAt(d, 136);
    inode.Created = TimeAt(d, 148);
    // A size with its top bit set reads as negative and fails the inode, though the fields are
    // already filled by then.
    return inode.Size >= 0;
}

// Takes only the item's first name; the key supplies the inode and its parent.
bool ParseBtrfsInodeRef(const TBtrfsItem& item, TBtrfsInodeRef& ref)
{
    ref = TBtrfsInodeRef();
    ref.ObjectID = item.Key.ObjectID;
    ref.ParentID = item.Key.Offset;
    ref.Name = Name(item.Data, 10, Le(item.Data, 8, 2));
    return !ref.Name.empty();
}

bool ParseBtrfsDirItem(const TBtrfsItem& item, int64_t owner, TBtrfsDirItem& dir)
{
    dir = TBtrfsDirItem();
    TBtrfsKey location;
    // An entry whose location key is not an inode item, such as one leading to a subvolume's root
    // item, is refused: its object would be a tree, not an inode of this one.
    if (!ParseBtrfsKey(item.Data, 0, location) || location.ItemType != btInodeItem) return false;
    dir.SubVolumeID = owner;
    dir.ObjectID = location.ObjectID;
    dir.ParentID = item.Key.ObjectID;
    dir.FileType = item.Data.size() > 29 ? TypeOfDirEntry(item.Data[29]) : bftUnknown;
    dir.Name = Name(item.Data, 30, Le(item.Data, 27, 2));
    return dir.FileType != bftUnknown && !dir.Name.empty();
}

bool ParseBtrfsRootRef(std::span<const uint8_t> d, TBtrfsRootRef& ref)
{
    ref = TBtrfsRootRef();
    if (d.size() < 18) return false;
    ref.SubtreeID = Le(d, 0, 8);
    ref.Name = Name(d, 18, Le(d, 16, 2));
    return !ref.Name.empty();
}

bool ParseBtrfsExtent(std::span<const uint8_t> d, TBtrfsExtent& e)
{
    e = TBtrfsExtent();
    // The type at byte 20 is the last byte that both layouts share, so 21 bytes are the least that
    // can be read.
    if (d.size() <= 20) return false;
    e.Generation = Le(d, 0, 8);
    e.DecodedSize = Le(d, 8, 8);
    e.Compression = d[16];
    e.Encryption = d[17];
    e.Type = d[20];
    if (e.DecodedSize < 0) return false;
    if (e.Type == 0) {
        e.InlineData.assign(d.begin() + 21, d.end());
        // The size comes from the decoded size, not from InlineData, which may hold compressed
        // bytes and so be shorter.
        e.FileSize = e.DecodedSize;
        return true;
    }
    if (d.size() < 53) return false;
    e.VirtualAddress = Le(d, 21, 8);
    e.ExtentSize = Le(d, 29, 8);
    e.ExtentOffset = Le(d, 37, 8);
    e.FileSize = Le(d, 45, 8);
    // An address of 0 passes, as it marks a hole; only values that read as negative are refused.
    return e.VirtualAddress >= 0 && e.ExtentSize >= 0 && e.ExtentOffset >= 0 && e.FileSize >= 0;
}

bool ParseBtrfsDevItem(std::span<const uint8_t> buf, int64_t at, TBtrfsDevItem& dev)
{
    dev = TBtrfsDevItem();
    if (at < 0 || at + 98 > static_cast<int64_t>(buf.size())) return false;
    const int64_t sectorSize = Le(buf, at + 32, 4);
    if (sectorSize == 0 || sectorSize % 512 != 0) return false;
    dev.ID = Le(buf, at, 8);
    dev.TotalBytes = Le(buf, at + 8, 8);
    dev.BytesUsed = Le(buf, at + 16, 8);
    CopyUUID(buf, at + 66, dev.UUID);
    CopyUUID(buf, at + 82, dev.FSUUID);
    // Sizes that read as negative are zeroed together, but the device is still returned with its
    // ID and identifiers.
    if (dev.TotalBytes < 0 || dev.BytesUsed < 0) dev.TotalBytes = dev.BytesUsed = 0;
    return true;
}
