// ReiserFS leaves met by a full scan outside every ReiserFS volume found: a
// volume whose superblock is lost still holds its tree's leaves, each with
// the items that name, describe and hold its objects. Every sector is tried:
// a leaf tells its own block size (its first item ends the block, and its
// free space adds up to it). The volume's start is told by the internal
// nodes met on the way: a node's key names the first key of a child leaf
// whose block number it holds, so the leaf's place minus that number of
// blocks is the start. Leaves no node names take the start of the others of
// their block size and alignment, or else the scanned drive's. At the end
// the objects go, as deleted files, to one ReiserFS sub-drive per start.
#include <algorithm>
#include <map>

#include "engine/analysis/e_uAnalyse.h"
#include "engine/base/e_uWindowMarks.h"
#include "engine/drives/e_uDrives.h"
#include "engine/e_uGeneral.h"
#include "engine/sectors/e_uReadSectors.h"
#include "engine/discovery/e_uSubDrives.h"
#include "engine/reiserfs/e_uReiserFS.h"

namespace {

// Leaves and node references kept during one scan.
constexpr size_t kMaxLooseLeaves = size_t(1) << 22;
constexpr size_t kMaxChildRefs = size_t(1) << 22;
// Leaves that share a first key (copies in a journal) each vote, up to this many.
constexpr size_t kMaxSameKey = 8;
// Volumes made of loose leaves on one scanned drive.
constexpr size_t kMaxLooseVolumes = 64;

struct TLooseLeaf {
    int64_t At = 0;  // device byte
    uint64_t Key = 0;  // hash of its first item's key
    int64_t BlockSize = 0;
};

struct TChildRef {
    int64_t At = 0;  // device byte of the node
    uint64_t Key = 0;  // the key that starts the child
    int64_t Block = 0;
    int64_t BlockSize = 0;
};

struct TLooseLeaves {
    std::vector<TLooseLeaf> Leaves;
    std::vector<TChildRef> Refs;
    // The last bytes of the previous window: a node may run into the next one.
    TByteDynArray Tail;
    int64_t TailAt = -1;
};

TLooseLeaves Loose;

uint64_t KeyHash(const TReiserFSKey& k)
{
    uint64_t h = (uint64_t(k.DirID) << 32 | k.ObjectID) * 0x9E3779B97F4A7C15ull;
    return h ^ (k.OffsetField + 0x632BE59BD9B4E019ull + (h << 6) + (h >> 2));
}

int64_t FirstByteOf(const TDriveInfo& d) { return d.FirstSector * DriveSectorSize(d); }

// The size of the leaf or level-2 node at bytes[at] that passes the checks, 0 for none.
int64_t NodeSizeAt(std::span<const uint8_t> bytes, int64_t at)
{
    const auto node = bytes.subspan(size_t(at));
    return ReiserFSBlockLevel(node, 0) == REISERFS_LEAF_LEVEL ? ReiserFSLooseLeafSize(node) : ReiserFSLooseNodeSize(node);
}

// Keeps the leaf's first key, or the node's keys and children.
void Keep(std::span<const uint8_t> node, int64_t bs, int64_t deviceByte)
{
    TReiserFSBlockHead head;
    DecodeReiserFSBlockHead(node, 0, head);
    if (head.Level == REISERFS_LEAF_LEVEL) {
        TReiserFSItemHead first;
        DecodeReiserFSItemHead(node, 0, first);
        if (Loose.Leaves.size() < kMaxLooseLeaves) Loose.Leaves.push_back({deviceByte, KeyHash(first.Key), bs});
        return;
    }
    // Child i >= 1 starts with key i - 1.
    for (int64_t i = 1; i <= head.ItemCount && Loose.Refs.size() < kMaxChildRefs; ++i) {
        TReiserFSKey key;
        TReiserFSChild child;
        DecodeReiserFSInternalKey(node, i - 1, key);
        DecodeReiserFSChild(node, head.ItemCount, i, child);
        Loose.Refs.push_back({deviceByte, KeyHash(key), child.Block, bs});
    }
}

// Tries every sector of bytes[from, to) whose node ends after `mustEndAfter`
// (those `marks` takes, sector k at from + k * bps, when there are marks).
// The first place in the last 64 KiB where a node may begin that runs past
// `to`; -1 when there is none.
int64_t ScanBytes(std::span<const uint8_t> bytes, int64_t bps, int64_t from, int64_t to, int64_t mustEndAfter,
                  int64_t deviceByte, const uint8_t* marks = nullptr)
{
    int64_t cut = -1;
    const int64_t sectors = (to - from) / bps;
    for (int64_t p = from; p < to;) {
        if (marks) {
            p = from + NextMarkedSector(marks, (p - from) / bps, sectors) * bps;
            if (p >= from + sectors * bps) break;
        }
        const uint16_t level = ReiserFSBlockLevel(bytes, p);
        int64_t used = 0;
        // Most sectors end here: a leaf or a node right above the leaves.
        if (level == REISERFS_LEAF_LEVEL || level == REISERFS_LEAF_LEVEL + 1) {
            used = NodeSizeAt(bytes, p);
            if (used > 0 && p + used > mustEndAfter)
                Keep(bytes.subspan(size_t(p), size_t(used)), used, deviceByte + p);
            else if (used == 0 && cut < 0 && p + kReiserFSMaxBlock > to)
                cut = p;
            else
                used = 0;
        }
        // A node moves the scan past itself.
        p += used > 0 ? (used + bps - 1) / bps * bps : bps;
    }
    return cut;
}

// Volume starts told by the nodes: (block size, start) with the leaves that name it.
std::map<std::pair<int64_t, int64_t>, int64_t> Votes(std::vector<TLooseLeaf>& leaves, std::vector<TChildRef>& refs,
                                                     int64_t driveFirst)
{
    std::map<std::pair<int64_t, int64_t>, int64_t> votes;
    std::sort(leaves.begin(), leaves.end(), [](const TLooseLeaf& a, const TLooseLeaf& b) {
        return a.Key != b.Key ? a.Key < b.Key : a.At < b.At;
    });
    for (const TChildRef& r : refs) {
        auto it = std::lower_bound(leaves.begin(), leaves.end(), r.Key,
                                   [](const TLooseLeaf& l, uint64_t key) { return l.Key < key; });
        for (size_t n = 0; it != leaves.end() && it->Key == r.Key && n < kMaxSameKey; ++it, ++n) {
            if (it->BlockSize != r.BlockSize || r.Block <= 0) continue;
            const int64_t start = it->At - r.Block * r.BlockSize;
            if (start >= driveFirst) ++votes[{r.BlockSize, start}];
        }
    }
    return votes;
}

}  // namespace

int64_t ReiserFSLooseLeafSize(std::span<const uint8_t> bytes)
{
    TReiserFSBlockHead head;
    TReiserFSItemHead first;
    // Stray bytes in the head (the kernel leaves them in a leaf it makes) pass the checked decoding
    // only when the items fill the block as the head says.
    if (!DecodeReiserFSBlockHead(bytes, 0, head) || head.Level != REISERFS_LEAF_LEVEL || head.ItemCount == 0 ||
        !DecodeReiserFSItemHead(bytes, 0, first))
        return 0;
    // Items fill the block from its end: the first ends it.
    const int64_t bs = int64_t(first.Location) + first.Length;
    if (!ReiserFSBlockSizeValid(bs) || bs > static_cast<int64_t>(bytes.size())) return 0;
    const auto block = bytes.first(size_t(bs));
    std::vector<TReiserFSItem> items;
    if (!DecodeReiserFSLeaf(block, true, items) || items.size() != head.ItemCount) return 0;
    int64_t used = ReiserFSItemHeadAt(head.ItemCount);
    for (const TReiserFSItem& item : items) used += item.Length;
    return used + head.FreeSpace == bs ? bs : 0;
}

int64_t ReiserFSLooseNodeSize(std::span<const uint8_t> bytes)
{
    TReiserFSBlockHead head;
    if (!DecodeReiserFSBlockHead(bytes, 0, head) || head.Level != REISERFS_LEAF_LEVEL + 1 || head.ItemCount == 0 ||
        !head.RightKeyZero)
        return 0;
    const int64_t n = head.ItemCount;
    const int64_t bs = ReiserFSInternalKeyAt(n) + (n + 1) * REISERFS_CHILD_SIZE + head.FreeSpace;
    if (!ReiserFSBlockSizeValid(bs) || bs > static_cast<int64_t>(bytes.size())) return 0;
    for (int64_t i = 0; i <= n; ++i) {
        TReiserFSChild child;
        DecodeReiserFSChild(bytes, n, i, child);
        if (child.Block == 0 || child.Size > bs - REISERFS_BLOCK_HEAD_SIZE) return 0;
    }
    return bs;
}

bool IsReiserFSLooseLeaf(std::span<const uint8_t> block) { return ReiserFSLooseLeafSize(block) > 0; }

void ReiserFSPartRecDoBeforeAnalyse() { Loose = TLooseLeaves(); }

std::vector<TProbeSignature> ReiserFSPartRecWindowSignatures(int64_t)
{
    return {{ProbeValue(0, 2, REISERFS_LEAF_LEVEL)}, {ProbeValue(0, 2, REISERFS_LEAF_LEVEL + 1)}};
}

void ReiserFSPartRecAnalyseSectors(const TByteDynArray& buf, TDriveContext scanned, int64_t deviceSector,
                                   const uint8_t* marks)
{
    const int64_t bps = DriveSectorSize(scanned.Drive);
    if (bps <= 0) return;
    const int64_t size = static_cast<int64_t>(buf.size());
    const int64_t at = deviceSector * bps;
    // Nodes that began in the previous window's last bytes.
    if (!Loose.Tail.empty() && Loose.TailAt + static_cast<int64_t>(Loose.Tail.size()) == at) {
        const int64_t tail = static_cast<int64_t>(Loose.Tail.size());
        Loose.Tail.insert(Loose.Tail.end(), buf.begin(), buf.begin() + std::min(size, kReiserFSMaxBlock));
        ScanBytes(Loose.Tail, bps, 0, tail, tail, Loose.TailAt);
    }
    // Those inside this window; one that may run past its end waits for the next.
    const int64_t cut = ScanBytes(buf, bps, 0, size, 0, at, marks);
    Loose.Tail.clear();
    if (cut >= 0) {
        Loose.Tail.assign(buf.begin() + cut, buf.end());
        Loose.TailAt = at + cut;
    }
}

void ReiserFSPartRecDoAfterAnalyse(TDriveContext scanned)
{
    TLooseLeaves kept;
    std::swap(kept, Loose);
    if (!IsAnalysing || kept.Leaves.empty()) return;
    const int64_t bps = DriveSectorSize(scanned.Drive);
    if (bps <= 0) return;
    const int64_t driveFirst = FirstByteOf(scanned.Drive);
    const int64_t driveEnd = driveFirst + scanned.Drive.SectorsCount * bps;
    // A volume found by its superblock walked its own tree.
    const auto inFound = [&](int64_t at) { return PartRecFoundVolumeAt(at / bps, fsReiserFS) >= 0; };
    std::erase_if(kept.Leaves, [&](const TLooseLeaf& l) { return l.BlockSize % bps != 0 || inFound(l.At); });
    std::erase_if(kept.Refs, [&](const TChildRef& r) { return inFound(r.At); });
    if (kept.Leaves.empty()) return;
    const auto votes = Votes(kept.Leaves, kept.Refs, driveFirst);
    // A start named twice is taken, or the best one of its block size.
    std::map<int64_t, int64_t> best;
    for (const auto& [where, count] : votes) best[where.first] = std::max(best[where.first], count);
    // Starts by (block size, start modulo block size), each list sorted: a leaf
    // belongs only to a start at its own alignment.
    std::map<std::pair<int64_t, int64_t>, std::vector<int64_t>> starts;
    for (const auto& [where, count] : votes)
        if (count >= 2 || count == best[where.first])
            starts[{where.first, where.second % where.first}].push_back(where.second);
    // Each leaf to the last start before it at its alignment.
    std::map<std::pair<int64_t, int64_t>, std::vector<int64_t>> volumes;
    for (const TLooseLeaf& l : kept.Leaves) {
        const int64_t bs = l.BlockSize;
        int64_t start = driveFirst + (l.At - driveFirst) % bs;
        if (const auto aligned = starts.find({bs, l.At % bs}); aligned != starts.end()) {
            const std::vector<int64_t>& at = aligned->second;
            const auto it = std::upper_bound(at.begin(), at.end(), l.At);
            if (it != at.begin()) start = *std::prev(it);
        }
        auto& blocks = volumes[{bs, start}];
        if (!blocks.empty() || volumes.size() <= kMaxLooseVolumes) blocks.push_back((l.At - start) / bs);
    }
    for (auto& [where, blocks] : volumes) {
        if (!IsAnalysing) return;
        const auto [bs, start] = where;
        if (blocks.empty() || start % bps != 0) continue;
        std::sort(blocks.begin(), blocks.end());
        blocks.erase(std::unique(blocks.begin(), blocks.end()), blocks.end());
        const int32_t sub = PartRecAddSubdrive(scanned.Number, fsReiserFS);
        if (Drives.IsWrongNumber(sub)) return;
        TDriveInfo& d = Drives.List[size_t(sub)];
        if (d.BytesPerSector <= 0) d.BytesPerSector = bps;
        d.FirstSector = start / bps;
        d.SectorsCount = (driveEnd - start) / bps;
        TReiserFSInfo& info = ReiserFSInfoOf(d);
        info = TReiserFSInfo();
        info.BlockSize = bs;
        info.TotalBlockCount = (driveEnd - start) / bs;
        // No tree to walk: a height, bitmap count and version that only mark the layout as known.
        info.TreeHeight = 2;
        info.BitmapNumber = 1;
        info.Version = 2;
        info.SectorsPerBlock = bs / bps;
        info.LooseLeaves = true;
        ReiserFS.AnalyseLooseLeaves({d, sub}, blocks);
    }
}
