// XFS file data: the extents of the file's inode resolved once into the
// cache, placed at their file offsets; holes and unwritten extents are zeros.
#include <algorithm>
#include <unordered_set>

#include "engine/sectors/e_uReadSectors.h"
#include "engine/xfs/e_uXFS.h"
#include "foundation/uMessageLoop.h"

bool TXFS::LoadFileExtents(PDriveInfo drive, const TFile& file)
{
    const TFileInfo& f = file.FileInfo;
    if (FLastDataExtents.Holds(*drive, f.FirstCluster, f.JournalPosition)) return true;
    if (!IsSystemFilled(*drive) && !GetDriveInfo(drive)) return false;
    const TXFSInfo& info = XFSInfoOf(*drive);
    TXFSInode inode;
    TBlockRuns runs;
    const int64_t blocks = f.aSize / info.BlockSize + (f.aSize % info.BlockSize ? 1 : 0);
    if (f.JournalPosition > 0) {
        // A freed or retaken inode: the logged copy of the deleted name's own life.
        if (const TXFSLoggedFile* copy = LoggedCopyOf(drive, f.FirstCluster, f.strName, nullptr, f.JournalPosition))
            runs = XFSExtentsToRuns(copy->Extents, blocks);
    } else if (ReadInode(drive, f.FirstCluster, inode) && inode.FileType == xftRegularFile &&
               !(f.blnDeleted && inode.InUse() && !info.LooseLayout)) {
        // A deleted entry whose inode is in use again has no data of its own.
        runs = XFSExtentsToRuns(inode.Extents, blocks);
    }
    FLastDataExtents.Set(*drive, f.FirstCluster, f.JournalPosition, std::move(runs), std::move(inode.Local));
    return true;
}

const TXFSLoggedFile* TXFS::LoggedCopyOf(PDriveInfo drive, int64_t inode, const std::string& name,
                                         const TXFSInode* now, int64_t order)
{
    const TXFSInfo& info = XFSInfoOf(*drive);
    const std::vector<TXFSLoggedRun>& all = info.LoggedRuns;
    const auto byInode = [](const TXFSLoggedRun& c, int64_t n) { return c.Inode < n; };
    const size_t first = size_t(std::lower_bound(all.begin(), all.end(), inode, byInode) - all.begin());
    size_t end = first;
    while (end < all.size() && all[end].Inode == inode) ++end;
    if (first == end) return nullptr;
    if (order > 0) {
        for (size_t i = first; i < end; ++i)
            if (all[i].HasData && all[i].DataOrder == order) return DecodeLoggedCopy(drive, i);
        return nullptr;
    }
    std::vector<TInodeCopy> lives;
    for (size_t i = first; i < end; ++i)
        lives.push_back({all[i].Order, all[i].Generation, all[i].InUse, all[i].HasData, int64_t(i)});
    int64_t liveAt = -1;
    if (FLog) liveAt = FLog->ListedAt(inode & 0xFFFFFFFF, name);
    const int64_t chosen = ChooseLifeCopy(std::move(lives), now && now->InUse(), now ? now->Generation : 0, liveAt);
    return chosen < 0 ? nullptr : DecodeLoggedCopy(drive, static_cast<size_t>(chosen));
}

TXFSNamedLife TXFS::NamedLife(PDriveInfo drive, int64_t inode, const std::string& name, size_t& namedRun,
                               size_t& lastRun) const
{
    if (!FLog) return TXFSNamedLife::Unknown;
    const std::vector<TXFSLoggedRun>& all = XFSInfoOf(*drive).LoggedRuns;
    // The runs are by inode, each inode's in log order.
    const auto byInode = [](const TXFSLoggedRun& c, int64_t n) { return c.Inode < n; };
    const auto first = size_t(std::lower_bound(all.begin(), all.end(), inode, byInode) - all.begin());
    size_t end = first;
    while (end < all.size() && all[end].Inode == inode) ++end;
    const int64_t listed = FLog->ListedAt(inode & 0xFFFFFFFF, name);
    if (first == end || listed < 0 || all[end - 1].LaterCopiesDropped) return TXFSNamedLife::Unknown;
    lastRun = end - 1;
    // The last life: the runs in use of one generation at the end (none when the inode ends freed).
    size_t life = end;
    if (all[end - 1].InUse)
        for (life = end - 1; life > first && all[life - 1].InUse && all[life - 1].Generation == all[life].Generation;)
            --life;
    // The life the name was listed in: the one in use there, or, where the
    // inode was free (or not yet logged), the first that began after it.
    size_t at = first;
    while (at < end && all[at].Order <= listed) ++at;
    size_t named = at > first && all[at - 1].InUse ? at - 1 : at;
    while (named < end && !all[named].InUse) ++named;
    if (named >= end) return TXFSNamedLife::Unknown;
    namedRun = named;
    return named >= life ? TXFSNamedLife::Last : TXFSNamedLife::Earlier;
}

bool TXFS::TakeLoggedLife(PDriveInfo drive, int64_t inode, const std::string& name, TFileInfo& f)
{
    size_t named = 0, last = 0;
    if (NamedLife(drive, inode, name, named, last) != TXFSNamedLife::Last) return false;
    const std::vector<TXFSLoggedRun>& all = XFSInfoOf(*drive).LoggedRuns;
    const TXFSLoggedRun& run = all[last];
    // The last copy with data of that life.
    size_t data = last + 1;
    while (data > 0 && all[data - 1].Inode == inode && all[data - 1].InUse &&
           all[data - 1].Generation == run.Generation && !all[data - 1].HasData)
        --data;
    const bool hasData = data > 0 && all[data - 1].Inode == inode && all[data - 1].InUse &&
                         all[data - 1].Generation == run.Generation && all[data - 1].HasData;
    if (run.Directory) {
        f.blnFolder = true;
        f.aSize = 0;
    } else if (hasData) {
        const TXFSLoggedFile* copy = DecodeLoggedCopy(drive, data - 1);
        if (!copy) return false;
        f.blnFolder = false;
        TakeLoggedCopy(f, *copy);
    } else if (run.LaterSize == 0) {
        f.blnFolder = false;  // an empty file: nothing else to take
        f.aSize = 0;
    } else {
        return false;  // a file whose data places the log does not hold
    }
    f.DefaultSize = f.aSize;
    f.blnDeleted = false;
    f.Overwritten = owNone;
    f.IconIndex = -1;
    return true;
}

void TXFS::TakeLoggedCopy(TFileInfo& f, const TXFSLoggedFile& copy)
{
    f.aSize = copy.Size;
    f.DefaultSize = f.aSize;
    f.JournalPosition = copy.Order;
    f.TimeStamp.dtCreated = copy.Created;
    f.TimeStamp.dtModified = copy.Modified;
    f.TimeStamp.dtAccessed = copy.Accessed;
    f.TimeStamp.dtMetadataModified = copy.Changed;
    f.blnFragmented = copy.Extents.size() > 1;
}

namespace {
constexpr int kMaxFreeTreeDepth = 8;
}  // namespace

void TXFS::LoadBlockUse(PDriveInfo drive)
{
    BlockUse.Clear();
    UnknownUse.clear();
    if (!drive || !IsSystemFilled(*drive)) return;
    TXFSInfo& info = XFSInfoOf(*drive);
    const int64_t bs = info.BlockSize;
    const int64_t sector = info.SectorSize > 0 ? info.SectorSize : 512;
    const TBlockGeometry g = BlockGeometryOf(*drive, bs);
    // Blocks past the image's end can be neither read nor overwritten.
    if (!BlockUse.Reset(BlocksInSource(drive, g, info.TotalBlockCount))) return;
    std::vector<uint8_t> agfBytes(static_cast<size_t>(sector)), block(static_cast<size_t>(bs));
    for (int64_t ag = 0; ag < info.AGCount; ++ag) {
        const int64_t agStart = ag * info.AGSize;
        if (agStart >= BlockUse.Blocks()) break;
        const int64_t agBlocks = std::min(info.AGSize, info.TotalBlockCount - agStart);
        // Unknown: nothing of this group is claimed used, and nothing says its blocks are free.
        const auto unknown = [&] { UnknownUse.push_back({agStart, agStart + agBlocks}); };
        TXFSAgf agf;
        if (ReadVolumeBytes(drive, g, agStart * bs + sector, sector, agfBytes.data()) > 0 ||
            !DecodeXFSAgf(agfBytes, 0, agf) || agf.Magic != XFS_AGF_MAGIC) {
            unknown();
            continue;
        }
        const int64_t root = agf.ByBlockRoot, levels = agf.ByBlockLevels;
        const int64_t length = std::min<int64_t>(agf.Length, agBlocks);
        if (root <= 0 || root >= length || levels < 1 || levels > kMaxFreeTreeDepth) {
            unknown();
            continue;
        }
        // The by-block free-space tree: its leaves list the free extents.
        std::vector<std::pair<int64_t, int64_t>> free;
        std::vector<std::pair<int64_t, int64_t>> stack{{root, levels - 1}};
        std::unordered_set<int64_t> seen;
        bool whole = true;
        while (!stack.empty() && whole) {
            const auto [node, level] = stack.back();
            stack.pop_back();
            TXFSBtreeBlock b;
            if (node <= 0 || node >= length || !seen.insert(node).second ||
                ReadVolumeBytes(drive, g, (agStart + node) * bs, bs, block.data()) > 0 || !DecodeXFSBtreeBlock(block, b)) {
                whole = false;
                break;
            }
            const int64_t header = b.Magic == XFS_FREE_TREE3_MAGIC ? XFS_SHORT_BLOCK_HEADER3 : XFS_SHORT_BLOCK_HEADER;
            const int64_t records = b.Records;
            if ((b.Magic != XFS_FREE_TREE_MAGIC && b.Magic != XFS_FREE_TREE3_MAGIC) || b.Level != level) {
                whole = false;
                break;
            }
            if (level == 0) {
                if (records > (bs - header) / 8) {
                    whole = false;
                    break;
                }
                TXFSFreeExtent e;
                for (int64_t i = 0; i < records && DecodeXFSFreeExtent(block, header, i, e); ++i)
                    free.push_back({e.Start, e.Count});
            } else {
                const int64_t maxRecords = (bs - header) / 12;
                if (records > maxRecords) {
                    whole = false;
                    break;
                }
                for (int64_t i = 0; i < records; ++i)
                    stack.push_back({XFSShortPointer(block, header, 8, maxRecords, i), level - 1});
            }
            ProcessMessages();
        }
        if (!whole) {
            unknown();
            continue;
        }
        // Every block of the group that is not free is used.
        std::sort(free.begin(), free.end());
        int64_t at = 0;
        for (const auto& [start, count] : free) {
            if (start > at) BlockUse.MarkRange(agStart + at, std::min(start, agBlocks) - at);
            at = std::max(at, start + count);
        }
        if (at < agBlocks) BlockUse.MarkRange(agStart + at, agBlocks - at);
    }
}

bool TXFS::ZerosWhereUseIsUnknown(PDriveInfo drive, const TBlockRuns& runs)
{
    if (UnknownUse.empty() || !drive || !IsSystemFilled(*drive)) return false;
    const TXFSInfo& info = XFSInfoOf(*drive);
    const TBlockGeometry g = BlockGeometryOf(*drive, info.BlockSize);
    std::vector<uint8_t> block(static_cast<size_t>(info.BlockSize));
    for (const TBlockRun& r : runs) {
        if (r.Hole() || r.Count <= 0) continue;
        const bool unknown = std::any_of(UnknownUse.begin(), UnknownUse.end(), [&](const auto& u) {
            return r.Start >= u.first && r.Start < u.second;
        });
        if (!unknown) continue;
        // A run's first block: a wiped start of a volume covers runs from their first block on.
        if (ReadVolumeBytes(drive, g, r.Start * info.BlockSize, info.BlockSize, block.data()) > 0) return true;
        if (std::all_of(block.begin(), block.end(), [](uint8_t b) { return b == 0; })) return true;
    }
    return false;
}

TFileRunsSource TXFS::FileRuns(PDriveInfo drive, const TFile& file)
{
    if (!LoadFileExtents(drive, file)) return {};
    TXFSInfo& info = XFSInfoOf(*drive);
    return {&FLastDataExtents, info.BlockSize, &info.Damage.UnreadableBytes};
}

void TXFS::ClearMemory()
{
    FLastDataExtents.Clear();
    FLoggedCopy = TLoggedCopyCache();
}
