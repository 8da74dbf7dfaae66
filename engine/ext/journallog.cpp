/*
 * Keeps the block copies found in an ext journal and answers questions about them by binary
 * search. Assign stores the copies as given and builds a second index sorted by target and
 * transaction; At searches the first order, LastAtOrBefore and LoggedSince the second. Read turns
 * a chosen copy into bytes through the journal's runs on the drive. Lookups return pointers into
 * the stored list, so these last only until the next Assign or Clear.
 */
#include "engine/ext/journallog.h"

#include <algorithm>

#include "engine/ext/layout.h"
#include "engine/sectors/e_uReadSectors.h"

void TExtJournalLog::Assign(const TDriveInfo& drive, TBlockRuns journalRuns, int64_t journalSize, int64_t blockSize,
                            std::vector<TCopy> copies)
{
    drive_ = drive.Identity;
    runs_ = std::move(journalRuns);
    size_ = journalSize;
    blockSize_ = blockSize;
    copies_ = std::move(copies);
    byTarget_.resize(copies_.size());
    for (size_t i = 0; i < byTarget_.size(); ++i) byTarget_[i] = static_cast<uint32_t>(i);
    // Stable, so copies with equal target and order stay in the order given and LastAtOrBefore
    // picks the later one.
    std::stable_sort(byTarget_.begin(), byTarget_.end(), [&](uint32_t a, uint32_t b) {
        const TCopy &x = copies_[a], &y = copies_[b];
        return x.Target != y.Target ? x.Target < y.Target : x.Order < y.Order;
    });
    valid_ = true;
}

void TExtJournalLog::Clear() { *this = TExtJournalLog(); }

bool TExtJournalLog::Read(PDriveInfo drive, const TCopy& copy, std::vector<uint8_t>& out) const
{
    TByteDynArray bytes;
    TReadReport report;
    ReadRunsData(drive, BlockGeometryOf(*drive, blockSize_), runs_, size_, copy.Position, blockSize_, 0, bytes, &report);
    // A short or damaged read leaves `out` untouched.
    if (static_cast<int64_t>(bytes.size()) < blockSize_ || report.Damaged()) return false;
    out.assign(bytes.begin(), bytes.end());
    if (copy.Escaped) ExtRestoreEscapedBlock(out);
    return true;
}

const TExtJournalLog::TCopy* TExtJournalLog::At(int64_t position) const
{
    auto it = std::upper_bound(copies_.begin(), copies_.end(), position,
                               [](int64_t p, const TCopy& c) { return p < c.Position; });
    if (it == copies_.begin()) return nullptr;
    --it;
    // The copy found starts at or before `position` but may end before it: with 4096-byte blocks,
    // a copy at 8192 covers bytes up to 12287.
    return position < it->Position + blockSize_ ? &*it : nullptr;
}

const TExtJournalLog::TCopy* TExtJournalLog::LastAtOrBefore(int64_t target, int32_t order) const
{
    // The copies of `target` up to `order`: the last of them.
    auto it = std::upper_bound(byTarget_.begin(), byTarget_.end(), std::pair{target, order},
                               [&](const std::pair<int64_t, int32_t>& key, uint32_t i) {
                                   const TCopy& c = copies_[i];
                                   return key.first != c.Target ? key.first < c.Target : key.second < c.Order;
                               });
    if (it == byTarget_.begin()) return nullptr;
    const TCopy& c = copies_[*--it];
    // The entry before the bound may belong to a smaller target.
    return c.Target == target ? &c : nullptr;
}

int64_t TExtJournalLog::LoggedSince(const TBlockRuns& runs, int32_t order) const
{
    int64_t count = 0;
    for (const TBlockRun& r : runs) {
        if (r.Hole()) continue;
        // The copies of the run's blocks, by block: each block counted once.
        auto it = std::lower_bound(byTarget_.begin(), byTarget_.end(), r.Start,
                                   [&](uint32_t i, int64_t block) { return copies_[i].Target < block; });
        int64_t last = -1;
        for (; it != byTarget_.end() && copies_[*it].Target < r.Start + r.Count; ++it) {
            const TCopy& c = copies_[*it];
            // Copies of one block are neighbours here, so remembering the last counted target is
            // enough: orders 3, 5 and 7 with `order` 5 count once.
            if (c.Order >= order && c.Target != last) {
                ++count;
                last = c.Target;
            }
        }
    }
    return count;
}
