// The XFS volume's area map: per allocation group its start and the four
// headers of its first sectors (superblock, free space, inodes, free list),
// and the blocks of the internal journal.
#include <algorithm>

#include "engine/base/e_uVolumeAreas.h"
#include "engine/sectors/e_uReadSectors.h"
#include "engine/xfs/e_uXFS.h"

namespace {

// More groups than any sane volume has: a bound for counts read from disk.
constexpr int64_t kMaxGroupRows = 1 << 22;
// Stretches of the journal that a damaged geometry may cut it into, at most.
constexpr int64_t kMaxJournalRuns = 1 << 16;

// The journal's rows: block i of the journal, and its sector. Its blocks are
// numbered by group; a stretch inside one group is linear until the group's end.
std::vector<TAreaRows> JournalRows(const TXFSInfo& info, int64_t rows)
{
    std::vector<TAreaRows> runs;
    const auto add = [&](int64_t first, int64_t count, int64_t linear) {
        TAreaRows run = AreaRow(AreaNumber(TAreaLabel::Block, first, true, 1), AreaSectorCell(true));
        run.Count = count;
        const int64_t last = linear < 0 ? -1 : AreaByteOf(linear + count - 1, info.BlockSize);
        if (last >= 0) {
            run.Byte = linear * info.BlockSize;
            run.ByteStep = info.BlockSize;
        }
        runs.push_back(run);
    };
    const bool numbered = info.BlockRelativePart > 0 && info.BlockRelativePart <= 31;
    int64_t i = 0;
    while (i < rows) {
        if (!numbered || int64_t(runs.size()) + 2 >= kMaxJournalRuns) {
            add(i, rows - i, -1);
            break;
        }
        const int64_t block = info.JournalBlock + i;
        const int64_t groupEnd = ((block >> info.BlockRelativePart) + 1) << info.BlockRelativePart;
        const int64_t stretch = std::min(rows - i, groupEnd - block);
        const int64_t linear = XFSLinearBlock(info, block);
        int64_t valid = 0;
        if (linear >= 0) {
            const int64_t inGroup = block & ((int64_t(1) << info.BlockRelativePart) - 1);
            valid = std::min({stretch, info.AGSize - inGroup, info.TotalBlockCount - linear});
            add(i, valid, linear);
        }
        if (stretch > valid) add(i + valid, stretch - valid, -1);
        i += stretch;
    }
    return runs;
}

}  // namespace

bool XFSAreas(TDriveContext context, TVolumeAreas& result)
{
    const TDriveInfo& drive = context.Drive;
    const TXFSInfo& info = XFSInfoOf(drive);
    result.Kind = tsXFS;
    if (info.BlockSize <= 0 || info.AGSize <= 0 || info.AGCount <= 0) return true;
    const int64_t bps = AreaSectorSize(DriveSectorSize(drive));
    const int64_t groups = std::min<int64_t>(info.AGCount, kMaxGroupRows);
    const TAreaLabel heads[] = {TAreaLabel::Groups, TAreaLabel::Superblocks, TAreaLabel::FreeSpace,
                                TAreaLabel::Inodes, TAreaLabel::FreeList};
    int64_t groupBytes = 0;
    const bool placed = AreaBytes(info.AGSize, info.BlockSize, groupBytes) &&
                        AreaByteOf(groups - 1, groupBytes) >= 0 &&
                        AreaByteOf(groups - 1, groupBytes) <= INT64_MAX - 4 * bps;
    for (int root = 0; root < 5; ++root) {
        TAreaRoot r;
        r.Head = AreaRow(AreaLabel(heads[root]), AreaLabel(TAreaLabel::None));
        // Each header takes one sector from the group's start.
        TAreaRows rows = AreaRow(AreaNumber(TAreaLabel::Group, 0, true, 1),
                                 root == 0 ? AreaNumber(TAreaLabel::Block, 0, true, info.AGSize) : AreaSectorCell(true));
        rows.Count = groups;
        if (placed) {
            rows.Byte = (root == 0 ? 0 : root - 1) * bps;
            rows.ByteStep = groupBytes;
        }
        r.Children.push_back(rows);
        result.Roots.push_back(std::move(r));
    }
    if (info.JournalBlock > 0) {
        TAreaRoot journal;
        journal.Head = AreaRow(AreaLabel(TAreaLabel::Journal), AreaLabel(TAreaLabel::None));
        journal.Children = JournalRows(info, std::clamp<int64_t>(info.JournalSize, 0, AREA_ROWS_LIMIT));
        result.Roots.push_back(std::move(journal));
    }
    return true;
}
