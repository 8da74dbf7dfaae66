/*
 * Turns raw HFS+ and HFSX bytes into named fields: volume header, fork extents, B-tree nodes,
 * catalog, extents and attribute records, and the journal. The decoders keep no state; each gets a
 * buffer and an offset, tests bounds and fills a caller's struct, and positions such as NameAt or
 * Data are offsets into that same buffer. They build on each other: the volume header decodes its
 * forks, a header node yields the tree header, and a key's length locates the record behind it.
 * The caller therefore decodes the key first, then passes its End or Record to the matching record
 * decoder. Names become UTF-8 in a separate step.
 */
#include "engine/hfs/layout.h"

#include <algorithm>
#include <bit>
#include <vector>

#include "engine/unixfs/e_uUnixReader.h"
#include "foundation/uByteReader.h"
#include "foundation/uUnicode.h"

namespace {
// Widened to signed 64 bits so that sums of offsets and lengths read from disk do not wrap at 32
// bits.
int64_t B(std::span<const uint8_t> buf, int64_t at, int count) { return static_cast<int64_t>(LoadBe(buf, at, count)); }
uint16_t B16(std::span<const uint8_t> buf, int64_t at) { return static_cast<uint16_t>(LoadBe(buf, at, 2)); }

// Seconds from 1904-01-01 to 1970-01-01.
constexpr int64_t kHFSEpochOffset = 2082844800;

// Each of these code points takes one byte in UTF-8, which the trimming in DecodeHFSName relies
// on.
bool Blank(uint32_t c) { return c <= 0x20 || c == 0x7F; }
}  // namespace

const char* HFSStatusName(THFSStatus status)
{
    return status == TDamageStatus::BadMagic ? "bad node kind" : DamageStatusName(status);
}

TDateTime HFSTimeToDateTime(uint32_t seconds)
{
    // Zero stands for "no date"; without this test it would come out as a date in 1904.
    if (seconds == 0) return 0;
    // Widened before the subtraction, so stamps before 1970 go negative instead of wrapping:
    // 2082844800 gives Unix time 0, and 2082844799 gives -1.
    return UnixTimeToLocal(int64_t(seconds) - kHFSEpochOffset);
}

// --- Extents and forks -------------------------------------------------------------

THFSExtent DecodeHFSExtent(std::span<const uint8_t> buf, int64_t at)
{
    return {LoadBeAs<uint32_t>(buf, at + 0x00), LoadBeAs<uint32_t>(buf, at + 0x04)};
}

bool DecodeHFSForkData(std::span<const uint8_t> buf, int64_t at, THFSForkData& out)
{
    if (!InBounds(buf.size(), at, HFS_FORK_DATA_SIZE)) return false;
    // A stored size with its top bit set turns negative here; DecodeHFSFork raises it to 0, while
    // direct callers of this decoder see it as it is.
    out.LogicalSize = static_cast<int64_t>(LoadBe(buf, at + 0x00, 8));
    out.ClumpSize = LoadBeAs<uint32_t>(buf, at + 0x08);
    out.TotalBlocks = LoadBeAs<uint32_t>(buf, at + 0x0C);
    for (int i = 0; i < HFS_FORK_EXTENTS; ++i) out.Extents[i] = DecodeHFSExtent(buf, at + 0x10 + HFS_EXTENT_SIZE * i);
    return true;
}

THFSFork DecodeHFSFork(std::span<const uint8_t> buf, int64_t at, int64_t totalBlocks)
{
    THFSFork fork;
    THFSForkData data;
    if (!DecodeHFSForkData(buf, at, data)) return fork;
    fork.LogicalSize = std::max<int64_t>(0, data.LogicalSize);
    fork.TotalBlocks = data.TotalBlocks;
    int64_t covered = 0;
    for (const THFSExtent& e : data.Extents) {
        if (e.Start == 0 && e.Count == 0) break;
        // An extent without blocks, or one starting outside the volume, ends the list too: later
        // extents would map to the wrong fork blocks if this one were merely skipped.
        if (e.Count == 0 || int64_t(e.Start) >= totalBlocks) break;
        if (int64_t(e.Start) + e.Count > totalBlocks) {
            // A count past the volume's end: no more than the fork still needs and the volume holds.
            THFSExtent cut = e;
            const int64_t room = totalBlocks - int64_t(e.Start);
            // Example: a volume of 1000 blocks, an extent at 990 with count 50, and a fork of 30
            // blocks with 24 covered: room is 10, 6 are still needed, so the count becomes 6. If
            // the fork's total is already covered, only the volume's end limits the count.
            cut.Count = uint32_t(fork.TotalBlocks > covered ? std::min(room, fork.TotalBlocks - covered) : room);
            // Records that the list differs from the disk; the extents after the cut one are
            // dropped.
            fork.ExtentCut = true;
            if (cut.Count > 0) fork.Extents.push_back(cut);
            break;
        }
        fork.Extents.push_back(e);
        covered += e.Count;
    }
    return fork;
}

// --- Volume header -----------------------------------------------------------------

bool DecodeHFSVolumeHeaderFields(std::span<const uint8_t> buf, int64_t at, THFSVolumeHeaderFields& out)
{
    if (!InBounds(buf.size(), at, HFS_VOLUME_HEADER_SIZE)) return false;
    out.Signature = B16(buf, at + 0x00);
    out.Version = B16(buf, at + 0x02);
    out.Attributes = LoadBeAs<uint32_t>(buf, at + 0x04);
    out.JournalInfoBlock = LoadBeAs<uint32_t>(buf, at + 0x0C);
    out.CreateDate = LoadBeAs<uint32_t>(buf, at + 0x10);
    out.FileCount = LoadBeAs<uint32_t>(buf, at + 0x20);
    out.FolderCount = LoadBeAs<uint32_t>(buf, at + 0x24);
    out.BlockSize = LoadBeAs<uint32_t>(buf, at + 0x28);
    out.TotalBlocks = LoadBeAs<uint32_t>(buf, at + 0x2C);
    out.FreeBlocks = LoadBeAs<uint32_t>(buf, at + 0x30);
    return true;
}

uint16_t HFSSignatureAt(std::span<const uint8_t> buf, int64_t at) { return B16(buf, at); }

bool DecodeHFSVolumeHeader(std::span<const uint8_t> buf, int64_t h, int64_t bytesPerSector, THFSInfo& info)
{
    THFSVolumeHeaderFields v;
    // All tests come before the first write to info, so a False result leaves the caller's info as
    // it was.
    if (!DecodeHFSVolumeHeaderFields(buf, h, v) || !IsHFSSignature(v.Signature)) return false;
    const int64_t blockSize = v.BlockSize, totalBlocks = v.TotalBlocks;
    // The block size is bounded before anything is sized by it.
    if (blockSize < 512 || blockSize > HFS_MAX_BLOCK_SIZE || !std::has_single_bit(uint64_t(blockSize))) return false;
    // A block must be a whole number of sectors, or SectorsPerBlock below would be rounded down.
    // With 512-byte sectors a 4096-byte block gives 8; a sector size of 0 skips the test and
    // leaves SectorsPerBlock at 0.
    if (bytesPerSector > 0 && blockSize % bytesPerSector != 0) return false;
    if (totalBlocks <= 0) return false;
    info.HFSX = v.Signature == HFSX_SIGNATURE;
    info.BlockSize = blockSize;
    info.TotalBlocks = totalBlocks;
    info.FreeBlocks = v.FreeBlocks;
    info.FilesCount = v.FileCount;
    info.FoldersCount = v.FolderCount;
    info.CreateStamp = v.CreateDate;
    info.CreateDate = HFSTimeToDateTime(info.CreateStamp);
    // Reset first, so that an info filled before does not keep the journal of another header.
    info.Journal = THFSJournal();
    // The journal counts only while the volume says it is journaled.
    if (v.Attributes & HFS_VOLUME_JOURNALED) info.Journal.Info = v.JournalInfoBlock;
    // The fork offsets count from the header's start, not the buffer's. The last one, 0x1B0 plus
    // 80 bytes, ends exactly at the 512 bytes already checked, so these decodes cannot fail for
    // lack of room.
    info.Allocation = DecodeHFSFork(buf, h + v.AllocationFork, totalBlocks);
    info.Extents = DecodeHFSFork(buf, h + v.ExtentsFork, totalBlocks);
    info.Catalog = DecodeHFSFork(buf, h + v.CatalogFork, totalBlocks);
    info.Attributes = DecodeHFSFork(buf, h + v.AttributesFork, totalBlocks);
    info.Startup = DecodeHFSFork(buf, h + v.StartupFork, totalBlocks);
    info.SectorsPerBlock = bytesPerSector > 0 ? blockSize / bytesPerSector : 0;
    return true;
}

// --- B-tree nodes ------------------------------------------------------------------

THFSNodeDescriptor ReadHFSNodeDescriptor(std::span<const uint8_t> buf, int64_t at)
{
    THFSNodeDescriptor d;
    if (!InBounds(buf.size(), at, HFS_NODE_DESCRIPTOR_SIZE)) return d;
    d.Next = B(buf, at + 0x00, 4);
    d.Previous = B(buf, at + 0x04, 4);
    // The sign matters: byte 0xFF must become -1 to match HFS_NODE_LEAF.
    d.Kind = static_cast<int8_t>(LoadBe(buf, at + 0x08, 1));
    d.Height = static_cast<int32_t>(LoadBe(buf, at + 0x09, 1));
    d.Records = static_cast<int32_t>(LoadBe(buf, at + 0x0A, 2));
    return d;
}

int64_t HFSRecordOffset(std::span<const uint8_t> node, int64_t i)
{
    const int64_t size = static_cast<int64_t>(node.size());
    if (i < 0 || i >= size / 2) return -1;
    // The table grows backwards from the end of the span, so the span must be exactly one node. In
    // a 512-byte node entry 0 is at 510 and entry 1 at 508.
    return B(node, size - 2 * (i + 1), 2);
}

int64_t HFSRecordCount(std::span<const uint8_t> node)
{
    // Each offset above the one before; the first is the descriptor's end.
    const int64_t size = static_cast<int64_t>(node.size());
    if (size < 16 || HFSRecordOffset(node, 0) != HFS_NODE_DESCRIPTOR_SIZE) return 0;
    int64_t previous = HFS_NODE_DESCRIPTOR_SIZE;
    int64_t k = 1;
    for (; 2 * (k + 1) <= size; ++k) {
        const int64_t at = HFSRecordOffset(node, k);
        // An offset must rise and must not reach into the table, whose entry k itself starts at
        // size - 2 (k + 1). With offsets 14, 120, 248, 0 the walk stops at k = 3 and the result is
        // 2 records, 248 being the free space.
        if (at <= previous || at > size - 2 * (k + 1)) break;
        previous = at;
    }
    // k offsets hold together: k - 1 records and the free space's.
    return k - 1;
}

bool ReadHFSTreeHeader(std::span<const uint8_t> buf, int64_t at, THFSTreeHeader& header)
{
    if (!InBounds(buf.size(), at, HFS_TREE_HEADER_FIXED)) return false;
    header.Depth = B(buf, at + 0x00, 2);
    header.Root = B(buf, at + 0x02, 4);
    header.LeafRecords = B(buf, at + 0x06, 4);
    header.FirstLeaf = B(buf, at + 0x0A, 4);
    header.LastLeaf = B(buf, at + 0x0E, 4);
    header.NodeSize = B(buf, at + 0x12, 2);
    header.MaxKeyLength = B(buf, at + 0x14, 2);
    header.TotalNodes = B(buf, at + 0x16, 4);
    header.FreeNodes = B(buf, at + 0x1A, 4);
    header.KeyCompareType = static_cast<uint8_t>(B(buf, at + 0x25, 1));
    header.Attributes = LoadBeAs<uint32_t>(buf, at + 0x26);
    header.BigKeys = (header.Attributes & HFS_TREE_BIG_KEYS) != 0;
    // The fields are filled before this test, so after a False result the header may hold values
    // that must not be used.
    return header.NodeSize >= 512 && header.NodeSize <= 32768 && header.NodeSize % 512 == 0;
}

bool ReadHFSHeaderNode(std::span<const uint8_t> buf, THFSTreeHeader& header)
{
    // The kind is tested first, so a node of another kind leaves the header untouched. The 512
    // bytes suffice because the header record lies right behind the descriptor, not at the node's
    // end.
    return buf.size() >= 512 && ReadHFSNodeDescriptor(buf, 0).Kind == HFS_NODE_HEADER &&
           ReadHFSTreeHeader(buf, HFS_NODE_DESCRIPTOR_SIZE, header);
}

bool HFSNodeInUse(std::span<const uint8_t> header, int64_t k)
{
    // The map has no length field: it runs from its own offset to the next record's. Both come
    // from the node's end, so this needs the whole header node, not just the 512 bytes that
    // ReadHFSHeaderNode accepts.
    const int64_t mapAt = HFSRecordOffset(header, HFS_HEADER_MAP_RECORD),
                  mapEnd = HFSRecordOffset(header, HFS_HEADER_MAP_RECORD + 1);
    if (k < 0 || mapAt <= 0 || mapEnd <= mapAt || mapEnd > static_cast<int64_t>(header.size())) return true;
    if (mapAt + k / 8 >= mapEnd) return true;
    // The highest bit of a byte stands for the lowest node: k = 10 is byte 1, shifted right by 5.
    return ((LoadBe(header, mapAt + k / 8, 1) >> (7 - k % 8)) & 1) != 0;
}

bool DecodeHFSKeyLength(std::span<const uint8_t> buf, int64_t at, bool bigKeys, THFSKeyLength& out)
{
    const int width = bigKeys ? 2 : 1;
    if (!InBounds(buf.size(), at, width)) return false;
    out.Length = B(buf, at, width);
    out.Data = at + width;
    // The stored length leaves out its own field: a big key at 14 with length 20 has its data at
    // 16 and ends at 36.
    out.End = out.Data + out.Length;
    return true;
}

bool DecodeHFSIndexRecord(std::span<const uint8_t> buf, int64_t at, bool bigKeys, THFSIndexRecord& out)
{
    // The four child bytes follow the key directly, so their bounds check covers the key as well.
    if (!DecodeHFSKeyLength(buf, at, bigKeys, out.Key) || !InBounds(buf.size(), out.Key.End, 4)) return false;
    out.Child = LoadBeAs<uint32_t>(buf, out.Key.End);
    return true;
}

// --- Catalog -----------------------------------------------------------------------

bool DecodeHFSCatalogKey(std::span<const uint8_t> buf, int64_t at, bool bigKeys, THFSCatalogKey& out)
{
    if (!DecodeHFSKeyLength(buf, at, bigKeys, out.Key) || !InBounds(buf.size(), out.Key.Data, out.Key.Length))
        return false;
    const int64_t key = out.Key.Data, length = out.Key.Length;
    out.ParentID = length >= 4 ? B(buf, key + 0x00, 4) : 0;
    out.NameAt = key + 0x06;
    out.NameBytes = 0;
    // The stated length is capped by what the key holds after the parent and the character count,
    // 6 bytes together. A key of 26 bytes that states 12 characters gives 20 bytes, not 24.
    if (length > 4) out.NameBytes = std::min((2 * B(buf, key + 0x04, 2)) & 0xFFFF, length - 6);
    return true;
}

uint16_t HFSCatalogRecordType(std::span<const uint8_t> buf, int64_t at) { return B16(buf, at); }

int64_t HFSCatalogRecordID(std::span<const uint8_t> buf, int64_t at)
{
    const uint16_t type = B16(buf, at);
    // The type must be tested first, since in a thread record offset 0x08 holds the name's length.
    return type == HFS_FOLDER_RECORD || type == HFS_FILE_RECORD ? B(buf, at + 0x08, 4) : 0;
}

int CompareHFSCatalogKey(std::span<const uint8_t> buf, const THFSCatalogKey& key, int64_t parentID,
                         std::u16string_view name, bool foldCase)
{
    // The parent decides before any name is looked at; this must match the order of keys in the
    // tree, or a search would descend into the wrong child.
    if (key.ParentID != parentID) return key.ParentID < parentID ? -1 : 1;
    const auto fold = [foldCase](uint16_t c) -> uint16_t {
        if (!foldCase) return c;
        // Capitals of Latin, Latin-1 (but the sign ×), Greek and Cyrillic.
        if ((c >= 'A' && c <= 'Z') || (c >= 0xC0 && c <= 0xDE && c != 0xD7) || (c >= 0x391 && c <= 0x3A9) ||
            (c >= 0x410 && c <= 0x42F))
            return uint16_t(c + 32);
        // This Cyrillic row lies 80 below its small letters, not 32: 0x401 becomes 0x451.
        if (c >= 0x400 && c <= 0x40F) return uint16_t(c + 80);
        return c;
    };
    const int64_t chars = key.NameBytes / 2, common = std::min<int64_t>(chars, int64_t(name.size()));
    for (int64_t i = 0; i < common; ++i) {
        // NameAt is an offset, so buf must be the buffer the key was decoded from.
        const uint16_t a = fold(B16(buf, key.NameAt + 2 * i)), b = fold(uint16_t(name[size_t(i)]));
        if (a != b) return a < b ? -1 : 1;
    }
    // When the common part is equal the shorter name sorts first: "Doc" comes before "Docs".
    return chars == int64_t(name.size()) ? 0 : chars < int64_t(name.size()) ? -1 : 1;
}

bool DecodeHFSCatalogEntry(std::span<const uint8_t> buf, int64_t at, THFSCatalogEntry& out)
{
    out.Type = HFSCatalogRecordType(buf, at);
    if (out.Type != HFS_FOLDER_RECORD && out.Type != HFS_FILE_RECORD) return false;
    out.Size = out.Type == HFS_FOLDER_RECORD ? HFS_FOLDER_RECORD_SIZE : HFS_FILE_RECORD_SIZE;
    // The size follows from the type, so a folder record in the last 88 bytes of a buffer is still
    // accepted. The fields shared by both types end at 0x58, which is exactly those 88 bytes.
    if (!InBounds(buf.size(), at, out.Size)) return false;
    out.Flags = B16(buf, at + 0x02);
    out.Reserved1 = LoadBeAs<uint32_t>(buf, at + 0x04);
    out.ID = B(buf, at + 0x08, 4);
    out.CreateDate = LoadBeAs<uint32_t>(buf, at + 0x0C);
    out.ContentModDate = LoadBeAs<uint32_t>(buf, at + 0x10);
    out.AttributeModDate = LoadBeAs<uint32_t>(buf, at + 0x14);
    out.AccessDate = LoadBeAs<uint32_t>(buf, at + 0x18);
    out.OwnerFlags = static_cast<uint8_t>(LoadBe(buf, at + 0x29, 1));
    out.FileMode = B16(buf, at + 0x2A);
    out.Reserved2 = LoadBeAs<uint32_t>(buf, at + 0x54);
    // Cleared for both types, so an entry reused for a folder does not keep the forks of the file
    // before it.
    out.DataFork = THFSForkData();
    out.ResourceFork = THFSForkData();
    if (out.Type == HFS_FILE_RECORD) {
        // The two forks end at 0xA8 and 0xF8, the latter being the 248 bytes checked above, so
        // their results need no test.
        DecodeHFSForkData(buf, at + THFSCatalogEntry::DataForkOffset, out.DataFork);
        DecodeHFSForkData(buf, at + 0xA8, out.ResourceFork);
    }
    return true;
}

bool DecodeHFSThreadRecord(std::span<const uint8_t> buf, int64_t at, THFSThreadFields& out)
{
    if (!InBounds(buf.size(), at, HFS_THREAD_FIXED)) return false;
    out.Type = B16(buf, at + 0x00);
    out.ParentID = B(buf, at + 0x04, 4);
    // Only the fixed part was checked, so the name may run past the buffer; DecodeHFSName makes
    // that test. The byte count is kept to 16 bits: 0x8001 characters give 2 bytes.
    out.NameBytes = (2 * B(buf, at + 0x08, 2)) & 0xFFFF;
    out.NameAt = at + 0x0A;
    out.Size = HFS_THREAD_FIXED + out.NameBytes;
    return true;
}

std::string DecodeHFSName(std::span<const uint8_t> buf, int64_t at, int64_t byteLength, bool deleted)
{
    std::string name;
    DecodeHFSName(buf, at, byteLength, deleted, name);
    return name;
}

void DecodeHFSName(std::span<const uint8_t> buf, int64_t at, int64_t byteLength, bool deleted, std::string& name)
{
    name.clear();
    // A name that does not fit entirely yields an empty string, not its readable part.
    if (byteLength < 2 || !InBounds(buf.size(), at, byteLength)) return;
    bool any = false;  // a character was read: a zero ends the name from then on
    size_t kept = 0;   // bytes through the last character that is not blank
    for (int64_t k = 0; k + 1 < byteLength; k += 2) {
        uint32_t c = B16(buf, at + k);
        if (c == 0) {
            if (!any) continue;
            if (deleted) {
                name.clear();
                return;
            }
            break;
        }
        // The second half of a pair must lie within the name itself, not merely within the buffer.
        if (c >= 0xD800 && c < 0xDC00 && k + 3 < byteLength) {
            const uint32_t low = B16(buf, at + k + 2);
            if (low >= 0xDC00 && low < 0xE000) {
                // The pair D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600. Its second unit is
                // stepped over here.
                c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
                k += 2;
            } else {
                // Only the unpaired unit is replaced; the next one is not consumed and is decoded
                // on its own in the next round.
                c = 0xFFFD;
            }
        } else if (c >= 0xD800 && c < 0xE000) {
            c = 0xFFFD;
        }
        // Set for blanks too, so a zero after leading blanks counts as the end and not as a
        // leading zero.
        any = true;
        // Blanks are single bytes: leading ones are skipped, trailing ones cut below.
        if (Blank(c) && name.empty()) continue;
        AppendUtf8(name, c);
        if (!Blank(c)) kept = name.size();
    }
    // Cuts trailing blanks but keeps inner ones: "a b" followed by two blanks has kept at 3. A
    // name of blanks alone becomes empty.
    name.resize(kept);
}

// --- Extents overflow and attributes ------------------------------------------------

bool DecodeHFSExtentsRecord(std::span<const uint8_t> buf, int64_t at, THFSExtentsRecord& out)
{
    if (!InBounds(buf.size(), at, 2)) return false;
    out.KeyLength = B(buf, at + 0x00, 2);
    const int64_t record = at + 2 + out.KeyLength;
    // Ten bytes are the fork type, a pad byte, the file and the start block. With the shortest key
    // the extents begin at at + 12, so this check covers the key fields read below.
    if (out.KeyLength < 10 || !InBounds(buf.size(), record, HFS_EXTENT_RECORD_SIZE)) return false;
    out.ForkType = static_cast<uint8_t>(LoadBe(buf, at + 0x02, 1));
    out.FileID = B(buf, at + 0x04, 4);
    out.StartBlock = B(buf, at + 0x08, 4);
    for (int i = 0; i < HFS_FORK_EXTENTS; ++i) out.Extents[i] = DecodeHFSExtent(buf, record + HFS_EXTENT_SIZE * i);
    return true;
}

bool DecodeHFSAttributeKey(std::span<const uint8_t> buf, int64_t at, THFSAttributeKey& out)
{
    // Covers the fixed fields alone; neither the name nor Record is checked against the buffer
    // here.
    if (!InBounds(buf.size(), at, 14)) return false;
    out.KeyLength = B(buf, at + 0x00, 2);
    out.FileID = B(buf, at + 0x04, 4);
    out.StartBlock = B(buf, at + 0x08, 4);
    out.NameChars = B(buf, at + 0x0C, 2);
    out.NameAt = at + 0x0E;
    out.Record = at + 2 + out.KeyLength;
    return true;
}

bool HFSAttributeNameIs(std::span<const uint8_t> buf, const THFSAttributeKey& key, const char16_t* name, int64_t chars)
{
    // The 12 bytes are the key fields between the length field and the name, so a name of 10
    // characters needs a key length of at least 32. The match is exact, without case folding.
    if (key.NameChars != chars || key.KeyLength < 12 + 2 * chars || !InBounds(buf.size(), key.NameAt, 2 * chars))
        return false;
    for (int64_t i = 0; i < chars; ++i)
        if (B16(buf, key.NameAt + 2 * i) != name[i]) return false;
    return true;
}

bool DecodeHFSInlineAttribute(std::span<const uint8_t> buf, int64_t at, THFSInlineAttribute& out)
{
    if (!InBounds(buf.size(), at, 16)) return false;
    out.RecordType = LoadBeAs<uint32_t>(buf, at + 0x00);
    out.Size = LoadBeAs<uint32_t>(buf, at + 0x0C);
    // Only the 16 bytes before the data are checked; a caller must test Data and Size against the
    // buffer before reading.
    out.Data = at + 0x10;
    return true;
}

bool DecodeHFSDecmpfsHeader(std::span<const uint8_t> buf, int64_t at, THFSDecmpfsHeader& out)
{
    if (!InBounds(buf.size(), at, HFS_DECMPFS_HEADER_SIZE)) return false;
    out.Magic = static_cast<uint32_t>(LoadLe(buf, at + 0x00, 4));
    out.CompressionType = static_cast<uint32_t>(LoadLe(buf, at + 0x04, 4));
    out.UncompressedSize = static_cast<int64_t>(LoadLe(buf, at + 0x08, 8));
    return true;
}

// --- Journal -----------------------------------------------------------------------

bool DecodeHFSJournalInfo(std::span<const uint8_t> buf, int64_t at, THFSJournalInfo& out)
{
    if (!InBounds(buf.size(), at, HFS_JOURNAL_INFO_SIZE)) return false;
    out.Flags = LoadBeAs<uint32_t>(buf, at + 0x00);
    // The bounds check has to come first, as subspan past the end is undefined.
    const auto signature = buf.subspan(size_t(at + 0x04), 32);
    out.BlankSignature = std::all_of(signature.begin(), signature.end(), [](uint8_t b) { return b == 0; });
    out.Offset = static_cast<int64_t>(LoadBe(buf, at + 0x24, 8));
    out.Size = static_cast<int64_t>(LoadBe(buf, at + 0x2C, 8));
    return true;
}

bool DecodeHFSJournalHeader(std::span<const uint8_t> buf, int64_t at, THFSJournalHeader& out)
{
    if (!InBounds(buf.size(), at, HFS_JOURNAL_HEADER_SIZE)) return false;
    // Magic and Endian are only loaded here; HFSJournalHeaderValid compares them, and the other
    // fields mean nothing until it returns True.
    out.Magic = static_cast<uint32_t>(LoadLe(buf, at + 0x00, 4));
    out.Endian = static_cast<uint32_t>(LoadLe(buf, at + 0x04, 4));
    out.Start = static_cast<int64_t>(LoadLe(buf, at + 0x08, 8));
    out.End = static_cast<int64_t>(LoadLe(buf, at + 0x10, 8));
    out.Size = static_cast<int64_t>(LoadLe(buf, at + 0x18, 8));
    out.BlockListHeaderSize = static_cast<uint32_t>(LoadLe(buf, at + 0x20, 4));
    out.HeaderSize = static_cast<uint32_t>(LoadLe(buf, at + 0x28, 4));
    return true;
}
