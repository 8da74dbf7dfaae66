/*
 * Turns raw APFS bytes into checked structs, with no disk access and no state kept between calls.
 * Superblocks are decoded in two layers: a Fields function copies what is on disk, then a stricter
 * one tests type, magic and ranges and fills the struct the reader works with. Tree data goes
 * through DecodeAPFSNode, which cuts a block into key and value spans, and these feed the
 * map-entry, inode, directory and extent parsers. The one thing carried from call to call is the
 * caller's TAPFSTreeInfo: a root node fills it, and fixed-size nodes below that root need it.
 */
#include "engine/apfs/layout.h"

#include <algorithm>

#include "engine/e_uGeneral.h"
#include "foundation/uByteReader.h"
#include "foundation/uFunctions.h"

namespace {
// Container and volume superblocks both keep their magic here, so APFSMagicAt serves either.
constexpr int64_t kMagicOffset = 0x20;

// The result is signed: an 8-byte field with its top bit set comes out negative, which is why
// later checks against zero also reject absurdly large values. Fields of 4 bytes or fewer cannot
// be negative.
int64_t U(std::span<const uint8_t> buf, int64_t at, int count) { return static_cast<int64_t>(LoadLe(buf, at, count)); }

// Gives 32 lowercase digits in disk order without dashes, high half of each byte first: 0x4A
// becomes "4a".
std::string HexUUID(std::span<const uint8_t> buf, int64_t at)
{
    static const char* digits = "0123456789abcdef";
    std::string s;
    for (int64_t i = 0; i < 16; ++i) {
        const auto b = static_cast<uint8_t>(LoadLe(buf, at + i, 1));
        s += digits[b >> 4];
        s += digits[b & 15];
    }
    return s;
}

// The top four bits of a POSIX mode hold the file type: 0x81A4 (a regular file, rw-r--r--) masks
// to 0x8000. Symbolic links, devices and the like become aftOther.
TAPFSFileType ModeType(int64_t mode)
{
    switch (mode & 0xF000) {
    case 0x4000: return aftDirectory;
    case 0x8000: return aftRegularFile;
    case 0: return aftUnknown;
    default: return aftOther;
    }
}

// Directory records hold the same type codes as a mode, but shifted down by 12 bits: 8 here is
// 0x8000 there.
TAPFSFileType DirType(int64_t type)
{
    switch (type & 0xF) {
    case 4: return aftDirectory;
    case 8: return aftRegularFile;
    case 0: return aftUnknown;
    default: return aftOther;
    }
}
}  // namespace

// --- Object header -------------------------------------------------------------

bool ReadAPFSObjectHeader(std::span<const uint8_t> buf, int64_t at, TAPFSObjectHeader& h)
{
    if (!InBounds(buf.size(), at, APFS_OBJECT_HEADER_SIZE)) return false;
    h.Checksum = LoadLe(buf, at + 0x00, 8);
    h.Oid = U(buf, at + 0x08, 8);
    h.Xid = U(buf, at + 0x10, 8);
    // Just the low byte is kept, so the value compares directly with the APFS_TYPE constants; the
    // storage bits land in Flags.
    h.Type = static_cast<uint8_t>(LoadLe(buf, at + 0x18, 1));
    h.Flags = static_cast<uint16_t>(LoadLe(buf, at + 0x1A, 2));
    h.Subtype = static_cast<uint8_t>(LoadLe(buf, at + 0x1C, 1));
    return true;
}

// Unlike Header.Type this keeps 16 bits, so a nonzero second byte makes the two differ.
uint16_t APFSObjectType(std::span<const uint8_t> buf, int64_t at)
{
    return static_cast<uint16_t>(LoadLe(buf, at + 0x18, 2));
}

// Two running sums modulo 2^32 - 1 over the 32-bit words after the stored checksum. The halves are
// chosen so that summing on over c1 and then c2 brings both sums to zero. For a 4096-byte block
// whose first summed word is 1 and the rest 0, sum1 is 1 and sum2 is 1022, giving c1 = 0xFFFFFC00
// and c2 = 1022. A block of zeros gives all ones, so its stored 0 does not match.
uint64_t APFSChecksum(std::span<const uint8_t> block)
{
    const uint64_t mod = 0xFFFFFFFFull;
    uint64_t sum1 = 0, sum2 = 0;
    for (size_t at = 8; at + 4 <= block.size(); at += 4) {
        const uint64_t w = LoadLe(block, int64_t(at), 4);
        sum1 = (sum1 + w) % mod;
        sum2 = (sum2 + sum1) % mod;
    }
    const uint64_t c1 = mod - ((sum1 + sum2) % mod);
    const uint64_t c2 = mod - ((sum1 + c1) % mod);
    return c2 << 32 | c1;
}

// The span must be exactly one object block: the sum runs to its end, so a longer or shorter
// buffer gives another result.
bool APFSChecksumValid(std::span<const uint8_t> block)
{
    TAPFSObjectHeader h;
    return ReadAPFSObjectHeader(block, 0, h) && h.Checksum == APFSChecksum(block);
}

bool APFSBlockSizeValid(int64_t blockSize, int64_t bytesPerSector)
{
    // The sector size is tested first because the remainder at the end would otherwise divide by
    // zero.
    return bytesPerSector > 0 && blockSize >= kAPFSMinBlock && blockSize <= kAPFSMaxBlock &&
           blockSize % bytesPerSector == 0;
}

uint32_t APFSMagicAt(std::span<const uint8_t> buf, int64_t at)
{
    return static_cast<uint32_t>(LoadLe(buf, at + kMagicOffset, 4));
}

// --- Container superblock -------------------------------------------------------

bool DecodeAPFSContainerFields(std::span<const uint8_t> buf, int64_t at, TAPFSContainerFields& out)
{
    out = TAPFSContainerFields();
    if (!InBounds(buf.size(), at, APFS_CONTAINER_SUPERBLOCK_CORE) || !ReadAPFSObjectHeader(buf, at, out.Header))
        return false;
    out.Magic = static_cast<uint32_t>(LoadLe(buf, at + 0x20, 4));
    out.BlockSize = U(buf, at + 0x24, 4);
    out.BlockCount = U(buf, at + 0x28, 8);
    out.UUID = HexUUID(buf, at + 0x48);
    out.DescBlocksField = static_cast<uint32_t>(LoadLe(buf, at + 0x68, 4));
    out.DescBase = U(buf, at + 0x70, 8);
    out.DataBase = U(buf, at + 0x78, 8);
    out.DescIndex = U(buf, at + 0x88, 4);
    out.DescLength = U(buf, at + 0x8C, 4);
    out.MapID = U(buf, at + 0xA0, 8);
    // Empty slots are dropped, so an index into VolumeIDs is not a slot number: slots 1026, 0,
    // 1028 give two entries. All slots together end at byte 984, well past the required core.
    for (int64_t i = 0; i < APFS_MAX_VOLUMES; ++i)
        if (const int64_t id = U(buf, at + 0xB8 + 8 * i, 8); id > 0) out.VolumeIDs.push_back(id);
    return true;
}

bool DecodeAPFSContainerSuperblock(std::span<const uint8_t> buf, int64_t at, int64_t bytesPerSector,
                                   TAPFSContainerSuperblock& sb)
{
    sb = TAPFSContainerSuperblock();
    TAPFSContainerFields f;
    if (!DecodeAPFSContainerFields(buf, at, f) || f.Header.Type != APFS_TYPE_CONTAINER_SUPERBLOCK ||
        f.Magic != APFS_CONTAINER_MAGIC)
        return false;
    // Order matters: the block size is known to be at least 4096 before it divides INT64_MAX. That
    // last test guarantees that BlockCount * BlockSize, and so the byte offset of any block inside
    // the container, fits in 64 bits.
    if (!APFSBlockSizeValid(f.BlockSize, bytesPerSector) || f.BlockCount <= 0 ||
        f.BlockCount > INT64_MAX / f.BlockSize)
        return false;
    sb.Header = f.Header;
    sb.BlockSize = f.BlockSize;
    sb.BlockCount = f.BlockCount;
    sb.UUID = std::move(f.UUID);
    // One field carries both facts: 0x80000008 means a tree and 8 blocks.
    sb.DescIsTree = (f.DescBlocksField & APFS_DESC_IS_TREE) != 0;
    sb.DescBlocks = f.DescBlocksField & ~APFS_DESC_IS_TREE;
    sb.DescBase = f.DescBase;
    sb.DataBase = f.DataBase;
    sb.DescIndex = f.DescIndex;
    sb.DescLength = f.DescLength;
    sb.MapID = f.MapID;
    sb.VolumeIDs = std::move(f.VolumeIDs);
    return true;
}

int64_t TAPFSContainerSuperblock::CheckpointCopyBlock() const
{
    // DescBlocks must be positive before it is used as a divisor below. The end of the area is
    // tested by subtraction, so that a huge DescBase cannot overflow.
    if (DescIsTree || DescBlocks <= 0 || DescBase <= 0 || DescIndex >= DescBlocks || DescLength <= 0 ||
        DescLength > DescBlocks || DescBase > BlockCount - DescBlocks)
        return -1;
    // The area is a ring, so a checkpoint may wrap. With DescBase 1, DescBlocks 8, DescIndex 6 and
    // DescLength 4 it fills blocks 7, 8, 1 and 2, and (6 + 4 - 1) % 8 = 1 gives block 2.
    return DescBase + (DescIndex + DescLength - 1) % DescBlocks;
}

bool DecodeAPFSDescriptorRun(std::span<const uint8_t> value, TAPFSDescriptorRun& out)
{
    // On failure out is left as it was, not reset.
    if (!InBounds(value.size(), 0, 16)) return false;
    out.Base = U(value, 0x00, 8);
    out.Count = U(value, 0x08, 8);
    return true;
}

// --- Volume superblock -----------------------------------------------------------

bool DecodeAPFSVolumeFields(std::span<const uint8_t> buf, int64_t at, TAPFSVolumeFields& out)
{
    out = TAPFSVolumeFields();
    if (!InBounds(buf.size(), at, APFS_VOLUME_SUPERBLOCK_CORE) || !ReadAPFSObjectHeader(buf, at, out.Header))
        return false;
    out.Magic = static_cast<uint32_t>(LoadLe(buf, at + 0x20, 4));
    out.AllocBlockCount = U(buf, at + 0x58, 8);
    out.MapID = U(buf, at + 0x80, 8);
    out.RootID = U(buf, at + 0x88, 8);
    out.ExtentTree = U(buf, at + 0x90, 8);
    out.SnapshotTree = U(buf, at + 0x98, 8);
    out.FilesCount = U(buf, at + 0xB8, 8);
    out.FoldersCount = U(buf, at + 0xC0, 8);
    out.UUID = HexUUID(buf, at + 0xF0);
    out.Flags = LoadLe(buf, at + 0x108, 8);
    // The name ends at byte 960, so a volume recognised from a single 512-byte sector has an empty
    // name.
    if (InBounds(buf.size(), at + APFS_VOLUME_NAME_OFFSET, APFS_VOLUME_NAME_SIZE))
        out.VolumeName = DecodeBufferText(teUTF8, buf, at + APFS_VOLUME_NAME_OFFSET, APFS_VOLUME_NAME_SIZE);
    return true;
}

bool DecodeAPFSVolumeSuperblock(std::span<const uint8_t> buf, int64_t at, TAPFSVolume& v)
{
    v = TAPFSVolume();
    TAPFSVolumeFields f;
    if (!DecodeAPFSVolumeFields(buf, at, f) || f.Header.Type != APFS_TYPE_VOLUME_SUPERBLOCK ||
        f.Magic != APFS_VOLUME_MAGIC)
        return false;
    v.ID = f.Header.Oid;
    v.AllocBlockCount = f.AllocBlockCount;
    v.MapID = f.MapID;
    v.RootID = f.RootID;
    v.FilesCount = f.FilesCount;
    v.FoldersCount = f.FoldersCount;
    v.UUID = std::move(f.UUID);
    v.Encrypted = (f.Flags & APFS_VOLUME_ONEKEY) != 0;
    v.VolumeName = std::move(f.VolumeName);
    // By now v is filled, so a False answer can leave plausible values in it; use them only after
    // True.
    return v.AllocBlockCount > 0 && v.MapID > 0 && v.RootID > 0;
}

// --- Object map -----------------------------------------------------------------

bool DecodeAPFSObjectMap(std::span<const uint8_t> buf, int64_t at, TAPFSObjectMapPhys& out)
{
    out = TAPFSObjectMapPhys();
    // 0x38 is where TreeRoot ends; the rest of the object is not needed.
    if (!InBounds(buf.size(), at, 0x38) || !ReadAPFSObjectHeader(buf, at, out.Header) ||
        out.Header.Type != APFS_TYPE_OBJECT_MAP)
        return false;
    out.Flags = static_cast<uint32_t>(LoadLe(buf, at + 0x20, 4));
    out.TreeRoot = U(buf, at + 0x30, 8);
    return true;
}

bool DecodeAPFSMapEntry(std::span<const uint8_t> key, std::span<const uint8_t> value, TAPFSMapElement& out)
{
    if (!InBounds(key.size(), 0, 16) || !InBounds(value.size(), 0, 16)) return false;
    out.Oid = U(key, 0x00, 8);
    out.Xid = U(key, 0x08, 8);
    out.Address = U(value, 0x08, 8);
    return true;
}

const TAPFSMapElement* FindAPFSMapping(const TAPFSMap& map, int64_t oid, int64_t maxXid)
{
    // Needs the map sorted by identifier, then transaction. The search finds the first mapping
    // past (oid, maxXid), and the one before it is the candidate. With (5,10), (5,20), (7,3),
    // asking for 5 up to 15 stops at (5,20) and steps back to (5,10); asking for 6 steps back to
    // (5,20), whose identifier differs, so the answer is nullptr. The pointer is into the map and
    // lasts only while the map is unchanged.
    auto it = std::upper_bound(map.begin(), map.end(), std::make_pair(oid, maxXid),
                               [](const std::pair<int64_t, int64_t>& k, const TAPFSMapElement& e) {
                                   return k.first < e.Oid || (k.first == e.Oid && k.second < e.Xid);
                               });
    if (it == map.begin()) return nullptr;
    --it;
    return it->Oid == oid ? &*it : nullptr;
}

// --- B-tree nodes ---------------------------------------------------------------

bool DecodeAPFSNodeHeader(std::span<const uint8_t> buf, int64_t at, TAPFSNodeHeader& out)
{
    out = TAPFSNodeHeader();
    if (!InBounds(buf.size(), at, APFS_NODE_HEADER_END) || !ReadAPFSObjectHeader(buf, at, out.Header)) return false;
    out.Flags = static_cast<uint16_t>(LoadLe(buf, at + 0x20, 2));
    out.Level = static_cast<uint16_t>(LoadLe(buf, at + 0x22, 2));
    out.KeyCount = static_cast<uint32_t>(LoadLe(buf, at + 0x24, 4));
    out.TocOffset = static_cast<uint16_t>(LoadLe(buf, at + 0x28, 2));
    out.TocLength = static_cast<uint16_t>(LoadLe(buf, at + 0x2A, 2));
    return true;
}

bool DecodeAPFSTreeInfo(std::span<const uint8_t> buf, int64_t at, TAPFSTreeInfo& out)
{
    if (!InBounds(buf.size(), at, APFS_TREE_INFO_SIZE)) return false;
    out.Flags = static_cast<uint32_t>(LoadLe(buf, at + 0x00, 4));
    out.NodeSize = static_cast<uint32_t>(LoadLe(buf, at + 0x04, 4));
    out.KeySize = static_cast<uint32_t>(LoadLe(buf, at + 0x08, 4));
    out.ValueSize = static_cast<uint32_t>(LoadLe(buf, at + 0x0C, 4));
    return true;
}

bool DecodeAPFSTocEntry(std::span<const uint8_t> buf, int64_t at, bool fixed, TAPFSTocEntry& out)
{
    // For fixed entries both lengths stay 0 here; DecodeAPFSNode fills them in.
    out = TAPFSTocEntry();
    if (!InBounds(buf.size(), at, fixed ? APFS_TOC_FIXED_ENTRY_SIZE : APFS_TOC_ENTRY_SIZE)) return false;
    out.KeyOffset = U(buf, at + 0x00, 2);
    if (fixed) {
        out.ValueOffset = U(buf, at + 0x02, 2);
    } else {
        out.KeyLength = U(buf, at + 0x02, 2);
        out.ValueOffset = U(buf, at + 0x04, 2);
        out.ValueLength = U(buf, at + 0x06, 2);
    }
    return true;
}

TAPFSStatus DecodeAPFSNode(std::span<const uint8_t> node, TAPFSTreeInfo& info, TAPFSNode& r)
{
    r = TAPFSNode();
    const auto size = static_cast<int64_t>(node.size());
    TAPFSNodeHeader h;
    if (size < kAPFSMinBlock || size > kAPFSMaxBlock || !DecodeAPFSNodeHeader(node, 0, h))
        return TAPFSStatus::OutOfRange;
    r.Header = h.Header;
    if (r.Header.Type != APFS_TYPE_BTREE_ROOT && r.Header.Type != APFS_TYPE_BTREE_NODE) return TAPFSStatus::BadMagic;
    r.NodeFlags = h.Flags;
    r.Level = h.Level;
    const int64_t count = h.KeyCount, tocLen = h.TocLength;
    // A node must be a leaf exactly when its level is 0.
    if (r.Level >= kAPFSMaxLevel || r.Leaf() != (r.Level == 0)) return TAPFSStatus::BadValue;
    // With TocOffset 0 and TocLength 64, the table starts at byte 56 and the keys at 120.
    const int64_t tocStart = APFS_NODE_HEADER_END + h.TocOffset, keyStart = tocStart + tocLen;
    int64_t valueEnd = size;
    // In a root the last 40 bytes are the tree information, so values count back from before it:
    // from 4056 in a 4096-byte block. Other nodes count back from the block's end.
    if (r.Root()) {
        valueEnd -= APFS_TREE_INFO_SIZE;
        DecodeAPFSTreeInfo(node, valueEnd, info);
    }
    // Also keeps the whole table inside the node, so the entry decoding in the loop cannot run out
    // of bounds.
    if (keyStart > valueEnd) return TAPFSStatus::OutOfRange;
    const int64_t entryBytes = r.Fixed() ? APFS_TOC_FIXED_ENTRY_SIZE : APFS_TOC_ENTRY_SIZE;
    // Zero sizes mean that no usable root was decoded into info beforehand. Index nodes do without
    // ValueSize, as their values are 8-byte child pointers.
    if (r.Fixed() && (info.KeySize == 0 || (r.Leaf() && info.ValueSize == 0))) return TAPFSStatus::BadValue;
    for (int64_t i = 0; i < count; ++i) {
        // The count comes from disk and may be huge; the table's length bounds the loop. A 64-byte
        // table holds 8 variable entries, so a count of 9 stops here.
        if (entryBytes * (i + 1) > tocLen) {
            r.Truncated = true;
            break;
        }
        TAPFSTocEntry t;
        DecodeAPFSTocEntry(node, tocStart + entryBytes * i, r.Fixed(), t);
        if (r.Fixed()) {
            t.KeyLength = info.KeySize;
            t.ValueLength = r.Leaf() ? info.ValueSize : 8;
        }
        // Keys count forwards and values backwards: with keys from 120 and values ending at 4056,
        // key offset 16 is byte 136 and value offset 24 is byte 4032.
        const int64_t k = keyStart + t.KeyOffset, v = valueEnd - t.ValueOffset;
        // A value-less entry carries nothing the reader uses.
        if (k + t.KeyLength > valueEnd || t.ValueOffset == APFS_NO_VALUE || t.ValueOffset < t.ValueLength ||
            v < keyStart) {
            // One unusable entry does not cost the others, so positions in Entries can differ from
            // those in the table. A value-less entry sets the flag too.
            r.Truncated = true;
            continue;
        }
        // The spans borrow the caller's buffer, which must stay alive and unchanged while the node
        // is in use.
        r.Entries.push_back({node.subspan(static_cast<size_t>(k), static_cast<size_t>(t.KeyLength)),
                             node.subspan(static_cast<size_t>(v), static_cast<size_t>(t.ValueLength))});
    }
    return TAPFSStatus::Ok;
}

int64_t APFSChildPointer(std::span<const uint8_t> value) { return U(value, 0x00, 8); }

// --- File-system tree records --------------------------------------------------

bool DecodeAPFSKeyHeader(std::span<const uint8_t> key, TAPFSKeyHeader& out)
{
    out = TAPFSKeyHeader();
    // Kept unsigned for the shift: types 8 and 9 set the top bit, and a signed shift would make
    // them negative. 0x3000000000000002 is identifier 2, type 3, an inode.
    const uint64_t v = LoadLe(key, 0x00, 8);
    out.Oid = static_cast<int64_t>(v) & APFS_OID_MASK;
    out.Type = static_cast<int>(v >> 60);
    return InBounds(key.size(), 0, 8);
}

TDateTime APFSTimeToDateTime(int64_t ns)
{
    if (ns <= 0) return 0;
    const int64_t ms = ns / 1000000, rest = ns % 1000000;
    // Rounds to the nearest millisecond, halves to the even one: 1,500,000 ns and 2,500,000 ns
    // both give 2 ms.
    const int64_t rounded = rest > 500000 || (rest == 500000 && (ms & 1)) ? ms + 1 : ms;
    // A date-time counts days, so the leftover milliseconds are divided by the 86,400,000 in a
    // day.
    return UnixTimeToDateTime(rounded / 1000) + static_cast<double>(rounded % 1000) / 86400e3;
}

bool ParseAPFSInode(std::span<const uint8_t> value, TAPFSInode& inode)
{
    inode = TAPFSInode();
    const auto size = static_cast<int64_t>(value.size());
    if (size < APFS_INODE_CORE) return false;
    inode.Parent = U(value, 0x00, 8);
    inode.PrivateID = U(value, 0x08, 8);
    inode.Created = APFSTimeToDateTime(U(value, 0x10, 8));
    inode.Modified = APFSTimeToDateTime(U(value, 0x18, 8));
    inode.Changed = APFSTimeToDateTime(U(value, 0x20, 8));
    inode.Accessed = APFSTimeToDateTime(U(value, 0x28, 8));
    inode.FileType = ModeType(U(value, 0x50, 2));
    // Anything but a directory or regular file is refused, an unset mode included, so the callers
    // see no links or devices.
    if (inode.FileType != aftDirectory && inode.FileType != aftRegularFile) return false;
    // Extended fields: a count and the used size, then a 4-byte descriptor
    // (type 0x00, flags 0x01, size 0x02) per field, then their data, each
    // padded to 8 bytes.
    const int64_t descriptors = APFS_INODE_XFIELDS + 4;
    // Without extended fields the inode is still good, but has an empty name and size 0.
    if (size <= descriptors) return true;
    const int64_t n = U(value, APFS_INODE_XFIELDS, 2);
    if (descriptors + 4 * n > size) return true;  // descriptors cut short: the inode keeps its core
    // Field data has no offsets of its own: each position follows from the lengths before it, so
    // unused fields must be stepped over as well.
    int64_t data = descriptors + 4 * n;
    for (int64_t i = 0; i < n; ++i) {
        const int64_t at = descriptors + 4 * i;
        const int64_t type = U(value, at + 0x00, 1), len = U(value, at + 0x02, 2);
        // Once one field overruns, the positions of those after it mean nothing; what was already
        // read is kept.
        if (data + len > size) break;
        if (type == APFS_XFIELD_NAME) inode.Name = DecodeBufferText(teUTF8, value, data, len);
        // The data stream's first field is the file's size.
        if (type == APFS_XFIELD_DSTREAM && len >= 8) inode.Size = std::max<int64_t>(0, LoadLeSigned(value, data, 8));
        // With two fields the data starts at 0x68; a 6-byte name takes 8 bytes, so the next field
        // is at 0x70.
        data += (len + 7) / 8 * 8;
    }
    return true;
}

bool ParseAPFSDirRecord(std::span<const uint8_t> key, std::span<const uint8_t> value, TAPFSDirRecord& rec)
{
    rec = TAPFSDirRecord();
    // 12 bytes reach through the length dword of a hashed key, 18 through the flags of the value.
    if (key.size() < 12 || value.size() < 18) return false;
    TAPFSKeyHeader kh;
    DecodeAPFSKeyHeader(key, kh);
    rec.Parent = kh.Oid;
    rec.Target = U(value, 0x00, 8);
    rec.Added = APFSTimeToDateTime(U(value, 0x08, 8));
    rec.FileType = DirType(U(value, 0x10, 2));
    // Keys with a name hash (case- or normalisation-insensitive volumes) hold
    // the length in the low 10 bits of a dword; plain keys in a word before
    // the name. The key's own length tells which: the two cannot both fit.
    const auto keyBytes = static_cast<int64_t>(key.size());
    const int64_t hashedLen = U(key, 0x08, 4) & 0x3FF, plainLen = U(key, 0x08, 2);
    // Four name bytes make a plain key of 14 bytes and a hashed one of 16. In the plain key the
    // word is 4 = 14 - 10, while the hashed reading would need 2. A key that fits neither form is
    // read as hashed, its length capped at the key's end.
    if (plainLen == keyBytes - 0x0A && hashedLen != keyBytes - 0x0C)
        rec.Name = DecodeBufferText(teUTF8, key, 0x0A, plainLen);
    else
        rec.Name = DecodeBufferText(teUTF8, key, 0x0C, std::min(hashedLen, keyBytes - 0x0C));
    if (rec.FileType != aftDirectory && rec.FileType != aftRegularFile) return false;
    // Any name is a name: "-dead" in one marks nothing.
    return !rec.Name.empty() && rec.Target > 0;
}

bool ParseAPFSExtent(std::span<const uint8_t> key, std::span<const uint8_t> value, TAPFSExtent& e)
{
    e = TAPFSExtent();
    if (key.size() < 16 || value.size() < 16) return false;
    e.FileOffset = U(key, 0x08, 8);
    // The top 8 bits are flags; the low 56 are the length in bytes.
    e.Length = U(value, 0x00, 8) & 0x00FFFFFFFFFFFFFFll;
    e.Block = U(value, 0x08, 8);
    // Block 0 is accepted, as it marks a hole; an empty extent is not. The owner is not stored
    // here and has to come from the key's header.
    return e.FileOffset >= 0 && e.Length > 0 && e.Block >= 0;
}
