// Deleted files that later files, deleted since, were written over. A
// deleted file is read from its first cluster and then the free ones: when
// some of its clusters in line are used now, its place reaches on past them,
// over the free clusters it is read from. Whether the used ones were free
// when it was written cannot be told, so a file made before it and lying
// anywhere in that reach is taken as written over (MarkOverlappingDeleted).
#include <algorithm>
#include <cstdint>
#include <optional>
#include <vector>

#include "engine/analysis/e_uAnalyse.h"
#include "engine/catalog/e_uFiles.h"
#include "engine/drives/e_uDrives.h"
#include "engine/e_uGeneral.h"
#include "engine/fat/e_uFAT.h"
#include "engine/sectors/e_uReadSectors.h"
#include "foundation/uMessageLoop.h"

namespace {

TDateTime MadeOf(const TTimeStamp& t) { return t.dtCreated != 0 ? t.dtCreated : t.dtModified; }

// The free clusters of a volume's table, counted per block so that a file
// read on past a long used stretch costs no more than the blocks it crosses.
class TFreeClusters {
public:
    explicit TFreeClusters(const TFATInfo& info)
        : table_(info.FATTable), end_(std::min<int64_t>(info.ClusterCount + 2, int64_t(info.FATTable.size())))
    {
        before_.push_back(0);
        for (int64_t block = 0; block * kBlock < end_; ++block) {
            int64_t free = 0;
            for (int64_t c = std::max<int64_t>(2, block * kBlock); c < std::min(end_, (block + 1) * kBlock); ++c)
                free += table_[size_t(c)] == 0;
            before_.push_back(before_.back() + free);
        }
    }

    // The cluster after the `wanted`-th free one from `from` on; the
    // volume's end when fewer are free.
    int64_t EndAfter(int64_t from, int64_t wanted) const
    {
        int64_t c = std::max<int64_t>(from, 2);
        if (wanted <= 0) return c;
        // Up to the next block boundary one by one.
        for (; c < end_ && c % kBlock != 0; ++c)
            if (table_[size_t(c)] == 0 && --wanted == 0) return c + 1;
        if (c >= end_) return end_;
        // The block holding the wanted one, by the counts before each block.
        const int64_t block = c / kBlock;
        const auto at = std::lower_bound(before_.begin() + block + 1, before_.end(), before_[size_t(block)] + wanted);
        if (at == before_.end()) return end_;
        const int64_t last = int64_t(at - before_.begin()) - 1;
        wanted -= before_[size_t(last)] - before_[size_t(block)];
        for (c = last * kBlock; c < end_; ++c)
            if (table_[size_t(c)] == 0 && --wanted == 0) return c + 1;
        return end_;
    }

private:
    static constexpr int64_t kBlock = 4096;
    const std::vector<uint32_t>& table_;
    int64_t end_;
    std::vector<int64_t> before_;  // free clusters before each block
};

}  // namespace

void TFAT::MarkDeletedOverlaps(int32_t driveNumber)
{
    if (Drives.IsWrongNumber(driveNumber)) return;
    const TDriveInfo& drive = Drives.List[driveNumber];
    const TFATInfo* info = Volumes.Find(drive);
    // Without tables every deleted file is marked unchecked already.
    if (!info || info->FATTable.empty() || info->SectorsPerCluster <= 0 || DriveSectorSize(drive) <= 0) return;
    const int64_t clusterBytes = int64_t(info->SectorsPerCluster) * DriveSectorSize(drive);
    std::vector<TDeletedPlace> places;
    for (int64_t n = 0; n < Files.Count() && IsAnalysing; ++n) {
        if (Files.DriveNumber(n) != driveNumber || !Files.IsDeleted(n) || Files.IsFolder(n) || Files.Size(n) <= 0)
            continue;
        const int64_t first = Files.FirstCluster(n);
        if (first < 2 || first > info->ClusterCount + 1) continue;
        places.push_back(DeletedPlaceOf(n, first, Files.Size(n), MadeOf(Files.TimeStamp(n)), Files.Overwritten(n),
                                        clusterBytes, info->ClusterCount));
        if (n % 65536 == 0) ProcessMessages();
    }
    if (!IsAnalysing || places.empty()) return;
    std::optional<TFreeClusters> free;
    for (TDeletedPlace& p : places) {
        if (p.State == owNone) continue;
        if (!free) free.emplace(*info);
        // Its first cluster, then the free ones.
        p.Reach = free->EndAfter(p.First + 1, (Files.Size(p.Index) + clusterBytes - 1) / clusterBytes - 1);
    }
    MarkOverlappingDeleted(std::move(places), [](int64_t n, TOverwriteState state) { Files.SetOverwritten(n, state); });
}

void TFAT::PartRecDoAfterAnalyse(TDriveContext scanned)
{
    for (const int32_t s : scanned.Drive.SubDrives) {
        if (!IsAnalysing) return;
        MarkDeletedOverlaps(s);
    }
}
