// Per-drive index from a parent key to the file numbers of its children.
//
// Keys are hashed to slots; each slot keeps its children in the order they
// were added, as runs of consecutive file numbers: a folder listed at once is
// one run, whatever its size. Adding is amortised O(1); the sorted key order
// is produced only when asked for (GetFoundPosParentClusters,
// MergeParentClusters).
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <unordered_map>
#include <vector>

#include "engine/base/e_uReaderState.h"
#include "engine/e_uTypes.h"

// The children of one key, in adding order, stored as runs of consecutive numbers.
class TChildList {
public:
    class const_iterator {
    public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = int64_t;
        using difference_type = std::ptrdiff_t;
        using pointer = const int64_t*;
        using reference = int64_t;

        const_iterator() = default;
        int64_t operator*() const { return list_->runs_[run_].First + offset_; }
        const_iterator& operator++()
        {
            if (++offset_ == list_->runs_[run_].Count) {
                ++run_;
                offset_ = 0;
            }
            return *this;
        }
        const_iterator operator++(int)
        {
            const_iterator before = *this;
            ++*this;
            return before;
        }
        bool operator==(const const_iterator& o) const { return run_ == o.run_ && offset_ == o.offset_; }

    private:
        friend class TChildList;
        const_iterator(const TChildList* list, size_t run) : list_(list), run_(run) {}
        const TChildList* list_ = nullptr;
        size_t run_ = 0;
        int64_t offset_ = 0;
    };

    size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    // The i-th child (i < size()).
    int64_t operator[](size_t i) const;
    const_iterator begin() const { return {this, 0}; }
    const_iterator end() const { return {this, runs_.size()}; }
    void push_back(int64_t fileIndex);
    // Removes the first occurrence; false when absent.
    bool EraseFirst(int64_t fileIndex);
    // Every child becomes map(child); a negative result drops it (file numbers are never negative).
    template <typename Map>
    void Remap(Map map)
    {
        TChildList mapped;
        for (int64_t f : *this)
            if (int64_t to = map(f); to >= 0) mapped.push_back(to);
        *this = std::move(mapped);
    }
    size_t MemoryUsage() const { return runs_.capacity() * sizeof(Run); }
    bool operator==(const TChildList& o) const { return size_ == o.size_ && std::equal(begin(), end(), o.begin()); }

private:
    struct Run {
        int64_t First;
        int64_t Count;
        int64_t Before;  // children in the runs before this one
    };
    std::vector<Run> runs_;
    size_t size_ = 0;
};

struct TParentClusterInfo {
    int64_t Number = 0;
    TChildList Files;
};

class TFileRenumbering;

class TParentClusters {
public:
    void Add(int64_t number, int64_t fileIndex);
    // Removes the first occurrence of fileIndex under number; the key stays.
    bool Delete(int64_t number, int64_t fileIndex);
    void Clear();
    bool Empty() const { return slots_.empty(); }
    // Number of keys, including keys whose list became empty.
    size_t KeyCount() const { return slots_.size(); }
    // The children of number; nullptr when the key is absent. The pointer is
    // valid until the next change of this index.
    const TChildList* Find(int64_t number) const;
    // Keys with at least one child, ascending.
    TInt64DynArray FoundPosKeys() const;
    // Every stored file number f >= first + count becomes f - count.
    void Renumber(int64_t first, int64_t count);
    // Drops the numbers that the renumbering removed and maps the others.
    void Renumber(const TFileRenumbering& renumbering);
    // Entries in key order (for merging and saving).
    std::vector<const TParentClusterInfo*> SortedEntries() const;
    // Bytes held, for the benchmark.
    size_t MemoryUsage() const;

private:
    TParentClusterInfo& Slot(int64_t number);

    std::vector<TParentClusterInfo> slots_;
    std::unordered_map<int64_t, uint32_t> slotOf_;
};

// Which file numbers a deletion from the catalog removed, and where the others went.
class TFileRenumbering {
public:
    // Removed runs must be given in ascending order without overlap.
    void AddRemovedRun(int64_t first, int64_t count);
    bool Empty() const { return runs_.empty(); }
    // The new number of `fileNumber`, -1 when it was removed.
    int64_t Map(int64_t fileNumber) const;
    int64_t RemovedCount() const { return runs_.empty() ? 0 : runs_.back().removedBefore + runs_.back().count; }

private:
    struct Run {
        int64_t first;
        int64_t count;
        int64_t removedBefore;  // entries removed by the runs before this one
    };
    std::vector<Run> runs_;
};

// The catalog's indexes of one drive, kept by the drive's identity.
struct TDriveIndexes {
    TParentClusters ParentClusters;
    // Keys of the drive's folders, in the order they were added.
    TInt64DynArray FileFirstClusters;
};
// Every drive's indexes; the last drive asked for is found without a lookup.
extern TPerDriveState<TDriveIndexes> DriveIndexStore;
inline TDriveIndexes& DriveIndexesOf(const TDriveInfo& drive) { return DriveIndexStore.For(drive); }
inline TParentClusters& ParentIndexOf(const TDriveInfo& drive) { return DriveIndexStore.For(drive).ParentClusters; }
// Drops the indexes of a drive that left the list or was cleared.
void ForgetDriveIndexes(uint64_t identity);

// The index operations of a drive.
void AddParentCluster(TDriveInfo& drive, int64_t number, int64_t fileIndex);
void DeleteParentCluster(TDriveInfo& drive, int64_t number, int64_t fileIndex);
void ClearParentClusters(TDriveInfo& drive);
TInt64DynArray GetParentClusters(const TDriveInfo& drive, int64_t number);
TInt64DynArray GetFoundPosParentClusters(const TDriveInfo& drive);
// After the catalog removed `count` entries from `fileNumber` on: every stored
// number at or above fileNumber + count drops by count, on every drive.
void MoveParentClusters(int64_t fileNumber, int64_t count);
// The same for a deletion of several runs at once.
void MoveParentClusters(const TFileRenumbering& renumbering);
// Adds the source drive's index to the destination's, skipping numbers the
// destination already holds under the same key.
void MergeParentClusters(const TDriveInfo& source, TDriveInfo& dest);
