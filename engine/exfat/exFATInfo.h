// Layout record of a drive holding an exFAT volume, with the cached window of
// its allocation table and what the reader found damaged; the reader fills it.
#pragma once

#include <cstdint>
#include <map>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "engine/catalog/e_uClusterRuns.h"

struct TexFATDamage {
    bool BootFromBackup = false;
    bool NoBootSector = false;  // the layout came from the root folder
    bool BootChecksumWrong = false;  // the boot region used fails its checksum: its layout may be wrong
    bool BootMerged = false;  // both boot regions fail their checksums; the sector was put together from the two
    int64_t DamagedEntries = 0;     // entry sets skipped as damaged
    int64_t DamagedLiveEntries = 0;  // of them, sets in use in folders in use
    bool ClusterCountWrong = false;  // ClusterCount is not what the heap holds
    bool FatLengthWrong = false;     // FatLength does not fit ClusterCount; the table's room was taken
    int64_t UnreadableSectors = 0;  // sectors that could not be read
    int64_t EntriesPastEnd = 0;     // live folders with entries after an end mark
    int64_t FolderChainsCut = 0;    // live folders whose chain meets a free entry
    bool RootTablesMissing = false;  // the root lacks its allocation bitmap's or up-case table's entry
    int64_t ControlNames = 0;       // live names holding control characters, which no exFAT name holds: kept as they are
    // Live files whose chain comes back to itself, ends before their size, or meets a free cluster.
    int64_t ChainsLooping = 0, ChainsShort = 0, ChainsIntoFree = 0;
    int64_t FolderAttributesLost = 0;  // live "files" that hold a folder's entries, listed as the folders they are
    int64_t UnreachedClusters = 0;     // clusters the allocation bitmap gives out that no entry reaches
};

struct TexFATInfo {
    int32_t SectorsPerCluster = 0;  // 0 = not known yet
    int32_t FATCount = 0;
    int64_t FATFirstSector = 0;   // relative to the volume
    int64_t FATSize = 0;          // sectors
    int64_t DataFirstSector = 0;  // sector of cluster 2, relative to the volume
    int64_t ClusterCount = 0;
    int64_t RootDirFirstCluster = 0;
    int64_t RootDirFirstSector = 0;
    int64_t PercentInUse = 0xFF;
    // A window of the allocation table: entries from WindowFirst on. Only a
    // window read whole is kept.
    int64_t WindowFirst = -1;
    std::vector<uint32_t> Window;
    TexFATDamage Damage;
    // The allocation bitmap named by the root folder (one bit per cluster from
    // cluster 2), loaded when first asked; empty when it could not be.
    int64_t BitmapFirstCluster = 0;
    int64_t BitmapLength = 0;
    bool BitmapLoaded = false;
    std::vector<uint8_t> Bitmap;
    // First clusters of live files whose chain breaks -> the bytes of the
    // file it gives before the break; the rest is unreadable.
    std::unordered_map<uint32_t, int64_t> BrokenChains;
    // Live folders (first clusters) whose clusters could not all be read: what they held is not known.
    std::unordered_set<uint32_t> UnreadFolders;
    // Partition search on a drive of unknown geometry: folder sectors met so
    // far (relative to the drive), and the last folder start whose first set
    // named a cluster (0: none yet).
    std::vector<int64_t> WaitingSectors;
    int64_t LastSector = 0;
    int64_t LastCluster = 0;
    // Partition search inferred the layout from the root folder: no boot sector holds it.
    bool LayoutFromScan = false;
    // The layout was inferred from folders met by the scan, without a root:
    // entries lie under their folder's first cluster, and chains are consecutive.
    bool LooseLayout = false;
    // Clusters of loose folders of several clusters, walked with their folder
    // under its first cluster: the scan passes over them.
    std::unordered_set<uint32_t> LooseChained;
    // A volume a full scan found and walked: the clusters its walk reached
    // (live entries' and every folder's it read, live or deleted), one bit
    // each. The folder clusters the scan meets outside them are walked as lost.
    std::vector<bool> WalkReached;
    // Its deleted files that lie in line (Index: the file number), by first
    // cluster: the walk's, and the lost folders' listed since.
    std::vector<TDeletedPlace> WalkPlaces;
    std::multimap<int64_t, TDeletedPlace> LostPlaces;
};
