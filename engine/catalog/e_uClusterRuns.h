// Files read along a chain of clusters numbered from 2: the place a read
// stopped, so that pieces read in order go on from there; runs of
// consecutive clusters read at once; the fragments a chain makes; the size
// a file takes in whole clusters; deleted files whose places overlap.
// `next(cluster)` is the reader's step along the chain, 0 at its end.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <unordered_map>
#include <vector>

#include "engine/base/e_uRunState.h"
#include "engine/base/e_uFileInfo.h"
#include "engine/catalog/e_uFiles.h"
#include "engine/base/e_uReaderTable.h"
#include "foundation/uMessageLoop.h"

struct TClusterCursor {
    uint64_t Identity = 0;  // the drive's
    int64_t FirstCluster = -1;
    int64_t Size = -1;
    bool Mode = false;          // how the reader follows this file's chain
    int64_t ClusterIndex = -1;  // index in the file of Cluster
    uint32_t Cluster = 0;

    // Keeps the place when the same file, followed the same way, is read on
    // from cluster `targetIndex` or later; else starts at its first cluster.
    void Resume(uint64_t identity, int64_t firstCluster, int64_t size, bool mode, int64_t targetIndex)
    {
        if (Identity == identity && FirstCluster == firstCluster && Size == size && Mode == mode &&
            ClusterIndex >= 0 && ClusterIndex <= targetIndex)
            return;
        *this = TClusterCursor();
        Identity = identity;
        FirstCluster = firstCluster;
        Size = size;
        Mode = mode;
        ClusterIndex = 0;
        Cluster = static_cast<uint32_t>(std::clamp<int64_t>(firstCluster, 0, UINT32_MAX));
    }

    template <typename Next>
    void Step(Next&& next)
    {
        Cluster = next(Cluster);
        ++ClusterIndex;
    }

    // On to cluster `targetIndex` of the file, or to the chain's end.
    template <typename Next>
    void WalkTo(int64_t targetIndex, Next&& next)
    {
        while (ClusterIndex < targetIndex && Cluster != 0) Step(next);
    }

    // A run of `runBytes` that ends in the current cluster, grown over the
    // consecutive clusters that follow while it holds less than `wanted`
    // bytes; its bytes. The cursor stays on the run's last cluster.
    template <typename Next>
    int64_t GrowRun(int64_t runBytes, int64_t clusterBytes, int64_t wanted, Next&& next)
    {
        while (runBytes < wanted) {
            const uint32_t following = next(Cluster);
            if (following != Cluster + 1) break;
            Cluster = following;
            ++ClusterIndex;
            runBytes += clusterBytes;
        }
        return runBytes;
    }
};

// The fragments of a file of `fileSectors` sectors along the chain from
// `first`, in sectors from the volume's start; at most every cluster of the
// volume once.
template <typename Next>
void AddChainFragments(TFileFragments& result, uint32_t first, int64_t fileSectors, int64_t dataFirstSector,
                       int64_t sectorsPerCluster, int64_t clusterCount, Next&& next)
{
    int64_t counted = 0;
    uint32_t c = first;
    int64_t previous = -1;
    for (int64_t n = 0; counted < fileSectors && c >= 2 && c <= clusterCount + 1 && n <= clusterCount; ++n) {
        if (previous < 0 || c != previous + 1)
            result.push_back({dataFirstSector + (int64_t(c) - 2) * sectorsPerCluster, counted, 0});
        const int64_t add = std::min(sectorsPerCluster, fileSectors - counted);
        result.back().SectorCount += add;
        counted += add;
        previous = c;
        c = next(c);
        ProcessMessages();
    }
}

// The bytes `size` takes in whole clusters; `size` itself while the cluster
// size is unknown.
inline int64_t SizeInWholeClusters(int64_t size, int64_t bytesPerSector, int64_t sectorsPerCluster)
{
    if (bytesPerSector <= 0 || sectorsPerCluster <= 0) return size;
    const int64_t cluster = bytesPerSector * sectorsPerCluster;
    return (size + cluster - 1) / cluster * cluster;
}

// A deleted file's place: clusters [First, End) in line from its first, and
// when it was made.
struct TDeletedPlace {
    int64_t Index = 0;  // the caller's: a file number, a position in a listing
    int64_t First = 0;
    int64_t End = 0;
    TDateTime Made = 0;
    TOverwriteState State = owNone;
    // A stretch the file was read on over, not known to be its own: it marks
    // the earlier files it lies on and is never marked itself.
    bool Guessed = false;
};
// The place of a deleted file of `size` bytes in line from cluster `first`:
// clusters of clusterBytes (> 0), the volume's last cluster clusterCount + 1.
inline TDeletedPlace DeletedPlaceOf(int64_t index, int64_t first, int64_t size, TDateTime made,
                                    TOverwriteState state, int64_t clusterBytes, int64_t clusterCount)
{
    TDeletedPlace p;
    p.Index = index;
    p.First = first;
    p.End = std::min(first + (size + clusterBytes - 1) / clusterBytes, clusterCount + 2);
    p.Made = made;
    p.State = state;
    return p;
}
// Notes the place of a deleted file that lies in line from its first
// cluster: clusters of clusterBytes, the volume's last cluster clusterCount + 1.
inline void NoteDeletedPlace(const TFileInfo& f, int64_t index, int64_t clusterBytes, int64_t clusterCount,
                             std::vector<TDeletedPlace>& places)
{
    if (clusterBytes <= 0) return;
    const TDateTime made = f.TimeStamp.dtCreated != 0 ? f.TimeStamp.dtCreated : f.TimeStamp.dtModified;
    places.push_back(DeletedPlaceOf(index, f.FirstCluster, f.aSize, made, f.Overwritten, clusterBytes, clusterCount));
}

// Deleted files whose places overlap: the later one was written over the
// earlier one after it was deleted, so the earlier is (partly) overwritten;
// when the times cannot tell which came later, neither is whole. A file may
// have several places (Index its own): it is wholly overwritten only when
// each of them is. `mark` gets each file whose state changes.
inline void MarkOverlappingDeleted(std::vector<TDeletedPlace> places,
                                   const std::function<void(int64_t index, TOverwriteState state)>& mark)
{
    // Pairs looked at per place at most: a size field that lies must not make this quadratic.
    constexpr size_t kMaxPairs = 4096;
    std::sort(places.begin(), places.end(), [](const TDeletedPlace& a, const TDeletedPlace& b) {
        return a.First != b.First ? a.First < b.First : a.End > b.End;
    });
    std::vector<TOverwriteState> state(places.size());
    for (size_t i = 0; i < places.size(); ++i) state[i] = places[i].State;
    const auto raise = [&](size_t k, const TDeletedPlace& over) {
        const TDeletedPlace& p = places[k];
        // A guessed stretch never claims a file wholly overwritten.
        const TOverwriteState s = !over.Guessed && over.First <= p.First && over.End >= p.End ? owWhole : owPartly;
        state[k] = std::max(state[k], s);
    };
    for (size_t i = 0; i < places.size(); ++i) {
        for (size_t j = i + 1, n = 0; j < places.size() && places[j].First < places[i].End && n < kMaxPairs; ++j, ++n) {
            const TDeletedPlace &a = places[i], &b = places[j];
            if (a.Index == b.Index) continue;  // stretches of one file
            if (a.Made < b.Made) {
                if (!a.Guessed) raise(i, b);
            } else if (b.Made < a.Made) {
                if (!b.Guessed) raise(j, a);
            } else {
                if (!a.Guessed) state[i] = std::max(state[i], owPartly);
                if (!b.Guessed) state[j] = std::max(state[j], owPartly);
            }
        }
        if (i % 256 == 0) ProcessMessages();
    }
    struct TFileState {
        TOverwriteState Before = owNone, Top = owNone;
        bool Whole = true;
    };
    std::unordered_map<int64_t, TFileState> files;
    std::vector<int64_t> order;
    for (size_t i = 0; i < places.size(); ++i) {
        auto found = files.find(places[i].Index);
        if (found == files.end()) {
            found = files.emplace(places[i].Index, TFileState()).first;
            order.push_back(places[i].Index);
        }
        TFileState& f = found->second;
        f.Before = std::max(f.Before, places[i].State);
        f.Top = std::max(f.Top, state[i]);
        f.Whole = f.Whole && state[i] == owWhole;
    }
    for (const int64_t index : order) {
        const TFileState& f = files[index];
        const TOverwriteState s = std::max(f.Top == owWhole && !f.Whole ? owPartly : f.Top, f.Before);
        if (s != f.Before) mark(index, s);
    }
}
