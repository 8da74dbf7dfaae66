// XFS inode trees: every group's inode B+tree (depth capped, each node read
// once), record by record. They tell which chunks a volume holds (a chunk
// freed whole keeps its inodes' cores as they were) and, chunk by chunk
// read whole, which inodes are in use.
#include <algorithm>
#include <unordered_set>

#include "engine/analysis/e_uAnalyse.h"
#include "engine/sectors/e_uReadSectors.h"
#include "engine/xfs/e_uXFS.h"
#include "foundation/uMessageLoop.h"

namespace {
// One walk over the inode trees passes each leaf record to a callback and reports, group by group,
// whether the tree was read whole. LoadInodeChunks uses it to build the sorted chunk list that
// Dropped searches; InodesInUse uses it to read the chunks themselves and pass on the inodes not
// marked free. A bad node doesn't end the walk: what can still be read is delivered, and only the
// group's flag tells that something is absent.
constexpr int64_t kMaxInodeTreeDepth = 9;
// Chunks kept at most (8 bytes each): a bound for counts read from disk.
constexpr size_t kMaxChunks = size_t(1) << 26;
}  // namespace

// The result holds one flag for each group begun, indexed by group number, and is empty when the
// drive or geometry is unusable. The callback runs before a group's flag is settled, so it can get
// records from a group that ends up false.
std::vector<bool> TXFS::ForEachInodeRecord(PDriveInfo drive, bool stoppable,
                                           const std::function<void(int64_t group, const TXFSInodeRecord& r)>& each)
{
    std::vector<bool> whole;
    if (!drive || !IsSystemFilled(*drive)) return whole;
    TXFSInfo& info = XFSInfoOf(*drive);
    const int64_t bs = info.BlockSize, sector = info.SectorSize > 0 ? info.SectorSize : 512;
    if (bs <= 0 || info.AGSize <= 0 || info.InodeRelativePart <= 0 || info.InodeRelativePart > 32) return whole;
    const TBlockGeometry g = BlockGeometryOf(*drive, 1);
    const int64_t header = info.Version >= 5 ? XFS_SHORT_BLOCK_HEADER3 : XFS_SHORT_BLOCK_HEADER;
    const int64_t maxLeafRecords = (bs - header) / XFS_INODE_RECORD_SIZE, maxNodeRecords = (bs - header) / 8;
    const int64_t groupInodes = int64_t(1) << info.InodeRelativePart;
    std::vector<uint8_t> agiBytes(static_cast<size_t>(sector)), block(static_cast<size_t>(bs));
    const auto stopped = [&] { return stoppable && !IsAnalysing; };
    for (int64_t ag = 0; ag < info.AGCount && !stopped(); ++ag) {
        const int64_t agStart = ag * info.AGSize;
        if (agStart >= info.TotalBlockCount) break;
        // Pushed before the header is read, so a group skipped below keeps its place in the index
        // and stays false.
        whole.push_back(false);
        const int64_t length = std::min(info.AGSize, info.TotalBlockCount - agStart);
        TXFSAgi agi;
        if (ReadVolumeBytes(drive, g, agStart * bs + 2 * sector, sector, agiBytes.data()) > 0 ||
            !DecodeXFSAgi(agiBytes, 0, agi) || agi.Magic != XFS_AGI_MAGIC)
            continue;
        bool read = true;
        // The root's level is taken from its own block, capped by kMaxInodeTreeDepth; from there
        // each child must be one level lower.
        std::vector<std::pair<int64_t, int64_t>> stack{{agi.Root, -1}};  // node, its level (-1: not known yet)
        std::unordered_set<int64_t> seen;
        while (!stack.empty() && !stopped()) {
            const auto [node, level] = stack.back();
            stack.pop_back();
            TXFSBtreeBlock b;
            // The range test comes first, so a pointer outside the group is never read; a node met
            // twice fails too, which ends cycles.
            if (node <= 0 || node >= length || !seen.insert(node).second ||
                ReadVolumeBytes(drive, g, (agStart + node) * bs, bs, block.data()) > 0 ||
                !DecodeXFSBtreeBlock(block, b) || (b.Magic != XFS_INODE_TREE_MAGIC && b.Magic != XFS_INODE_TREE3_MAGIC) ||
                (level >= 0 ? b.Level != level : b.Level >= kMaxInodeTreeDepth)) {
                read = false;
                // Goes on with the nodes still on the stack, so the other branches deliver their
                // records.
                continue;
            }
            const int64_t records = b.Records;
            if (b.Level == 0) {
                TXFSInodeRecord r;
                for (int64_t i = 0; i < std::min(records, maxLeafRecords) && DecodeXFSInodeRecord(block, header, i, r);
                     ++i) {
                    // The whole chunk must fit in the group: with 1024 inodes per group and 64 per
                    // chunk, the last valid start is 960.
                    if (r.StartInode > groupInodes - XFS_INODES_PER_CHUNK) {
                        read = false;
                        continue;
                    }
                    each(ag, r);
                }
                // A count larger than the block can hold still gives the records that fit, but the
                // group is no longer whole.
                if (records > maxLeafRecords) read = false;
            } else {
                for (int64_t i = 0; i < std::min(records, maxNodeRecords); ++i)
                    stack.push_back({XFSShortPointer(block, header, 4, maxNodeRecords, i), b.Level - 1});
                if (records > maxNodeRecords) read = false;
            }
            ProcessMessages();
        }
        // Nodes left on the stack mean the walk was stopped midway.
        whole.back() = read && stack.empty();
    }
    return whole;
}

// An inode of an unread group gives false, so a damaged tree never makes an inode look dropped.
// The chunk list must be sorted.
bool TXFSInodeChunks::Dropped(int64_t inode, int32_t inodeRelativePart) const
{
    if (!Loaded || inode < 0 || inodeRelativePart <= 0 || inodeRelativePart > 62) return false;
    const int64_t group = inode >> inodeRelativePart;
    if (group >= int64_t(GroupRead.size()) || !GroupRead[size_t(group)]) return false;
    // The last chunk starting at or before the inode.
    const auto after = std::upper_bound(First.begin(), First.end(), inode);
    return after == First.begin() || inode >= *(after - 1) + XFS_INODES_PER_CHUNK;
}

void TXFS::LoadInodeChunks(PDriveInfo drive)
{
    TXFSInfo& info = XFSInfoOf(*drive);
    info.InodeChunks = TXFSInodeChunks();
    // Set ahead of the walk, so ReadInode doesn't start it again even when it yields nothing.
    // Until the lists are moved in below, Dropped answers false.
    info.InodeChunks.Loaded = true;
    std::vector<int64_t> first;
    bool full = false;
    // Not stoppable, because the result is kept: a walk cut short would leave the remaining groups
    // unknown from then on.
    std::vector<bool> whole = ForEachInodeRecord(drive, false, [&](int64_t group, const TXFSInodeRecord& r) {
        if (first.size() < kMaxChunks) first.push_back((group << info.InodeRelativePart) | r.StartInode);
        else full = true;
    });
    if (full) return;  // too many to hold: every group unknown
    std::sort(first.begin(), first.end());
    info.InodeChunks.GroupRead = std::move(whole);
    // Chunks of groups not read whole stay in the list; Dropped checks the group's flag before
    // searching.
    info.InodeChunks.First = std::move(first);
}

bool TXFS::InodesInUse(PDriveInfo drive, const std::function<void(int64_t inode, const TXFSInodeCore& core)>& each)
{
    if (!drive || !IsSystemFilled(*drive)) return false;
    TXFSInfo& info = XFSInfoOf(*drive);
    if (info.InodeRelativePart <= 0 || info.InodeRelativePart > 32) return false;
    const TBlockGeometry g = BlockGeometryOf(*drive, 1);
    const int64_t chunkBytes = XFS_INODES_PER_CHUNK * info.InodeSize;
    std::vector<uint8_t> chunk(static_cast<size_t>(chunkBytes));
    // The chunk's inodes the record marks used, each with an inode core.
    const std::vector<bool> whole = ForEachInodeRecord(drive, true, [&](int64_t group, const TXFSInodeRecord& r) {
        // All 64 bits set means that every inode of the chunk is free, so the read is spared.
        if (~r.Free == 0) return;
        const int64_t first = (group << info.InodeRelativePart) | r.StartInode;
        const int64_t at = XFSInodePosition(info, first);
        if (at < 0) return;
        const int64_t missing = ReadVolumeBytes(drive, g, at, chunkBytes, chunk.data());
        info.Damage.UnreadableBytes += missing;
        // Only a chunk missing entirely is passed over; one read in part is still searched for
        // cores.
        if (missing == chunkBytes) return;
        for (int64_t k = 0; k < XFS_INODES_PER_CHUNK; ++k) {
            TXFSInodeCore core;
            // Bit k stands for inode first + k. If the lowest four bits are 0110, first + 1 and
            // first + 2 are skipped, while first and first + 3 are looked at.
            if (r.Free >> k & 1) continue;
            if (DecodeXFSInodeCore(chunk, k * info.InodeSize, core) && core.Magic == XFS_INODE_MAGIC) each(first + k, core);
        }
    });
    const int64_t broken = std::count(whole.begin(), whole.end(), false);
    // Assigned, not added, so a repeated run doesn't count the same trees twice.
    info.Damage.BrokenInodeTrees = broken;
    return broken == 0;
}
