// ReiserFS file data: the leaves named in the file's entry read again, or for
// a live file whose entry names none, the leaves a key search from the root
// finds; the pointers of its indirect items (full blocks; 0 is a hole)
// followed by the bytes of its direct items (the tail).
#include <algorithm>
#include <array>

#include "engine/e_uGeneral.h"
#include "engine/reiserfs/e_uReiserFS.h"

namespace {

// The leaves an entry names: its list, or the leaf its first sector gives
// and, when fragmented, the block after it.
std::span<const int64_t> ReiserFSLeavesOf(const TFileInfo& f, int64_t sectorsPerBlock, std::array<int64_t, 2>& pair)
{
    if (!f.FirstClusters.empty()) return f.FirstClusters;
    if (f.FirstSector < 0 || sectorsPerBlock <= 0 || f.FirstSector % sectorsPerBlock != 0) return {};
    pair = {f.FirstSector / sectorsPerBlock, f.FirstSector / sectorsPerBlock + 1};
    return {pair.data(), f.blnFragmented ? size_t(2) : size_t(1)};
}

// The cache variant of a file found by a key search (leaf blocks are positive).
constexpr int64_t kSearched = -1;

// An entry without leaves of its own: a live file that a key search finds.
bool SearchedEntry(const TFileInfo& f)
{
    return f.FirstClusters.empty() && f.FirstSector < 0 && !f.blnDeleted && !f.blnFolder;
}

}  // namespace

int64_t ReiserFSKeyDirOf(int64_t parentCluster)
{
    if (parentCluster == CLUSTER_ROOT_DIR) return kReiserFSRootObject;
    return parentCluster > 0 && parentCluster <= int64_t(UINT32_MAX) ? parentCluster : -1;
}

bool SearchReiserFSObject(TReiserFS& reader, PDriveInfo drive, uint32_t dirID, uint32_t objectID, int64_t maxLeaves,
                          const std::function<void(std::span<const uint8_t> leaf, const TReiserFSItem& item)>& onItem)
{
    const TReiserFSInfo& info = ReiserFSInfoOf(*drive);
    const int64_t bs = info.BlockSize;
    if (bs <= 0) return false;
    const TBlockGeometry g = BlockGeometryOf(*drive, bs);
    std::vector<TReiserFS::TPathNode>& path = reader.FSearchPath;
    if (reader.FSearchDrive != drive->Identity) {
        path.clear();
        reader.FSearchDrive = drive->Identity;
    }
    // The node at `depth` of the path, read unless the last search left it there.
    const auto fetch = [&](int64_t block, size_t depth) -> std::span<const uint8_t> {
        if (block <= 0 || block >= info.TotalBlockCount) return {};
        if (path.size() <= depth) path.resize(depth + 1);
        TReiserFS::TPathNode& node = path[depth];
        if (node.Block == block && static_cast<int64_t>(node.Bytes.size()) == bs) return node.Bytes;
        node.Block = 0;
        node.Bytes.resize(static_cast<size_t>(bs));
        if (ReadVolumeBytes(drive, g, block * bs, bs, node.Bytes.data()) > 0) return {};
        node.Block = block;
        return node.Bytes;
    };
    const auto before = [&](uint32_t d, uint32_t o) { return d < dirID || (d == dirID && o < objectID); };

    struct TFrame {
        int64_t Block = 0, Index = 0, Keys = 0, Level = 0;
    };
    std::vector<TFrame> stack;
    std::vector<TReiserFSItem> items;
    int64_t block = info.RootBlock, level = 0, leaves = 0;
    bool leftmost = false;  // past the first leaf: each subtree from its first child
    while (true) {
        const size_t depth = stack.size();
        if (depth > size_t(kReiserFSMaxLevel)) return false;
        const std::span<const uint8_t> node = fetch(block, depth);
        TReiserFSBlockHead head;
        if (node.empty() || !DecodeReiserFSBlockHead(node, 0, head)) return false;
        if (head.Level < 1 || head.Level > kReiserFSMaxLevel || (level > 0 && head.Level != level)) return false;
        if (head.Level > REISERFS_LEAF_LEVEL) {
            const int64_t keys = head.ItemCount;
            if (ReiserFSInternalKeyAt(keys) + (keys + 1) * REISERFS_CHILD_SIZE > bs) return false;
            // The first key not before the object (keys in order; in a damaged node, some child).
            int64_t i = 0;
            for (int64_t n = leftmost ? 0 : keys; n > 0;) {
                const int64_t half = n / 2;
                TReiserFSKey key;
                if (DecodeReiserFSInternalKey(node, i + half, key) && before(key.DirID, key.ObjectID)) {
                    i += half + 1;
                    n -= half + 1;
                } else {
                    n = half;
                }
            }
            TReiserFSChild child;
            if (!DecodeReiserFSChild(node, keys, i, child)) return false;
            stack.push_back({block, i, keys, head.Level});
            block = child.Block;
            level = head.Level - 1;
            continue;
        }
        if (!DecodeReiserFSLeaf(node, false, items)) return false;
        bool past = false;
        for (const TReiserFSItem& item : items) {
            if (before(item.ParentID, item.ObjectID)) continue;
            if (item.ParentID != dirID || item.ObjectID != objectID) {
                past = true;
                break;
            }
            onItem(node, item);
        }
        if (past || ++leaves >= maxLeaves) return true;
        // The next leaf in key order: up to the nearest node with a child to the right.
        while (!stack.empty() && stack.back().Index >= stack.back().Keys) stack.pop_back();
        if (stack.empty()) return true;
        TFrame& up = stack.back();
        ++up.Index;
        const std::span<const uint8_t> parent = fetch(up.Block, stack.size() - 1);
        TReiserFSChild child;
        if (parent.empty() || !DecodeReiserFSChild(parent, up.Keys, up.Index, child)) return false;
        block = child.Block;
        level = up.Level - 1;
        leftmost = true;
    }
}

bool TReiserFS::LoadFileData(PDriveInfo drive, const TFile& file)
{
    const TFileInfo& f = file.FileInfo;
    if (!f.FirstClusters.empty() && FLastFileData.Holds(*drive, f.FirstCluster, f.FirstClusters.front())) return true;
    if (!IsSystemFilled(*drive) && !GetDriveInfo(drive)) return false;
    const TReiserFSInfo& info = ReiserFSInfoOf(*drive);
    const bool searched = SearchedEntry(f);
    std::array<int64_t, 2> pair{};
    const std::span<const int64_t> leaves = ReiserFSLeavesOf(f, info.SectorsPerBlock, pair);
    const int64_t variant = searched ? kSearched : leaves.empty() ? 0 : leaves.front();
    if (FLastFileData.Holds(*drive, f.FirstCluster, variant)) return true;
    TBlockRuns runs;
    TByteDynArray tail;
    const auto take = [&](std::span<const uint8_t> block, const TReiserFSItem& item) {
        if (item.ObjectID != static_cast<uint32_t>(f.FirstCluster)) return;
        const auto body = block.subspan(size_t(item.Offset), size_t(item.Length));
        if (item.Type == ritIndirect) {
            for (int64_t k = 0; k < item.Length / REISERFS_POINTER_SIZE; ++k) {
                const int64_t pointer = ReiserFSIndirectPointer(body, k);
                AppendBlockRun(runs, pointer > 0 && pointer < info.TotalBlockCount ? pointer : HOLE_RUN, 1);
            }
        } else if (item.Type == ritDirect) {
            tail.insert(tail.end(), body.begin(), body.end());
        }
    };
    const int64_t dirID = ReiserFSKeyDirOf(file.ParentCluster);
    if (searched && dirID > 0 && f.FirstCluster > 0 && f.FirstCluster <= int64_t(UINT32_MAX)) {
        // Each leaf holds at least one block pointer or tail byte of the file, besides the one
        // before it and the one after.
        const int64_t maxLeaves = std::min(info.TotalBlockCount, 64 + std::max<int64_t>(f.aSize, 0) / info.BlockSize);
        SearchReiserFSObject(*this, drive, uint32_t(dirID), uint32_t(f.FirstCluster), maxLeaves, take);
    }
    const TBlockGeometry g = BlockGeometryOf(*drive, info.BlockSize);
    std::vector<uint8_t> block(leaves.empty() ? 0 : static_cast<size_t>(info.BlockSize));
    std::vector<TReiserFSItem> items;
    for (const int64_t leaf : leaves) {
        // A leaf reused since, or unreadable, ends the file there.
        if (leaf <= 0 || leaf >= info.TotalBlockCount) break;
        if (ReadVolumeBytes(drive, g, leaf * info.BlockSize, info.BlockSize, block.data()) > 0) break;
        if (!DecodeReiserFSLeaf(block, false, items)) break;
        for (const TReiserFSItem& item : items) take(block, item);
    }
    FLastFileData.Set(*drive, f.FirstCluster, variant, std::move(runs), std::move(tail));
    return true;
}

void TReiserFS::GetFileData(PDriveInfo drive, TByteDynArray& result, const TFile& file, int64_t start, int64_t size,
                            int32_t incDataSector, TReadReport* report)
{
    result.clear();
    const int64_t fileSize = file.FileInfo.aSize;
    if (!drive || file.FileInfo.blnFolder || start < 0 || size <= 0 || start >= fileSize) return;
    if (!LoadFileData(drive, file)) return;
    TReiserFSInfo& info = ReiserFSInfoOf(*drive);
    const int64_t blockBytes = BlockRunsLength(FLastFileData.Runs) * info.BlockSize;
    const int64_t inBlocks = std::min(fileSize, blockBytes);
    if (start < inBlocks) {
        int64_t unreadable = 0;
        ReadRunsData(drive, BlockGeometryOf(*drive, info.BlockSize), FLastFileData.Runs, inBlocks, start, size,
                     incDataSector, result, report, &unreadable);
        info.Damage.UnreadableBlocks += unreadable / info.BlockSize;
    }
    // The tail follows the blocks.
    const int64_t at = start + static_cast<int64_t>(result.size());
    const TByteDynArray& tail = FLastFileData.Inline;
    if (at >= blockBytes && static_cast<int64_t>(result.size()) < size) {
        const int64_t from = at - blockBytes;
        const int64_t take = std::min({size - static_cast<int64_t>(result.size()), fileSize - at,
                                       static_cast<int64_t>(tail.size()) - from});
        if (take > 0) result.insert(result.end(), tail.begin() + from, tail.begin() + from + take);
    }
}

void TReiserFS::GetFileFragments(PDriveInfo drive, const TFile& file, TFileFragments& result)
{
    result.clear();
    if (!drive || file.FileInfo.blnFolder || !LoadFileData(drive, file)) return;
    const int64_t bs = ReiserFSInfoOf(*drive).BlockSize;
    const int64_t inBlocks = std::min(file.FileInfo.aSize, BlockRunsLength(FLastFileData.Runs) * bs);
    RunsToFragments(BlockGeometryOf(*drive, bs), FLastFileData.Runs, inBlocks, result);
}

int64_t TReiserFS::GetSizeOnDisk(PDriveInfo drive, const TFile& file)
{
    if (!drive || file.FileInfo.blnFolder || !LoadFileData(drive, file)) return file.FileInfo.aSize;
    const int64_t blocks = RunsSizeOnDisk(FLastFileData.Runs, ReiserFSInfoOf(*drive).BlockSize);
    return blocks > 0 ? blocks : static_cast<int64_t>(FLastFileData.Inline.size());
}

void TReiserFS::ClearMemory()
{
    FLastFileData.Clear();
    FSearchPath = {};
    FSearchDrive = 0;
}
