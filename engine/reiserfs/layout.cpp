// ReiserFS on-disk structures: named fields out of byte offsets.
#include "engine/reiserfs/layout.h"

#include <algorithm>
#include <bit>
#include <cctype>
#include <cstring>

#include "foundation/uByteReader.h"

namespace {

// Turns raw ReiserFS blocks into named fields, from the superblock down to directory entries and
// block pointers. No state is kept between calls, so the caller carries values from one step to
// the next: the superblock leads to the root block, a block head's level and count say whether to
// read item heads or keys with children, and an item head's place and length delimit the body
// passed to the stat, entry or pointer readers. The journal readers work on whole blocks and
// return views into them. Decoders returning bool test bounds before writing, so a false result
// leaves the output as it was.
constexpr char kJournalDescMagic[8] = {'R', 'e', 'I', 's', 'E', 'r', 'L', 'B'};

}  // namespace

bool ReiserFSBlockSizeValid(int64_t blockSize)
{
    // The range test comes first, so a negative size is rejected before the unsigned cast. 4096
    // passes; 1000 lies in range but has several bits set and fails.
    return blockSize >= kReiserFSMinBlock && blockSize <= kReiserFSMaxBlock && std::has_single_bit(uint64_t(blockSize));
}

bool DecodeReiserFSJournalParams(std::span<const uint8_t> buf, int64_t at, TReiserFSJournalParams& out)
{
    if (!InBounds(buf.size(), at, REISERFS_JOURNAL_PARAMS_SIZE)) return false;
    const auto p = buf.subspan(size_t(at), REISERFS_JOURNAL_PARAMS_SIZE);
    out.FirstBlock = LoadLeAs<uint32_t>(p, 0x00);
    out.Device = LoadLeAs<uint32_t>(p, 0x04);
    out.Size = LoadLeAs<uint32_t>(p, 0x08);
    out.TransMax = LoadLeAs<uint32_t>(p, 0x0C);
    out.Magic = LoadLeAs<uint32_t>(p, 0x10);
    out.MaxBatch = LoadLeAs<uint32_t>(p, 0x14);
    out.MaxCommitAge = LoadLeAs<uint32_t>(p, 0x18);
    out.MaxTransAge = LoadLeAs<uint32_t>(p, 0x1C);
    return true;
}

bool TReiserFSSuperblock::MagicValid() const
{
    // The on-disk field need not end in a zero byte, so the search runs over a fixed range of 12
    // characters. "ReIsEr2Fs" becomes "REISER2FS" and matches at 0, but a match may start later in
    // the field too.
    char text[REISERFS_MAGIC_SIZE];
    for (int64_t i = 0; i < REISERFS_MAGIC_SIZE; ++i) text[i] = static_cast<char>(std::toupper(Magic[i]));
    static constexpr char kReiser[] = "REISER";
    return std::search(text, text + REISERFS_MAGIC_SIZE, kReiser, kReiser + 6) != text + REISERFS_MAGIC_SIZE;
}

// Works on the raw buffer, so a scan can drop a position before decoding a superblock. No 'R' in
// either case rules out MagicValid; a true result still needs that full check.
bool TReiserFSSuperblock::MagicMayHold(std::span<const uint8_t> buf, int64_t at)
{
    if (!InBounds(buf.size(), at + 0x34, REISERFS_MAGIC_SIZE)) return false;
    const auto m = buf.subspan(size_t(at + 0x34), REISERFS_MAGIC_SIZE);
    return std::any_of(m.begin(), m.end(), [](uint8_t c) { return c == 'R' || c == 'r'; });
}

bool DecodeReiserFSSuperblockFields(std::span<const uint8_t> buf, int64_t at, TReiserFSSuperblock& out)
{
    if (!InBounds(buf.size(), at, REISERFS_SUPERBLOCK_SIZE)) return false;
    const auto s = buf.subspan(size_t(at), REISERFS_SUPERBLOCK_SIZE);
    // Resets the struct, so nothing from an earlier decode into the same object remains.
    out = TReiserFSSuperblock();
    out.BlockCount = LoadLeAs<uint32_t>(s, 0x00);
    out.FreeBlocks = LoadLeAs<uint32_t>(s, 0x04);
    out.RootBlock = LoadLeAs<uint32_t>(s, 0x08);
    // The result can be ignored: the parameters take bytes 12 to 43 of a slice already known to
    // hold 204.
    DecodeReiserFSJournalParams(s, 0x0C, out.Journal);
    out.BlockSize = LoadLeAs<uint16_t>(s, 0x2C);
    out.ObjectIdMaxSize = LoadLeAs<uint16_t>(s, 0x2E);
    out.ObjectIdCurSize = LoadLeAs<uint16_t>(s, 0x30);
    out.UmountState = LoadLeAs<uint16_t>(s, 0x32);
    // Copied as raw bytes with no terminator added, as is the label below; readers must use the
    // fixed sizes, not C string functions.
    std::memcpy(out.Magic, s.data() + 0x34, REISERFS_MAGIC_SIZE);
    out.TreeHeight = LoadLeAs<uint16_t>(s, 0x44);
    out.BitmapNumber = LoadLeAs<uint16_t>(s, 0x46);
    out.Version = LoadLeAs<uint16_t>(s, 0x48);
    std::memcpy(out.Label, s.data() + 0x64, REISERFS_LABEL_SIZE);
    return true;
}

bool DecodeReiserFSJournalHeader(std::span<const uint8_t> buf, int64_t at, TReiserFSJournalHeader& out)
{
    if (!InBounds(buf.size(), at, REISERFS_JOURNAL_HEADER_SIZE)) return false;
    const auto h = buf.subspan(size_t(at), REISERFS_JOURNAL_HEADER_SIZE);
    out.LastFlushTransId = LoadLeAs<uint32_t>(h, 0x00);
    out.FirstUnflushedOffset = LoadLeAs<uint32_t>(h, 0x04);
    out.MountId = LoadLeAs<uint32_t>(h, 0x08);
    return DecodeReiserFSJournalParams(h, 0x0C, out.Params);
}

bool IsReiserFSJournalDescription(std::span<const uint8_t> block)
{
    const int64_t size = static_cast<int64_t>(block.size());
    // The least size is 12 + 12 = 24 bytes, which keeps the head and the trailing magic from
    // overlapping and the offset below from going negative.
    if (size < REISERFS_JOURNAL_DESC_HEAD + REISERFS_JOURNAL_MAGIC_FROM_END) return false;
    // An exact, case-sensitive match of 8 bytes; the last 4 bytes of the block are not compared.
    // In a 4096-byte block the magic starts at 4084.
    return std::memcmp(block.data() + size - REISERFS_JOURNAL_MAGIC_FROM_END, kJournalDescMagic, 8) == 0;
}

bool DecodeReiserFSJournalDescription(std::span<const uint8_t> block, TReiserFSJournalDescription& out)
{
    if (!IsReiserFSJournalDescription(block)) return false;
    out.TransId = LoadLeAs<uint32_t>(block, 0x00);
    out.Length = LoadLeAs<uint32_t>(block, 0x04);
    out.MountId = LoadLeAs<uint32_t>(block, 0x08);
    const int64_t half = ReiserFSJournalHalf(static_cast<int64_t>(block.size()));
    // A view into the block, valid only while the caller's buffer lives. For 4096 bytes the half
    // is (4096 - 24) / 4 = 1018 numbers, or 4072 bytes, so the list runs from 12 to 4084 and stops
    // just where the magic begins.
    out.RealBlocks = block.subspan(REISERFS_JOURNAL_DESC_HEAD,
                                   size_t(std::min<int64_t>(half * 4, int64_t(block.size()) - REISERFS_JOURNAL_DESC_HEAD)));
    return true;
}

// There is no magic to test here: success means only that the 8-byte head fits. The caller must
// establish by other means, such as the transaction ID and length, that this is the commit it
// expects.
bool DecodeReiserFSJournalCommit(std::span<const uint8_t> block, TReiserFSJournalCommit& out)
{
    const int64_t size = static_cast<int64_t>(block.size());
    if (size < REISERFS_JOURNAL_COMMIT_HEAD) return false;
    out.TransId = LoadLeAs<uint32_t>(block, 0x00);
    out.Length = LoadLeAs<uint32_t>(block, 0x04);
    const int64_t half = ReiserFSJournalHalf(size);
    // Uses the same half as the description, so a logged block's index splits at one point: with
    // 4096-byte blocks, index 1020 is entry 2 here. Blocks of 8 to 24 bytes give an empty list.
    out.RealBlocks = block.subspan(REISERFS_JOURNAL_COMMIT_HEAD,
                                   size_t(std::min<int64_t>(half * 4, size - REISERFS_JOURNAL_COMMIT_HEAD)));
    return true;
}

uint32_t ReiserFSRealBlock(std::span<const uint8_t> realBlocks, int64_t k)
{
    return LoadLeAs<uint32_t>(realBlocks, k * 4);
}

bool DecodeReiserFSBlockHead(std::span<const uint8_t> buf, int64_t at, TReiserFSBlockHead& out)
{
    if (!InBounds(buf.size(), at, REISERFS_BLOCK_HEAD_SIZE)) return false;
    const auto h = buf.subspan(size_t(at), REISERFS_BLOCK_HEAD_SIZE);
    out.Level = LoadLeAs<uint16_t>(h, 0x00);
    out.ItemCount = LoadLeAs<uint16_t>(h, 0x02);
    out.FreeSpace = LoadLeAs<uint16_t>(h, 0x04);
    // Covers the 16 bytes from 0x08 to the end of the 24-byte head, one key's width.
    out.RightKeyZero = std::all_of(h.begin() + 0x08, h.end(), [](uint8_t b) { return b == 0; });
    return true;
}

uint16_t ReiserFSBlockLevel(std::span<const uint8_t> buf, int64_t at) { return LoadLeAs<uint16_t>(buf, at); }

// The caller must supply the right format, which an item head's Version gives. A format 1
// directory has 500 (0x1F4) in the upper half; read as format 2, its top 4 bits are 0 and it would
// pass for a stat item.
TReiserFSKeyType TReiserFSKey::Type(bool format2) const
{
    if (format2) {
        switch (OffsetField >> 60) {
        case 0: return TReiserFSKeyType::Stat;
        case 1: return TReiserFSKeyType::Indirect;
        case 2: return TReiserFSKeyType::Direct;
        case 3: return TReiserFSKeyType::Directory;
        default: return TReiserFSKeyType::Other;
        }
    }
    // The little-endian load puts the 32-bit offset at 0x08 in the low half and the uniqueness at
    // 0x0C in the high half.
    switch (static_cast<uint32_t>(OffsetField >> 32)) {
    case 0: return TReiserFSKeyType::Stat;
    case 0xFFFFFFFE: return TReiserFSKeyType::Indirect;
    case 0xFFFFFFFF: return TReiserFSKeyType::Direct;
    case 500: return TReiserFSKeyType::Directory;
    default: return TReiserFSKeyType::Other;
    }
}

bool DecodeReiserFSKey(std::span<const uint8_t> buf, int64_t at, TReiserFSKey& out)
{
    if (!InBounds(buf.size(), at, REISERFS_KEY_SIZE)) return false;
    const auto k = buf.subspan(size_t(at), REISERFS_KEY_SIZE);
    out.DirID = LoadLeAs<uint32_t>(k, 0x00);
    out.ObjectID = LoadLeAs<uint32_t>(k, 0x04);
    out.OffsetField = LoadLeAs<uint64_t>(k, 0x08);
    return true;
}

bool DecodeReiserFSItemHead(std::span<const uint8_t> leaf, int64_t index, TReiserFSItemHead& out)
{
    const int64_t at = ReiserFSItemHeadAt(index);
    // The sign test is needed besides the bounds: index -1 gives 24 - 24 = 0, which would read the
    // block head as an item head. The index is not compared with the leaf's item count, nor the
    // item's place and length with the block; both are left to the caller.
    if (index < 0 || !InBounds(leaf.size(), at, REISERFS_ITEM_HEAD_SIZE)) return false;
    const auto h = leaf.subspan(size_t(at), REISERFS_ITEM_HEAD_SIZE);
    DecodeReiserFSKey(h, 0x00, out.Key);
    out.Count = LoadLeAs<uint16_t>(h, 0x10);
    out.Length = LoadLeAs<uint16_t>(h, 0x12);
    out.Location = LoadLeAs<uint16_t>(h, 0x14);
    out.Version = LoadLeAs<uint16_t>(h, 0x16);
    return true;
}

bool DecodeReiserFSInternalKey(std::span<const uint8_t> node, int64_t index, TReiserFSKey& out)
{
    // Index -1 would land at byte 8, inside the block head, and pass the bounds test, hence the
    // sign check.
    return index >= 0 && DecodeReiserFSKey(node, ReiserFSInternalKeyAt(index), out);
}

bool DecodeReiserFSChild(std::span<const uint8_t> node, int64_t keyCount, int64_t index, TReiserFSChild& out)
{
    // The children start where the keys end, so keyCount must be the node's own count. With 3 keys
    // they start at 24 + 3 * 16 = 72, and child 3, the one after the last key, is at 96.
    const int64_t at = ReiserFSInternalKeyAt(keyCount) + index * REISERFS_CHILD_SIZE;
    if (keyCount < 0 || index < 0 || !InBounds(node.size(), at, REISERFS_CHILD_SIZE)) return false;
    out.Block = LoadLeAs<uint32_t>(node, at + 0x00);
    out.Size = LoadLeAs<uint16_t>(node, at + 0x04);
    return true;
}

std::span<const uint8_t> ReiserFSKeyBytes(std::span<const uint8_t> buf, int64_t at)
{
    if (!InBounds(buf.size(), at, REISERFS_KEY_SIZE)) return {};
    return buf.subspan(size_t(at), REISERFS_KEY_SIZE);
}

uint16_t ReiserFSStatMode(std::span<const uint8_t> item) { return LoadLeAs<uint16_t>(item, 0x00); }

bool DecodeReiserFSStat(std::span<const uint8_t> item, TReiserFSStat& out)
{
    const int64_t size = static_cast<int64_t>(item.size());
    if (size < REISERFS_STAT_V1_SIZE) return false;
    out = TReiserFSStat();
    out.Mode = LoadLeAs<uint16_t>(item, 0x00);
    // The length alone picks the layout; the item head's version is not consulted.
    out.Old = size == REISERFS_STAT_V1_SIZE;
    if (out.Old) {
        out.Links = LoadLeAs<uint16_t>(item, 0x02);
        out.Size = LoadLeAs<uint32_t>(item, 0x08);
        out.Accessed = LoadLeAs<uint32_t>(item, 0x0C);
        out.Modified = LoadLeAs<uint32_t>(item, 0x10);
        out.Changed = LoadLeAs<uint32_t>(item, 0x14);
    } else {
        out.Links = LoadLeAs<uint32_t>(item, 0x04);
        out.Size = static_cast<int64_t>(LoadLeAs<uint64_t>(item, 0x08));
        out.Accessed = LoadLeAs<uint32_t>(item, 0x18);
        out.Modified = LoadLeAs<uint32_t>(item, 0x1C);
        out.Changed = LoadLeAs<uint32_t>(item, 0x20);
        // The top 4 bits of the mode are the Unix file type: 0x41ED gives 4, a directory, and
        // 0x81A4 gives 8, a regular file. A symbolic link (10) gets no generation.
        const int64_t kind = (out.Mode & 0xF000) >> 12;
        // The field at 0x28 ends at byte 44, so a shorter new-layout item has none; the flag tells
        // that case from a stored generation of 0.
        out.HasGeneration = size >= REISERFS_STAT_V2_SIZE && (kind == 4 || kind == 8);
        if (out.HasGeneration) out.Generation = LoadLeAs<uint32_t>(item, 0x28);
    }
    return true;
}

bool DecodeReiserFSEntryHead(std::span<const uint8_t> item, int64_t index, TReiserFSEntryHead& out)
{
    // Heads are packed from the start of the item body, so entry 2 is at 32. The caller bounds the
    // index by the item head's count, since name bytes further on would decode just as well.
    const int64_t at = index * REISERFS_ENTRY_HEAD_SIZE;
    if (index < 0 || !InBounds(item.size(), at, REISERFS_ENTRY_HEAD_SIZE)) return false;
    out.Offset = LoadLeAs<uint32_t>(item, at + 0x00);
    out.DirID = LoadLeAs<uint32_t>(item, at + 0x04);
    out.ObjectID = LoadLeAs<uint32_t>(item, at + 0x08);
    out.Location = LoadLeAs<uint16_t>(item, at + 0x0C);
    out.State = LoadLeAs<uint16_t>(item, at + 0x0E);
    return true;
}

uint32_t ReiserFSIndirectPointer(std::span<const uint8_t> item, int64_t k)
{
    // The item must be cut to its own length first: a 4048-byte body holds pointers 0 to 1011.
    return LoadLeAs<uint32_t>(item, k * REISERFS_POINTER_SIZE);
}
