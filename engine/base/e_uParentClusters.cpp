// The per-drive parent index and the drive-list operations over it.
#include "engine/base/e_uParentClusters.h"

#include <algorithm>
#include <unordered_set>

#include "engine/base/e_uDriveInfo.h"
#include "engine/base/e_uReaderState.h"
#include "engine/base/e_uCaught.h"

// Each run covers Count consecutive file indexes from First, with Before children ahead of it. i
// must be below the list's size. With runs 10-12 (Before 0) and 20-21 (Before 3), child 4 falls in
// the second run and gives 20 + (4 - 3) = 21.
int64_t TChildList::operator[](size_t i) const
{
    // The last run that starts at or before child i.
    auto it = std::upper_bound(runs_.begin(), runs_.end(), static_cast<int64_t>(i),
                               [](int64_t at, const Run& r) { return at < r.Before; });
    --it;
    return it->First + (static_cast<int64_t>(i) - it->Before);
}

void TChildList::push_back(int64_t fileIndex)
{
    if (!runs_.empty()) {
        Run& last = runs_.back();
        // Only the number that directly follows the last run extends it: First 10 with Count 3
        // takes 13. The subtraction is unsigned because a signed one could overflow for numbers
        // far apart.
        if (fileIndex > last.First && uint64_t(fileIndex) - uint64_t(last.First) == uint64_t(last.Count)) {
            ++last.Count;
            ++size_;
            return;
        }
    }
    // Room grows by half: a folder's runs are few, and most folders have one.
    if (runs_.size() == runs_.capacity()) runs_.reserve(runs_.size() + runs_.size() / 2 + 1);
    // Before takes the size without this child, so size_ is raised only afterwards.
    runs_.push_back({fileIndex, 1, static_cast<int64_t>(size_)});
    ++size_;
}

// Rebuilds the whole list through push_back, so the runs are split where needed: 10-13 without 11
// becomes 10 and 12-13. A second occurrence of the same index stays.
bool TChildList::EraseFirst(int64_t fileIndex)
{
    const auto pos = std::find(begin(), end(), fileIndex);
    if (pos == end()) return false;
    TChildList kept;
    for (auto it = begin(); it != end(); ++it)
        if (it != pos) kept.push_back(*it);
    *this = std::move(kept);
    return true;
}

TParentClusterInfo& TParentClusters::Slot(int64_t number)
{
    // The map holds positions in slots_, not pointers, so entries are still found after slots_ has
    // grown. The returned reference, however, may not outlive the next insertion.
    auto [it, inserted] = slotOf_.try_emplace(number, static_cast<uint32_t>(slots_.size()));
    if (inserted) {
        slots_.emplace_back();
        slots_.back().Number = number;
    }
    return slots_[it->second];
}

void TParentClusters::Add(int64_t number, int64_t fileIndex)
{
    Slot(number).Files.push_back(fileIndex);
}

bool TParentClusters::Delete(int64_t number, int64_t fileIndex)
{
    auto it = slotOf_.find(number);
    if (it == slotOf_.end()) return false;
    // An emptied entry keeps its slot; removing it would shift the positions stored in slotOf_.
    return slots_[it->second].Files.EraseFirst(fileIndex);
}

void TParentClusters::Clear()
{
    slots_.clear();
    // Clearing alone would keep the capacity, so the memory is asked back here, and the map's
    // buckets below.
    slots_.shrink_to_fit();
    slotOf_.clear();
    slotOf_.rehash(0);
}

const TChildList* TParentClusters::Find(int64_t number) const
{
    auto it = slotOf_.find(number);
    return it == slotOf_.end() ? nullptr : &slots_[it->second].Files;
}

TInt64DynArray TParentClusters::FoundPosKeys() const
{
    TInt64DynArray keys;
    for (const TParentClusterInfo& slot : slots_)
        if (!slot.Files.empty()) keys.push_back(slot.Number);
    // Slots lie in the order their numbers were first added, so the keys need sorting.
    std::sort(keys.begin(), keys.end());
    return keys;
}

void TParentClusters::Renumber(int64_t first, int64_t count)
{
    if (count <= 0) return;
    const int64_t limit = first + count;
    // With first 5 and count 3, limit is 8: file 8 becomes 5 and file 9 becomes 6. Files below 8
    // keep their number, including 5 to 7.
    for (TParentClusterInfo& slot : slots_) slot.Files.Remap([&](int64_t f) { return f >= limit ? f - count : f; });
}

void TParentClusters::Renumber(const TFileRenumbering& renumbering)
{
    if (renumbering.Empty()) return;
    for (TParentClusterInfo& slot : slots_) slot.Files.Remap([&](int64_t f) { return renumbering.Map(f); });
}

std::vector<const TParentClusterInfo*> TParentClusters::SortedEntries() const
{
    std::vector<const TParentClusterInfo*> entries;
    entries.reserve(slots_.size());
    for (const TParentClusterInfo& slot : slots_) entries.push_back(&slot);
    std::sort(entries.begin(), entries.end(),
              [](const TParentClusterInfo* a, const TParentClusterInfo* b) { return a->Number < b->Number; });
    return entries;
}

size_t TParentClusters::MemoryUsage() const
{
    size_t bytes = slots_.capacity() * sizeof(TParentClusterInfo);
    for (const TParentClusterInfo& slot : slots_) bytes += slot.Files.MemoryUsage();
    // Node, key, value and bucket pointer of each map entry.
    bytes += slotOf_.size() * (sizeof(void*) + sizeof(std::pair<int64_t, uint32_t>) + sizeof(size_t));
    bytes += slotOf_.bucket_count() * sizeof(void*);
    return bytes;
}

void TFileRenumbering::AddRemovedRun(int64_t first, int64_t count)
{
    if (count <= 0) return;
    if (!runs_.empty()) {
        Run& last = runs_.back();
        // Map searches the runs by binary search and relies on their being ascending and apart.
        if (first < last.first + last.count) return;  // out of order: ignored
        if (first == last.first + last.count) {
            last.count += count;
            return;
        }
    }
    runs_.push_back({first, count, RemovedCount()});
}

// Gives a file's number after the removals, or -1 if the file itself was removed. With runs 3-4
// and 10 removed, file 2 stays 2, file 4 gives -1, and file 12 becomes 12 - 2 - 1 = 9.
int64_t TFileRenumbering::Map(int64_t fileNumber) const
{
    // The last run that starts at or before fileNumber.
    auto it = std::upper_bound(runs_.begin(), runs_.end(), fileNumber,
                               [](int64_t f, const Run& r) { return f < r.first; });
    // No removed run starts at or before this file, so nothing ahead of it has gone.
    if (it == runs_.begin()) return fileNumber;
    --it;
    if (fileNumber < it->first + it->count) return -1;
    return fileNumber - it->removedBefore - it->count;
}

TPerDriveState<TDriveIndexes> DriveIndexStore;

void ForgetDriveIndexes(uint64_t identity) { DriveIndexStore.Forget(identity); }

void AddParentCluster(TDriveInfo& drive, int64_t number, int64_t fileIndex)
{
    // A failure such as bad_alloc is noted and goes no further, so the caller is not told of it.
    try {
        ParentIndexOf(drive).Add(number, fileIndex);
    } catch (...) {
        NoteCaughtException("engine", "AddParentCluster");
    }
}

void DeleteParentCluster(TDriveInfo& drive, int64_t number, int64_t fileIndex)
{
    ParentIndexOf(drive).Delete(number, fileIndex);
}

void ClearParentClusters(TDriveInfo& drive)
{
    ParentIndexOf(drive).Clear();
}

// Returns a copy, so the caller may change the index while going through the result. An unknown
// number and a caught failure both give an empty array.
TInt64DynArray GetParentClusters(const TDriveInfo& drive, int64_t number)
{
    try {
        const TChildList* files = ParentIndexOf(drive).Find(number);
        if (files) return TInt64DynArray(files->begin(), files->end());
    } catch (...) {
        NoteCaughtException("engine", "GetParentClusters");
    }
    return {};
}

TInt64DynArray GetFoundPosParentClusters(const TDriveInfo& drive)
{
    return ParentIndexOf(drive).FoundPosKeys();
}

void MoveParentClusters(int64_t fileNumber, int64_t count)
{
    // Removing files shifts the numbers in the index of every drive in the store, not just one.
    DriveIndexStore.ForEach([&](TDriveIndexes& indexes) { indexes.ParentClusters.Renumber(fileNumber, count); });
}

void MoveParentClusters(const TFileRenumbering& renumbering)
{
    DriveIndexStore.ForEach([&](TDriveIndexes& indexes) { indexes.ParentClusters.Renumber(renumbering); });
}

void MergeParentClusters(const TDriveInfo& sourceDrive, TDriveInfo& destDrive)
{
    // Records with the same identity share one index, so there would be nothing to add.
    if (sourceDrive.Identity == destDrive.Identity) return;
    const TParentClusters& source = ParentIndexOf(sourceDrive);
    TParentClusters& dest = ParentIndexOf(destDrive);
    for (const TParentClusterInfo* entry : source.SortedEntries()) {
        if (entry->Files.empty()) continue;
        const TChildList* present = dest.Find(entry->Number);
        std::unordered_set<int64_t> known;
        // The present children are copied into the set before the first Add, which may grow slots_
        // and leave present dangling.
        if (present) known.insert(present->begin(), present->end());
        // A file is added only if neither dest nor an earlier child of this entry had it: 5, 6 in
        // dest and 6, 7 in source give 5, 6, 7.
        for (int64_t f : entry->Files)
            if (known.insert(f).second) dest.Add(entry->Number, f);
    }
}
