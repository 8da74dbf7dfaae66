// The inode chunks each allocation group's inode tree holds: which inodes
// a volume can have in use at all.
#include <algorithm>
#include <unordered_set>

#include "engine/sectors/e_uReadSectors.h"
#include "engine/xfs/e_uXFS.h"
#include "foundation/uMessageLoop.h"

namespace {

// Walks each allocation group's inode B+tree from the group's header and gathers the first inode
// number of each chunk in its leaves. The sorted list then lets a binary search tell whether an
// inode lies outside the chunks its group still holds. A group counts only when its tree was read
// to the end; for other groups the lookup answers false. LoadInodeChunks has to run before Dropped
// can answer true.
constexpr uint32_t kMaxTreeLevels = 8;
// Chunks kept at most (16 bytes each): a bound for counts read from disk.
constexpr size_t kMaxChunks = size_t(1) << 26;

}  // namespace

// True only when the inode's group was read whole and no chunk covers it. With chunks starting at
// 64 and 256, inode 100 is held (below 64 + 64), while 130 is dropped.
bool TXFSInodeChunks::Dropped(int64_t inode, int32_t inodeRelativePart) const
{
    if (!Loaded || inode < 0 || inodeRelativePart <= 0 || inodeRelativePart > 62) return false;
    const int64_t group = inode >> inodeRelativePart;
    if (group >= int64_t(GroupRead.size()) || !GroupRead[size_t(group)]) return false;
    // The last chunk starting at or before the inode.
    const auto after = std::upper_bound(First.begin(), First.end(), inode);
    return after == First.begin() || inode >= *(after - 1) + 64;
}

void TXFS::LoadInodeChunks(PDriveInfo drive)
{
    TXFSInfo& info = XFSInfoOf(*drive);
    TXFSInodeChunks& chunks = info.InodeChunks;
    chunks = TXFSInodeChunks();
    // Set before the checks below, so a volume with unusable geometry counts as loaded with no
    // group read, and ReadInode doesn't try again for each inode.
    chunks.Loaded = true;
    const int64_t bs = info.BlockSize, sector = info.SectorSize > 0 ? info.SectorSize : 512;
    if (bs <= 0 || info.AGSize <= 0 || info.AGCount <= 0 || info.InodeRelativePart <= 0 ||
        info.InodeRelativePart > 62 || info.BlockRelativePart <= 0)
        return;
    const TBlockGeometry g = BlockGeometryOf(*drive, 1);
    // Rounded up to count a short last group: 2500 blocks in groups of 1000 give 3 groups, the
    // last of 500 blocks.
    const int64_t groups = std::min<int64_t>(info.AGCount, (info.TotalBlockCount + info.AGSize - 1) / info.AGSize);
    chunks.GroupRead.assign(size_t(std::max<int64_t>(groups, 0)), false);
    std::vector<uint8_t> agiBytes(static_cast<size_t>(sector)), block(static_cast<size_t>(bs));
    std::vector<int64_t> found;
    for (int64_t ag = 0; ag < groups; ++ag) {
        const int64_t agStart = ag * info.AGSize;
        const int64_t agBlocks = std::min(info.AGSize, info.TotalBlockCount - agStart);
        TXFSAgi agi;
        if (ReadVolumeBytes(drive, g, agStart * bs + 2 * sector, sector, agiBytes.data()) > 0 ||
            !DecodeXFSAgi(agiBytes, 0, agi) || agi.Magic != XFS_AGI_MAGIC || agi.Root == 0 || agi.Root >= agBlocks ||
            agi.Levels < 1 || agi.Levels > kMaxTreeLevels)
            continue;  // unknown: the cores of this group say what is in use
        // Every leaf of the tree, or the group stays unknown.
        const size_t before = found.size();
        // Leaves are level 0, so the root sits at Levels - 1. Each child must be exactly one level
        // lower, which bounds the walk's depth.
        std::vector<std::pair<int64_t, int64_t>> stack{{agi.Root, int64_t(agi.Levels) - 1}};
        std::unordered_set<int64_t> seen;
        bool whole = true;
        while (!stack.empty() && whole) {
            const auto [node, level] = stack.back();
            stack.pop_back();
            TXFSBtreeBlock b;
            if (node <= 0 || node >= agBlocks || !seen.insert(node).second ||
                ReadVolumeBytes(drive, g, (agStart + node) * bs, bs, block.data()) > 0 || !DecodeXFSBtreeBlock(block, b) ||
                (b.Magic != XFS_INODE_TREE_MAGIC && b.Magic != XFS_INODE_TREE3_MAGIC) || b.Level != level) {
                whole = false;
                break;
            }
            const int64_t header = b.Magic == XFS_INODE_TREE3_MAGIC ? XFS_SHORT_BLOCK_HEADER3 : XFS_SHORT_BLOCK_HEADER;
            const int64_t records = b.Records;
            if (level == 0) {
                TXFSInodeRecord r;
                const int64_t groupInodes = int64_t(1) << info.InodeRelativePart;
                for (int64_t i = 0; i < records && whole; ++i) {
                    // A first inode beyond the group's range would spill into the group bits when
                    // the two are joined below.
                    if (!DecodeXFSInodeRecord(block, header, i, r) || int64_t(r.FirstInode) >= groupInodes ||
                        found.size() >= kMaxChunks) {
                        whole = false;
                        break;
                    }
                    found.push_back((ag << info.InodeRelativePart) | int64_t(r.FirstInode));
                }
            } else {
                // Keys and pointers of 4 bytes each.
                const int64_t maxRecords = (bs - header) / 8;
                if (records > maxRecords) {
                    whole = false;
                    break;
                }
                for (int64_t i = 0; i < records; ++i)
                    stack.push_back({XFSShortPointer(block, header, 4, maxRecords, i), level - 1});
            }
            ProcessMessages();
        }
        if (whole) {
            chunks.GroupRead[size_t(ag)] = true;
        } else {
            // Takes back the chunks of a half-read tree.
            found.resize(before);
        }
    }
    // The stack visits the last child first, so chunks arrive out of order, and Dropped needs them
    // ascending.
    std::sort(found.begin(), found.end());
    chunks.First = std::move(found);
}
