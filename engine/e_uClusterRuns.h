// Files read along a chain of clusters numbered from 2: the place a read
// stopped, so that pieces read in order go on from there; runs of
// consecutive clusters read at once; the fragments a chain makes; the size
// a file takes in whole clusters. `next(cluster)` is the reader's step along
// the chain, 0 at its end.
#pragma once

#include <algorithm>
#include <cstdint>

#include "engine/e_uReaderTable.h"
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
