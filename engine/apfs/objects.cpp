// APFS objects: checksum, object headers, container and volume superblocks,
// B-tree nodes, object-map lookups and the file-system tree's records.
#include <algorithm>
#include <cmath>

#include "engine/apfs/e_uAPFS.h"
#include "engine/e_uGeneral.h"
#include "foundation/uFunctions.h"

namespace {
// Turns the raw bytes of APFS blocks into plain structures, testing sizes and plausible values
// along the way. Tree reading goes in two steps: ParseAPFSNode cuts a block into key and value
// entries, and the inode, directory and extent parsers each decode one such entry. Extents then
// pass through APFSExtentsToRuns to become a file's block runs. A false return can leave the
// output partly filled, so callers must go by the result and not by the fields.
int64_t Le(std::span<const uint8_t> buf, int64_t at, int64_t n) { return ReadBufferValue(buf, boLittleEndian, at, n); }

// Offsets of a node's table of contents count from here: 32 bytes of object header, then 24 of
// node fields.
constexpr int64_t kNodeHeaderEnd = 56;
constexpr int64_t kTreeInfoBytes = 40;
constexpr int64_t kMaxVolumes = 100;
// The low 60 bits of a file-system key's first eight bytes are the object id; the record type sits
// in the four above.
constexpr int64_t kOidMask = 0x0FFFFFFFFFFFFFFFll;

// Gives 32 lower-case digits in disk order without dashes. Volumes are matched by comparing these
// strings, so the format must stay uniform.
std::string HexUUID(std::span<const uint8_t> buf, int64_t at)
{
    static const char* digits = "0123456789abcdef";
    std::string s;
    for (int64_t i = 0; i < 16; ++i) {
        const auto b = static_cast<uint8_t>(Le(buf, at + i, 1));
        s += digits[b >> 4];
        s += digits[b & 15];
    }
    return s;
}

// The top four bits of a POSIX mode give the kind: 0x81A4 masks to 0x8000, a regular file. Links
// and devices become aftOther, which ParseAPFSInode refuses.
TAPFSFileType ModeType(int64_t mode)
{
    switch (mode & 0xF000) {
    case 0x4000: return aftDirectory;
    case 0x8000: return aftRegularFile;
    case 0: return aftUnknown;
    default: return aftOther;
    }
}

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

// Fletcher-64 over little-endian 32-bit words. It starts at byte 8 because the first eight bytes
// store the result.
uint64_t APFSChecksum(std::span<const uint8_t> block)
{
    const uint64_t mod = 0xFFFFFFFFull;
    uint64_t sum1 = 0, sum2 = 0;
    for (size_t at = 8; at + 4 <= block.size(); at += 4) {
        const uint64_t w = uint64_t(block[at]) | uint64_t(block[at + 1]) << 8 | uint64_t(block[at + 2]) << 16 |
                           uint64_t(block[at + 3]) << 24;
        sum1 = (sum1 + w) % mod;
        sum2 = (sum2 + sum1) % mod;
    }
    // The two check words bring both running sums back to zero modulo 0xFFFFFFFF. A single data
    // word of 1 leaves both sums at 1, so c1 is 0xFFFFFFFD and c2 is 1.
    const uint64_t c1 = mod - ((sum1 + sum2) % mod);
    const uint64_t c2 = mod - ((sum1 + c1) % mod);
    return c2 << 32 | c1;
}

// A block of zeros fails: its computed checksum is all ones, while the stored one is zero.
bool APFSChecksumValid(std::span<const uint8_t> block)
{
    return block.size() >= 32 && static_cast<uint64_t>(Le(block, 0, 8)) == APFSChecksum(block);
}

bool APFSBlockSizeValid(int64_t blockSize, int64_t bytesPerSector)
{
    // The sector size is tested first because it is the divisor of the last test.
    return bytesPerSector > 0 && blockSize >= kAPFSMinBlock && blockSize <= kAPFSMaxBlock &&
           blockSize % bytesPerSector == 0;
}

// Needs 32 bytes from the given offset and leaves the output untouched otherwise. The checksum is
// not compared here; that is the work of APFSChecksumValid.
bool ReadAPFSObjectHeader(std::span<const uint8_t> buf, int64_t at, TAPFSObjectHeader& h)
{
    if (at < 0 || at + 32 > static_cast<int64_t>(buf.size())) return false;
    h.Oid = Le(buf, at + 8, 8);
    h.Xid = Le(buf, at + 16, 8);
    h.Type = static_cast<uint8_t>(Le(buf, at + 24, 1));
    h.Flags = static_cast<uint16_t>(Le(buf, at + 26, 2));
    h.Subtype = static_cast<uint8_t>(Le(buf, at + 28, 1));
    return true;
}

bool DecodeAPFSContainerSuperblock(std::span<const uint8_t> buf, int64_t at, int64_t bytesPerSector,
                                   TAPFSContainerSuperblock& sb)
{
    sb = TAPFSContainerSuperblock();
    if (at < 0 || at + 192 > static_cast<int64_t>(buf.size())) return false;  // slots past the buffer read as empty
    if (!ReadAPFSObjectHeader(buf, at, sb.Header) || sb.Header.Type != 1 || Le(buf, at + 32, 4) != 0x4253584E)
        return false;
    sb.BlockSize = Le(buf, at + 36, 4);
    sb.BlockCount = Le(buf, at + 40, 8);
    // The limit on the block count keeps the container's size in bytes within a signed 64-bit
    // value.
    if (!APFSBlockSizeValid(sb.BlockSize, bytesPerSector) || sb.BlockCount <= 0 ||
        sb.BlockCount > INT64_MAX / sb.BlockSize)
        return false;
    sb.UUID = HexUUID(buf, at + 72);
    const int64_t desc = Le(buf, at + 104, 4);
    // The top bit is a flag and the other 31 are the count: 0x80000008 means a tree and 8 blocks.
    sb.DescIsTree = (desc & 0x80000000) != 0;
    sb.DescBlocks = desc & 0x7FFFFFFF;
    sb.DescBase = Le(buf, at + 112, 8);
    sb.MapID = Le(buf, at + 160, 8);
    // Empty slots are dropped, so a position in VolumeIDs is not the slot number on disk.
    for (int64_t i = 0; i < kMaxVolumes; ++i)
        if (const int64_t id = Le(buf, at + 184 + 8 * i, 8); id > 0) sb.VolumeIDs.push_back(id);
    return true;
}

bool DecodeAPFSVolumeSuperblock(std::span<const uint8_t> buf, int64_t at, TAPFSVolume& v)
{
    v = TAPFSVolume();
    TAPFSObjectHeader h;
    if (at < 0 || at + 144 > static_cast<int64_t>(buf.size())) return false;
    if (!ReadAPFSObjectHeader(buf, at, h) || h.Type != 13 || Le(buf, at + 32, 4) != 0x42535041) return false;
    v.ID = h.Oid;
    v.AllocBlockCount = Le(buf, at + 88, 8);
    v.MapID = Le(buf, at + 128, 8);
    v.RootID = Le(buf, at + 136, 8);
    v.FilesCount = Le(buf, at + 184, 8);
    v.FoldersCount = Le(buf, at + 192, 8);
    v.UUID = HexUUID(buf, at + 240);
    v.Encrypted = (Le(buf, at + 264, 8) & 8) != 0;
    // The name is decoded only if its whole 256-byte field lies in the buffer; a shorter buffer
    // leaves it empty without failing the volume.
    if (at + 960 <= static_cast<int64_t>(buf.size())) v.VolumeName = DecodeBufferText(teUTF8, buf, at + 704, 256);
    return v.AllocBlockCount > 0 && v.MapID > 0 && v.RootID > 0;
}

// The tree info is both input and output: a root node fills it, other nodes rely on it. For trees
// with fixed-size entries, parse the root first and pass the same info on. True can still come
// with Truncated set, when some entries were left out.
bool ParseAPFSNode(std::span<const uint8_t> node, TAPFSTreeInfo& info, TAPFSNode& r)
{
    r = TAPFSNode();
    const auto size = static_cast<int64_t>(node.size());
    if (size < kAPFSMinBlock || size > kAPFSMaxBlock || !ReadAPFSObjectHeader(node, 0, r.Header)) return false;
    if (r.Header.Type != 2 && r.Header.Type != 3) return false;
    r.NodeFlags = static_cast<uint16_t>(Le(node, 32, 2));
    r.Level = static_cast<int>(Le(node, 34, 2));
    const int64_t count = Le(node, 36, 4);
    const int64_t tocOff = Le(node, 40, 2), tocLen = Le(node, 42, 2);
    // The leaf flag and level zero must agree.
    if (r.Level >= kAPFSMaxLevel || r.Leaf() != (r.Level == 0)) return false;
    const int64_t tocStart = kNodeHeaderEnd + tocOff, keyStart = tocStart + tocLen;
    int64_t valueEnd = size;
    if (r.Root()) {
        // In a root the tree info takes the last 40 bytes, so values end before it: at 4056 in a
        // 4096-byte node.
        valueEnd -= kTreeInfoBytes;
        info.Flags = static_cast<uint32_t>(Le(node, valueEnd, 4));
        info.KeySize = static_cast<uint32_t>(Le(node, valueEnd + 8, 4));
        info.ValueSize = static_cast<uint32_t>(Le(node, valueEnd + 12, 4));
    }
    if (keyStart > valueEnd) return false;
    // Fixed entries hold two 16-bit offsets; the others store a length beside each offset.
    const int64_t entryBytes = r.Fixed() ? 4 : 8;
    if (r.Fixed() && (info.KeySize == 0 || (r.Leaf() && info.ValueSize == 0))) return false;
    for (int64_t i = 0; i < count; ++i) {
        // The stated count may exceed what the table of contents can hold; entries read up to
        // there are kept.
        if (entryBytes * (i + 1) > tocLen) {
            r.Truncated = true;
            break;
        }
        const int64_t e = tocStart + entryBytes * i;
        int64_t kOff, kLen, vOff, vLen;
        if (r.Fixed()) {
            kOff = Le(node, e, 2);
            vOff = Le(node, e + 2, 2);
            kLen = info.KeySize;
            vLen = r.Leaf() ? info.ValueSize : 8;
        } else {
            kOff = Le(node, e, 2);
            kLen = Le(node, e + 2, 2);
            vOff = Le(node, e + 4, 2);
            vLen = Le(node, e + 6, 2);
        }
        // Keys count forward from the end of the table, values backward from valueEnd. With
        // valueEnd 4056, an offset of 16 puts the value at 4040. An offset smaller than the length
        // would run past valueEnd, hence the test below.
        const int64_t k = keyStart + kOff, v = valueEnd - vOff;
        // 0xFFFF marks a value-less entry; such entries carry nothing the reader uses.
        if (k + kLen > valueEnd || vOff == 0xFFFF || vOff < vLen || v < keyStart) {
            r.Truncated = true;
            continue;
        }
        r.Entries.push_back({node.subspan(static_cast<size_t>(k), static_cast<size_t>(kLen)),
                             node.subspan(static_cast<size_t>(v), static_cast<size_t>(vLen))});
    }
    return true;
}

// Finds the newest mapping of an object that is no newer than maxXid. The map must be sorted by
// Oid, then Xid. With versions 10 and 20 and a limit of 15, the search stops at 20 and the step
// back gives 10.
const TAPFSMapElement* FindAPFSMapping(const TAPFSMap& map, int64_t oid, int64_t maxXid)
{
    auto it = std::upper_bound(map.begin(), map.end(), std::make_pair(oid, maxXid),
                               [](const std::pair<int64_t, int64_t>& k, const TAPFSMapElement& e) {
                                   return k.first < e.Oid || (k.first == e.Oid && k.second < e.Xid);
                               });
    if (it == map.begin()) return nullptr;
    --it;
    // The step back may land on a smaller object id, which means this object has no version old
    // enough.
    return it->Oid == oid ? &*it : nullptr;
}

TDateTime APFSTimeToDateTime(int64_t ns)
{
    if (ns <= 0) return 0;
    const int64_t ms = ns / 1000000, rest = ns % 1000000;
    // Rounds to the nearest millisecond, halves to even: 2500000 ns gives 2 ms, 3500000 ns gives
    // 4.
    const int64_t rounded = rest > 500000 || (rest == 500000 && (ms & 1)) ? ms + 1 : ms;
    return UnixTimeToDateTime(rounded / 1000) + static_cast<double>(rounded % 1000) / 86400e3;
}

bool ParseAPFSInode(std::span<const uint8_t> value, TAPFSInode& inode)
{
    inode = TAPFSInode();
    const auto size = static_cast<int64_t>(value.size());
    if (size < 92) return false;
    inode.Parent = Le(value, 0, 8);
    inode.PrivateID = Le(value, 8, 8);
    inode.Created = APFSTimeToDateTime(Le(value, 16, 8));
    inode.Modified = APFSTimeToDateTime(Le(value, 24, 8));
    inode.Changed = APFSTimeToDateTime(Le(value, 32, 8));
    inode.Accessed = APFSTimeToDateTime(Le(value, 40, 8));
    inode.FileType = ModeType(Le(value, 80, 2));
    if (inode.FileType != aftDirectory && inode.FileType != aftRegularFile) return false;
    if (size <= 96) return true;
    const int64_t n = Le(value, 92, 2);
    if (96 + 4 * n > size) return true;  // descriptors cut short: the inode keeps its core
    // Field data starts after all the descriptors, at byte 104 when there are two.
    int64_t data = 96 + 4 * n;
    for (int64_t i = 0; i < n; ++i) {
        const int64_t type = Le(value, 96 + 4 * i, 1), len = Le(value, 96 + 4 * i + 2, 2);
        if (data + len > size) break;
        if (type == 4) inode.Name = DecodeBufferText(teUTF8, value, data, len);
        if (type == 8 && len >= 8) inode.Size = std::max<int64_t>(0, ReadBufferValueSigned(value, data, 8));
        // Each field's data is padded to eight bytes, so a length of 13 advances by 16. This must
        // run for unused types too, or later fields would be read from the wrong place.
        data += (len + 7) / 8 * 8;
    }
    return true;
}

bool ParseAPFSDirRecord(std::span<const uint8_t> key, std::span<const uint8_t> value, TAPFSDirRecord& rec)
{
    rec = TAPFSDirRecord();
    if (key.size() < 12 || value.size() < 18) return false;
    rec.Parent = Le(key, 0, 8) & kOidMask;
    rec.Target = Le(value, 0, 8);
    rec.Added = APFSTimeToDateTime(Le(value, 8, 8));
    rec.FileType = DirType(Le(value, 16, 2));
    // Keys with a name hash (case- or normalisation-insensitive volumes) hold
    // the length in the low 10 bits of a dword; plain keys in a word before
    // the name. The key's own length tells which: the two cannot both fit.
    const auto keyBytes = static_cast<int64_t>(key.size());
    const int64_t hashedLen = Le(key, 8, 4) & 0x3FF, plainLen = Le(key, 8, 2);
    // A four-byte name makes a plain key of 14 bytes or a hashed one of 16. If neither length
    // fits, the hashed layout is taken and the name clipped to the key's end.
    if (plainLen == keyBytes - 10 && hashedLen != keyBytes - 12)
        rec.Name = DecodeBufferText(teUTF8, key, 10, plainLen);
    else
        rec.Name = DecodeBufferText(teUTF8, key, 12, std::min(hashedLen, keyBytes - 12));
    if (rec.FileType != aftDirectory && rec.FileType != aftRegularFile) return false;
    // Any name is a name: "-dead" in one marks nothing.
    return !rec.Name.empty() && rec.Target > 0;
}

bool ParseAPFSExtent(std::span<const uint8_t> key, std::span<const uint8_t> value, TAPFSExtent& e)
{
    e = TAPFSExtent();
    if (key.size() < 16 || value.size() < 16) return false;
    e.FileOffset = Le(key, 8, 8);
    // The low 56 bits are the length; the top byte holds flags.
    e.Length = Le(value, 0, 8) & 0x00FFFFFFFFFFFFFFll;
    e.Block = Le(value, 8, 8);
    // Block zero is accepted: it marks a sparse extent, which APFSExtentsToRuns turns into a hole.
    return e.FileOffset >= 0 && e.Length > 0 && e.Block >= 0;
}

// Takes the extents by value because it sorts them. The optional counter is added to, not reset,
// so one counter can serve several calls.
TBlockRuns APFSExtentsToRuns(std::vector<TAPFSExtent> extents, int64_t blockSize, int64_t totalBlocks, int64_t* bad)
{
    TBlockRuns runs;
    if (blockSize <= 0) return runs;
    std::sort(extents.begin(), extents.end(),
              [](const TAPFSExtent& a, const TAPFSExtent& b) { return a.FileOffset < b.FileOffset; });
    int64_t next = 0;  // bytes covered so far
    for (const TAPFSExtent& e : extents) {
        // Refuses overlaps and unaligned offsets, and leaves room for rounding the length up to a
        // block without overflow. A refused extent does not advance next, so a later one covers
        // its range with a hole.
        if (e.FileOffset < next || e.FileOffset % blockSize != 0 || e.Length > INT64_MAX - e.FileOffset - blockSize) {
            if (bad) ++*bad;
            continue;
        }
        const int64_t count = (e.Length + blockSize - 1) / blockSize;
        // Comparing with the blocks left after the start avoids a sum that could overflow.
        if (e.Block > 0 && (e.Block >= totalBlocks || count > totalBlocks - e.Block)) {
            if (bad) ++*bad;
            continue;
        }
        // With 4096-byte blocks, 5000 bytes at offset 0 take two blocks and move next to 8192; an
        // extent at 16384 then gets a two-block hole before it.
        if (e.FileOffset > next) AppendBlockRun(runs, HOLE_RUN, (e.FileOffset - next) / blockSize);
        AppendBlockRun(runs, e.Block > 0 ? e.Block : HOLE_RUN, count);
        next = e.FileOffset + count * blockSize;
    }
    return runs;
}
