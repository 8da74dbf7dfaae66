// HFS+ catalog search: a live file's record found again by its key, down
// the B-tree with an approximate order of names, in the leaf reached or its
// neighbours, else by a scan of its parent's records through the leaf chain.
#include <algorithm>

#include "engine/base/e_uFileInfo.h"
#include "engine/hfs/e_uHFS.h"
#include "foundation/uUnicode.h"

namespace {
constexpr size_t kIndexCacheBytes = size_t(1) << 20;
constexpr int64_t kLeafRunBytes = int64_t(256) << 10;  // leaves read at once
constexpr size_t kMaxScannedFiles = size_t(1) << 22;

// The live records of a node: its count, bounded by its offset table.
int64_t LiveRecords(std::span<const uint8_t> node)
{
    return std::min<int64_t>(ReadHFSNodeDescriptor(node, 0).Records, HFSRecordCount(node));
}

// Where the file record of fileID under a parent in lo..hi starts in a leaf,
// -1 when its live records hold none; past: a record past hi was met. With
// `seen`, every file under those parents is noted with the leaf number n.
int64_t FileRecordIn(std::span<const uint8_t> leaf, bool bigKeys, int64_t lo, int64_t hi, int64_t fileID, bool& past,
                     std::vector<std::pair<uint32_t, uint32_t>>* seen = nullptr, int64_t n = 0)
{
    past = false;
    int64_t found = -1;
    const int64_t records = LiveRecords(leaf);
    for (int64_t i = 0; i < records; ++i) {
        THFSCatalogKey key;
        if (!DecodeHFSCatalogKey(leaf, HFSRecordOffset(leaf, i), bigKeys, key)) break;
        if (key.ParentID > hi) {
            past = true;
            break;
        }
        if (key.ParentID < lo || HFSCatalogRecordType(leaf, key.Key.End) != HFS_FILE_RECORD) continue;
        const int64_t id = HFSCatalogRecordID(leaf, key.Key.End);
        if (id == fileID && found < 0) {
            found = key.Key.End;
            if (!seen) break;
        }
        if (seen && seen->size() < kMaxScannedFiles) seen->push_back({uint32_t(id), uint32_t(n)});
    }
    return found;
}
}  // namespace

int64_t THFS::FindLiveFileRecord(PDriveInfo drive, int64_t parent, std::string_view name, int64_t fileID,
                                 std::span<const uint8_t>& leaf)
{
    TCatalogCache& c = CatalogCache;
    if (!c.Valid || c.DriveIdentity != drive->Identity) {
        c = TCatalogCache();
        const THFSInfo& info = HFSInfoOf(*drive);
        TByteDynArray head;
        ReadForkData(drive, info.Catalog, 0, 512, head);
        if (!ReadHFSHeaderNode(head, c.Tree) || c.Tree.Depth < 1 || c.Tree.Depth > HFS_MAX_TREE_HEIGHT) return -1;
        int64_t blocks = 0;
        for (const THFSExtent& e : info.Catalog.Extents) blocks += e.Count;
        c.Nodes = blocks * info.BlockSize / c.Tree.NodeSize;
        c.FoldCase = !(info.HFSX && c.Tree.KeyCompareType == HFS_KEY_BINARY);
        c.DriveIdentity = drive->Identity;
        c.Valid = true;
    }
    const bool bigKeys = c.Tree.BigKeys;
    const int64_t nodeSize = c.Tree.NodeSize;
    // The node as read, when it lies in the catalog and is of the height expected.
    const auto node = [&](int64_t n, int64_t height) -> std::span<const uint8_t> {
        if (n <= 0 || n >= c.Nodes) return {};
        std::span<const uint8_t> bytes;
        if (height == 1) {
            // Nodes from n on are read at once: the next leaves mostly follow.
            if (n < c.RunStart || n >= c.RunStart + c.RunNodes) {
                const int64_t count = std::min(std::max<int64_t>(1, kLeafRunBytes / nodeSize), c.Nodes - n);
                ReadForkData(drive, HFSInfoOf(*drive).Catalog, n * nodeSize, count * nodeSize, c.Run);
                c.RunStart = n;
                c.RunNodes = static_cast<int64_t>(c.Run.size()) / nodeSize;
                if (c.RunNodes == 0) return {};
            }
            bytes = std::span<const uint8_t>(c.Run).subspan(size_t((n - c.RunStart) * nodeSize), size_t(nodeSize));
        } else {
            auto it = c.IndexNodes.find(n);
            if (it == c.IndexNodes.end()) {
                TByteDynArray read;
                ReadForkData(drive, HFSInfoOf(*drive).Catalog, n * nodeSize, nodeSize, read);
                if (static_cast<int64_t>(read.size()) < nodeSize) return {};
                if (c.IndexBytes + read.size() > kIndexCacheBytes) {
                    c.IndexNodes.clear();
                    c.IndexBytes = 0;
                }
                c.IndexBytes += read.size();
                it = c.IndexNodes.emplace(n, std::move(read)).first;
            }
            bytes = it->second;
        }
        const THFSNodeDescriptor d = ReadHFSNodeDescriptor(bytes, 0);
        if (d.Height != height || d.Kind != (height == 1 ? HFS_NODE_LEAF : HFS_NODE_INDEX)) return {};
        if (height == 1) c.LeafNumber = n;
        return bytes;
    };
    // Down from the root to the leaf whose keys may hold the key: below(key)
    // tells an index key that sorts at or before it. 0 when the tree breaks.
    const auto descend = [&](const auto& below) -> int64_t {
        int64_t n = c.Tree.Root;
        for (int64_t height = c.Tree.Depth; height > 1; --height) {
            const std::span<const uint8_t> index = node(n, height);
            // The child is that of the last record at or before the key (the first when none is).
            int64_t first = 0, end = LiveRecords(index);
            if (end <= 0) return 0;
            while (end - first > 1) {
                const int64_t mid = first + (end - first) / 2;
                THFSCatalogKey key;
                if (!DecodeHFSCatalogKey(index, HFSRecordOffset(index, mid), bigKeys, key)) return 0;
                (below(index, key) ? first : end) = mid;
            }
            THFSIndexRecord record;
            if (!DecodeHFSIndexRecord(index, HFSRecordOffset(index, first), bigKeys, record)) return 0;
            n = record.Child;
        }
        return node(n, 1).empty() ? 0 : n;
    };

    // The root folder's files lie under identifier 2; its parent (1) is looked through as well.
    const int64_t lo = parent == CLUSTER_ROOT_DIR ? HFS_ROOT_PARENT_ID : parent,
                  hi = parent == CLUSTER_ROOT_DIR ? HFS_ROOT_FOLDER_ID : parent;
    if (lo <= 0 || hi > UINT32_MAX || fileID <= 0 || fileID > UINT32_MAX) return -1;
    bool past = false;
    int64_t at = -1;
    // The leaf of the last search first: files are mostly read in the catalog's order.
    if (c.LeafNumber != 0) {
        leaf = node(c.LeafNumber, 1);
        if (!leaf.empty() && (at = FileRecordIn(leaf, bigKeys, lo, hi, fileID, past)) >= 0) return at;
    }
    // By the key, in the leaf reached and its neighbours.
    const std::u16string key = Utf8ToUtf16(name);
    const int64_t reached = descend([&](std::span<const uint8_t> index, const THFSCatalogKey& k) {
        return CompareHFSCatalogKey(index, k, hi, key, c.FoldCase) <= 0;
    });
    if (reached != 0) {
        const THFSNodeDescriptor d = ReadHFSNodeDescriptor(node(reached, 1), 0);
        for (const int64_t n : {reached, d.Previous, d.Next}) {
            leaf = node(n, 1);
            if (!leaf.empty() && (at = FileRecordIn(leaf, bigKeys, lo, hi, fileID, past)) >= 0) return at;
        }
    }
    // The leaf the last scan of the parent met the file in.
    if (c.ScannedParent == lo) {
        const auto it = std::lower_bound(c.ScannedFiles.begin(), c.ScannedFiles.end(),
                                         std::pair<uint32_t, uint32_t>(uint32_t(fileID), 0));
        if (it != c.ScannedFiles.end() && it->first == fileID) {
            leaf = node(it->second, 1);
            if (!leaf.empty() && (at = FileRecordIn(leaf, bigKeys, lo, hi, fileID, past)) >= 0) return at;
        }
    }
    // By the identifier among all the parent's records, from the first leaf
    // that can hold them: (lo, no name) sorts before each of them. The leaf
    // of each file met is kept for the parent's next files.
    c.ScannedParent = lo;
    c.ScannedFiles.clear();
    int64_t n = descend([&](std::span<const uint8_t> index, const THFSCatalogKey& k) {
        return k.ParentID < lo || (k.ParentID == lo && k.NameBytes == 0);
    });
    int64_t result = -1, resultLeaf = 0;
    for (int64_t visited = 0; n != 0 && visited < c.Nodes; ++visited) {
        leaf = node(n, 1);
        if (leaf.empty()) break;
        if ((at = FileRecordIn(leaf, bigKeys, lo, hi, fileID, past, &c.ScannedFiles, n)) >= 0 && result < 0)
            result = at, resultLeaf = n;
        if (past) break;
        n = ReadHFSNodeDescriptor(leaf, 0).Next;
    }
    std::sort(c.ScannedFiles.begin(), c.ScannedFiles.end());
    if (result < 0) {
        leaf = {};
        return -1;
    }
    leaf = node(resultLeaf, 1);
    return leaf.empty() ? -1 : result;
}
