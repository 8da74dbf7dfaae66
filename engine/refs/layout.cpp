// ReFS on-disk structures: the decoders of layout.h.
#include "engine/refs/layout.h"

#include <algorithm>

#include "foundation/uByteReader.h"
#include "foundation/uUnicode.h"

namespace {

// Raw little-endian bytes become named fields here, through loads that work at odd offsets. Page
// decoders take a buffer and a position, and node reading goes from index root to node header to
// rows. The row decoders then work on a view of one row, with offsets counted from that row's
// start. Nothing is kept between calls, so the caller carries the layout generation along and
// passes the same one to each decoder.
int64_t U(std::span<const uint8_t> buf, int64_t at, int n) { return static_cast<int64_t>(LoadLe(buf, at, n)); }
int64_t I64(std::span<const uint8_t> buf, int64_t at) { return LoadLeSigned(buf, at, 8); }

}  // namespace

// --- Volume header ---------------------------------------------------------------

bool DecodeReFSHeader(std::span<const uint8_t> buf, int64_t p, TReFSHeader& r)
{
    if (!InBounds(buf.size(), p, REFS_HEADER_SIZE)) return false;
    if (U(buf, p + REFS_HEADER_NAME_AT, 8) != 0x53466552 || U(buf, p + REFS_HEADER_NAME_AT + 8, 5) != 0)
        return false;  // "ReFS" and zeros
    // Filled locally, so a header rejected further down leaves the caller's struct as it was.
    TReFSHeader h;
    h.SectorsCount = I64(buf, p + 0x18);
    h.BytesPerSector = U(buf, p + 0x20, 4);
    h.MajorVersion = static_cast<uint8_t>(U(buf, p + 0x28, 1));
    h.MinorVersion = static_cast<uint8_t>(U(buf, p + 0x29, 1));
    if (h.SectorsCount <= 0 || (h.BytesPerSector != 512 && h.BytesPerSector != 4096)) return false;
    // Must follow the sector size check, which rules out a zero divisor. Up to major version 1 the
    // cluster is the 16 KiB block: 32 sectors of 512 bytes, or 4 of 4096.
    h.SectorsPerCluster = h.MajorVersion > 1 ? U(buf, p + 0x24, 4) : REFS_PAGE_BYTES / h.BytesPerSector;
    if (h.SectorsPerCluster <= 0 || (h.SectorsPerCluster != 1 && h.SectorsPerCluster % 2 != 0)) return false;
    // The limit itself passes: 128 sectors of 512 bytes make exactly 65536.
    if (h.SectorsPerCluster * h.BytesPerSector > 65536) return false;
    r = h;
    return true;
}

// --- Page header -------------------------------------------------------------------

TReFSPageStatus DecodeReFSPageHeaderV3(std::span<const uint8_t> buf, int64_t at, uint32_t signature,
                                       TReFSPageHeader& out)
{
    out = TReFSPageHeader();
    if (!InBounds(buf.size(), at, REFS_PAGE_HEADER_V3)) return TReFSPageStatus::Short;
    out.Signature = static_cast<uint32_t>(U(buf, at + REFS_PAGE_SIGNATURE_AT, 4));
    // Signature is already stored here, so after BadSignature the caller can see what was found;
    // Address and Object are still 0.
    if (out.Signature != signature || U(buf, at + REFS_PAGE_ZERO_AT, 4) != 0) return TReFSPageStatus::BadSignature;
    out.Address = I64(buf, at + 0x20);
    out.Object = I64(buf, at + 0x48);
    return TReFSPageStatus::Ok;
}

// Without strict, a positive address is the sole content check, since this layout has no
// signature. The loose page scan passes strict because it has no other evidence that a sector
// starts a page.
TReFSPageStatus DecodeReFSPageHeaderV1(std::span<const uint8_t> buf, int64_t at, bool strict, TReFSPageHeader& out)
{
    out = TReFSPageHeader();
    if (!InBounds(buf.size(), at, REFS_PAGE_HEADER_V1)) return TReFSPageStatus::Short;
    if (strict && (U(buf, at + REFS_PAGE_V1_ZERO_AT, 8) != 0 || U(buf, at + REFS_PAGE_V1_ZERO2_AT, 8) != 0 ||
                   U(buf, at + REFS_PAGE_V1_ONE_AT, 8) != 1))
        return TReFSPageStatus::BadHeader;
    out.Address = I64(buf, at + 0x00);
    out.Object = I64(buf, at + 0x18);
    return out.Address > 0 ? TReFSPageStatus::Ok : TReFSPageStatus::BadHeader;
}

// --- Superblock and checkpoint ------------------------------------------------------------

bool DecodeReFSSuperblock(std::span<const uint8_t> page, int64_t h, TReFSSuperblock& out)
{
    out = TReFSSuperblock();
    // The position of this field depends on the header size, but the offset it holds counts from
    // the page's start.
    const int64_t at = U(page, h + 0x20, 4);
    // The signed cast makes a tiny page give a negative limit instead of a wrapped one. In a
    // 16384-byte page the last offset accepted is 16367.
    if (at <= 0 || !InBounds(page.size(), at, 16) || at > static_cast<int64_t>(page.size()) - 17) return false;
    out.Checkpoints[0] = I64(page, at);
    out.Checkpoints[1] = I64(page, at + 8);
    return true;
}

bool DecodeReFSCheckpoint(std::span<const uint8_t> page, int64_t h, bool v1, TReFSCheckpointRecord& out)
{
    out = TReFSCheckpointRecord();
    const int64_t countAt = h + (v1 ? 0x28 : 0x40), offsetsAt = h + (v1 ? 0x2C : 0x44);
    if (!InBounds(page.size(), countAt, 4)) return false;
    // Kept as stored, even above 13. Loops over Pointers need their own bound, as the one below
    // has.
    out.Count = U(page, countAt, 4);
    for (int64_t i = 0; i < std::min<int64_t>(out.Count, REFS_CHECKPOINT_POINTERS); ++i) {
        const int64_t at = U(page, offsetsAt + 4 * i, 4);
        // Skipping keeps the slot number, so later pointers stay at their own index and this one
        // is merely not Present.
        if (at <= 0 || at > static_cast<int64_t>(page.size()) - 9) continue;
        out.Pointers[i] = I64(page, at);
        out.Present[i] = true;
    }
    return true;
}

// --- B+ tree node -------------------------------------------------------------------------

int64_t TReFSRowView::Value(int64_t at, int64_t n) const
{
    // Other widths give 0, so a length taken from disk cannot ask for more than an int64_t holds.
    return n >= 1 && n <= 8 ? U(Bytes, at, static_cast<int>(n)) : 0;
}

int64_t TReFSRowView::Signed(int64_t at) const { return I64(Bytes, at); }

std::string TReFSRowView::Text(int64_t at, int64_t n) const
{
    // Comparing n with what remains after `at` avoids the sum at + n, which could overflow.
    if (at < 0 || n <= 0 || at > static_cast<int64_t>(Bytes.size()) || n > static_cast<int64_t>(Bytes.size()) - at)
        return {};
    // An odd last byte is dropped, as UTF-16 units take two: 7 bytes are read as 6.
    return Utf16LEBytesToUtf8(Bytes.subspan(static_cast<size_t>(at), static_cast<size_t>(n & ~int64_t(1))));
}

int64_t TReFSRowView::FixedBase() const
{
    const int64_t vo = ValueOffset();
    const int64_t rootSize = Value(vo, 4);
    return vo + (rootSize >= 9 ? Value(vo + 4, 2) : 0);
}

// Root, RootSize and FixedOffset are not touched, because ReadReFSNode sets them before calling
// this. On failure nothing is written.
bool ReadReFSNodeHeader(std::span<const uint8_t> buf, int64_t p, TReFSNode& node)
{
    if (p < 0 || p > static_cast<int64_t>(buf.size()) - 25) return false;
    node.P = p;
    node.DataStart = static_cast<uint32_t>(U(buf, p + 0x00, 4));
    node.DataEnd = static_cast<uint32_t>(U(buf, p + 0x04, 4));
    node.Level = static_cast<uint8_t>(U(buf, p + 0x0C, 1));
    node.IndexStart = static_cast<uint32_t>(U(buf, p + 0x10, 4));
    node.IndexCount = static_cast<uint32_t>(U(buf, p + 0x14, 4));
    return true;
}

bool ReadReFSNode(std::span<const uint8_t> buf, int64_t root, TReFSNode& node)
{
    node = TReFSNode();
    if (!InBounds(buf.size(), root, 4)) return false;
    node.Root = root;
    node.RootSize = static_cast<uint32_t>(U(buf, root + 0, 4));
    if (node.RootSize >= 9) node.FixedOffset = static_cast<uint16_t>(U(buf, root + 4, 2));
    // The root's size leads to the header: a root at 48 with size 40 puts it at 88. The sum is
    // 64-bit, so a huge RootSize fails the bounds check rather than wrapping.
    return ReadReFSNodeHeader(buf, root + node.RootSize, node);
}

// Live rows come out in key index order and deleted ones by position. Each returned row has a
// positive length and ends inside buf, so callers can cut a subspan from it directly.
std::vector<TReFSRow> ReadReFSRows(std::span<const uint8_t> buf, const TReFSNode& node, int64_t fixedSize,
                                   int64_t* badEntries)
{
    int64_t bad = 0;
    const int64_t size = static_cast<int64_t>(buf.size());
    std::vector<TReFSRow> rows;
    // Rows without a fixed size start with their own length; 0 means that no row can be read
    // there.
    const auto lengthAt = [&](int64_t r) -> int64_t {
        if (fixedSize > 0) return fixedSize;
        return r >= 0 && r + 4 <= size ? U(buf, r, 4) : 0;
    };
    // Live rows through the key index.
    std::vector<std::pair<int64_t, int64_t>> taken;
    const int64_t index = node.P + node.IndexStart;
    for (int64_t i = 0; i < node.IndexCount; ++i) {
        const int64_t at = index + 4 * i;
        // Later entries lie further on still, so one count covers them all and a huge IndexCount
        // ends here.
        if (at + 4 > size) {
            ++bad;  // the index runs past the buffer
            break;
        }
        const int64_t r = node.P + U(buf, at, 2);
        const int64_t length = lengthAt(r);
        if (length <= 0 || r + length > size) {
            ++bad;
            continue;
        }
        // Counted as bad but still returned, since its bytes can be read.
        if (r < node.P + node.DataStart || r + length > node.P + node.DataEnd) ++bad;
        rows.push_back({false, r, length});
        taken.emplace_back(r, r + length);
    }
    // Merged ranges, then the gaps of [DataStart, IndexStart) between them.
    std::sort(taken.begin(), taken.end());
    std::vector<std::pair<int64_t, int64_t>> merged;
    for (const auto& range : taken) {
        // Ranges that only touch are no fault: [100,140) and [140,180) merge uncounted, while
        // [100,140) and [120,160) count once and become [100,160).
        if (!merged.empty() && range.first < merged.back().second) ++bad;  // two live rows share bytes
        if (!merged.empty() && range.first <= merged.back().second)
            merged.back().second = std::max(merged.back().second, range.second);
        else
            merged.push_back(range);
    }
    // With the index before the data, from ends up at or above to, and no gap is scanned.
    const int64_t from = std::clamp<int64_t>(node.P + node.DataStart, 0, size);
    const int64_t to = std::clamp<int64_t>(node.P + node.IndexStart, 0, size);
    int64_t cursor = from;
    // Walks row by row from the gap's start, each length giving the next position. It stops at the
    // first unusable length, as nothing then tells where another row begins. A row has to start
    // inside the gap, but its end is checked against the buffer alone.
    const auto scanGap = [&](int64_t start, int64_t end) {
        int64_t r = start;
        while (r < end) {
            const int64_t length = lengthAt(r);
            if (length <= 0 || r + length > size) break;
            rows.push_back({true, r, length});
            r += length;
        }
    };
    for (const auto& range : merged) {
        // With P at 0, data from 32, live bytes [80,200) and the index at 300, this scans [32,80);
        // the call after the loop takes [200,300).
        if (range.first > cursor && cursor < to) scanGap(cursor, std::min(range.first, to));
        cursor = std::max(cursor, range.second);
    }
    if (cursor < to) scanGap(cursor, to);
    if (badEntries) *badEntries = bad;
    return rows;
}

bool ReFSRowFieldsFit(const TReFSRowView& row)
{
    const int64_t size = static_cast<int64_t>(row.Bytes.size());
    const int64_t ko = row.KeyOffset(), ks = row.KeySize(), vo = row.ValueOffset(), vs = row.ValueSize();
    if (size < REFS_ROW_HEADER || ks <= 0 || ko < REFS_ROW_HEADER || ko + ks > size) return false;
    // An empty value may carry any offset, so it is not checked.
    return vs == 0 || (vo >= REFS_ROW_HEADER && vo + vs <= size);
}

// --- Rows of the tables -------------------------------------------------------------------

int64_t ReFSChildBlock(const TReFSRowView& row) { return row.Signed(row.ValueOffset()); }

TReFSObjectIDRow DecodeReFSObjectIDRow(const TReFSRowView& row, bool v1)
{
    TReFSObjectIDRow out;
    out.ID = row.Signed(row.KeyOffset() + 8);
    out.Block = row.Signed(row.ValueOffset() + (v1 ? 0 : 0x20));
    return out;
}

bool DecodeReFSContainerRow(std::span<const uint8_t> buf, int64_t r, bool smallClusters, TReFSContainerRow& out)
{
    out = TReFSContainerRow();
    if (!InBounds(buf.size(), r, 4)) return false;
    out.Length = U(buf, r + 0, 4);
    const int64_t k = r + U(buf, r + 4, 2);
    // The row still counts as read, with HasKey false and the key fields 0. Only the band ID is
    // checked, so HasKey does not vouch for the fields after it.
    if (!InBounds(buf.size(), k, 8)) return true;
    out.HasKey = true;
    out.BandID = I64(buf, k + 0x00);
    out.Used = I64(buf, k + 0x20);
    out.Offset = I64(buf, k + (smallClusters ? 0x90 : 0xD0));
    out.BandSize = I64(buf, k + (smallClusters ? 0x98 : 0xD8));
    return true;
}

TReFSVolumeInfoRow DecodeReFSVolumeInfoRow(const TReFSRowView& row)
{
    TReFSVolumeInfoRow out;
    out.Key = row.Value(row.KeyOffset(), 8);
    const int64_t vo = row.ValueOffset();
    if (out.Key == REFS_VOLUME_NAME_KEY) {
        out.Name = row.Text(vo, row.ValueSize());
    } else if (out.Key == REFS_VOLUME_INFO_KEY && InBounds(row.Bytes.size(), vo + 0xA0, 8)) {
        // Set only when the creation time, the furthest field, fits the row; the version bytes
        // before it then fit too.
        out.HasVersion = true;
        out.MajorVersion = static_cast<uint8_t>(row.Value(vo + 0x80, 1));
        out.MinorVersion = static_cast<uint8_t>(row.Value(vo + 0x81, 1));
        out.CreationTime = row.Signed(vo + 0xA0);
    }
    return out;
}

TReFSEntryFixed DecodeReFSEntryFixed(const TReFSRowView& row, bool v1)
{
    TReFSEntryFixed out;
    const int64_t base = row.FixedBase();
    out.Created = row.Signed(base + 0x00);
    out.Modified = row.Signed(base + 0x08);
    out.MetadataModified = row.Signed(base + 0x10);
    out.Accessed = row.Signed(base + 0x18);
    out.Attributes = static_cast<uint32_t>(row.Value(base + 0x20, 4));
    // Offset 0x30 is the file ID in version 1 but the size in later versions, so a wrong v1 gives
    // plausible but false values.
    out.FileId = row.Signed(base + (v1 ? 0x30 : 0x58));
    out.Size = row.Signed(base + (v1 ? 0x40 : 0x30));
    return out;
}

// A key of 4 bytes or less leaves no length for the name, and Text returns an empty string.
std::string ReFSEntryName(const TReFSRowView& row) { return row.Text(row.KeyOffset() + 4, row.KeySize() - 4); }

int64_t ReFSFolderLinkObject(const TReFSRowView& row, bool v1) { return row.Signed(row.ValueOffset() + (v1 ? 0 : 8)); }

bool DecodeReFSNameLink(const TReFSRowView& row, bool v1, TReFSNameLink& out)
{
    out = TReFSNameLink();
    if (row.Value(row.KeyOffset() + 8, 2) != REFS_ATTR_NAME_LINK) return false;
    const int64_t v = row.ValueOffset() + row.Value(row.ValueOffset() + 8, 2);
    // The stored length counts UTF-16 units, hence the doubling: 5 units are 10 bytes. A name
    // running past the row comes back empty, yet the link is still reported.
    out.Name = row.Text(v + 0x52, row.Value(v + 0x48, 2) * 2);
    out.Parent = row.Signed(v + (v1 ? 0 : 8));
    return true;
}

TReFSAttributeRow DecodeReFSAttributeRow(const TReFSRowView& row)
{
    TReFSAttributeRow out;
    out.Type = static_cast<uint16_t>(row.Value(row.KeyOffset() + 8, 2));
    // A key of just 12 bytes is an attribute without a name.
    out.Name = row.Text(row.KeyOffset() + 12, row.KeySize() - 12);
    return out;
}

// size is set even on failure. bytes points into the row's buffer and is valid only as long as
// that buffer is.
bool DecodeReFSResident(const TReFSRowView& row, int64_t& size, std::span<const uint8_t>& bytes)
{
    const int64_t vo = row.ValueOffset();
    size = row.Value(vo + 4, 4);
    bytes = {};
    if (!InBounds(row.Bytes.size(), vo + 12, size)) return false;
    bytes = row.Bytes.subspan(static_cast<size_t>(vo + 12), static_cast<size_t>(size));
    return true;
}

TReFSStreamRoot DecodeReFSStreamRoot(const TReFSRowView& row)
{
    TReFSStreamRoot out;
    const int64_t vo = row.ValueOffset();
    const int64_t rootSize = row.Value(vo, 4);
    const int64_t base = vo + (rootSize >= 9 ? row.Value(vo + 4, 2) : 0);
    out.Size = row.Signed(base + 0x14);
    out.AllocatedSize = row.Signed(base + 0x0C);
    // Not checked here; ReadReFSNodeHeader bounds it when the extent node is read. A value at 32
    // with a root of 136 bytes gives 168.
    out.NodeAt = vo + rootSize;
    return out;
}

// Version 2+ rows have no row header and begin with the block number, so ReadReFSRows needs
// REFS_EXTENT_ROW_V3 as fixedSize or it would take that number for a length.
TReFSExtentRow DecodeReFSExtentRow(const TReFSRowView& row, bool v1)
{
    TReFSExtentRow out;
    if (v1) {
        out.FileOffset = row.Value(0x10, 4);
        out.Count = row.Value(0x18, 4);
        out.Block = row.Signed(0x20);
    } else {
        out.Block = row.Signed(0x00);
        out.FileOffset = row.Value(0x0C, 4);
        out.Count = row.Value(0x14, 4);
    }
    return out;
}

int64_t ReFSAllocatorFree(const TReFSRowView& row) { return row.Value(row.ValueOffset() + 0x1C, 4); }
