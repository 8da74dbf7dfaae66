// Layout record of a drive holding a FAT12/16/32 volume, with what the reader
// found damaged there; the reader fills it.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

// A table entry whose sectors could not be read from any FAT copy.
constexpr uint32_t FAT_ENTRY_UNKNOWN = 0xFFFFFFFF;
constexpr uint8_t TABLE_FIRST_TAKEN = 1;
constexpr uint8_t TABLE_SECOND_TAKEN = 2;

struct TFATDamage {
    bool BootFromBackup = false;    // the main boot sector failed; the backup gave the layout
    bool FAT16SizeOnFAT32 = false;  // a FAT32 boot sector with a 16-bit FAT size, ignored
    bool TableMissing = false;      // no FAT copy could be loaded: chains are unknown
    int64_t TableSectorsRepaired = 0;  // FAT sectors taken from the other copy
    int64_t TableSectorsDiffering = 0;  // FAT sectors both copies hold, each other bytes
    int64_t DamagedEntries = 0;     // directory entries skipped as damaged
    int64_t DamagedLiveEntries = 0;  // of them, in folders that are not deleted
    int64_t LostFolders = 0;        // live folders whose first cluster is unreadable or holds no folder start
    int64_t UnreadableSectors = 0;  // sectors that could not be read
    int64_t TableFoundAt = -1;      // the table lay elsewhere than the reserved sectors say: its sector
    int64_t StatedFATSize = -1;     // a table size the second copy's place belies: the size stated
    int64_t StatedFATCount = -1;    // a copy count no tool writes, not what the volume holds: the count stated
    int64_t DamagedFolderStarts = 0;  // live folders whose "." or ".." entry is damaged, walked all the same
    // Live files whose chain disagrees with their size in the table read,
    // read along the other copy, where it agrees.
    int64_t ChainsFromOtherCopy = 0;
    // Live files whose chain disagrees with their size in every copy, by
    // what the chain does: ends early, comes back to itself, meets a free
    // cluster, goes on past the size.
    int64_t ChainsShort = 0, ChainsLooping = 0, ChainsIntoFree = 0, ChainsTooLong = 0;
    // Live folders whose chain ended (or looped) where the other copy goes on: read along that copy.
    int64_t FolderChainsFromOtherCopy = 0;
    int64_t FolderChainsLooping = 0;  // live folders whose chain comes back to itself in every copy
    // Chains of folder entries nothing links to, read as the rest of a live folder whose chain ended early.
    int64_t UnlinkedFolderChains = 0;
    // Folders in use whose entry is gone with the folder that held it, found by their "." entry.
    int64_t LostFolderChains = 0;
    // Clusters the table gives to chains that no live entry reaches.
    int64_t UnreachedClusters = 0;
};

struct TFATInfo {
    int32_t SectorsPerCluster = 0;  // 0 = not known yet
    int32_t FATCount = 0;
    int32_t ActiveTable = -1;  // the one copy a FAT32 volume keeps (mirroring off); -1: all
    int64_t FATFirstSector = 0;   // relative to the volume
    int64_t FATSize = 0;          // sectors per FAT copy
    int64_t DataFirstSector = 0;  // sector of cluster 2, relative to the volume
    int64_t RootDirFirstSector = 0;
    int64_t RootDirFirstCluster = 0;  // FAT32
    int64_t RootDirMaxFiles = 0;      // FAT12/16: entries of the fixed root area
    int64_t ClusterCount = 0;         // data clusters; they are numbered from 2
    // One entry per cluster (ClusterCount + 2, entries 0 and 1 unused);
    // empty when no copy could be loaded. FAT_ENTRY_UNKNOWN: unreadable.
    std::vector<uint32_t> FATTable;
    // The copy not taken, sector by sector, where the two copies differ,
    // decoded as FATTable; empty when they agree or there is one.
    std::vector<uint32_t> OtherTable;
    // Per table sector, where the copies differ: which one FATTable took
    // (TABLE_FIRST_TAKEN, TABLE_SECOND_TAKEN), else 0; empty when they agree.
    std::vector<uint8_t> TableChoice;
    // First clusters of live files read along OtherTable (their chain there agrees with their size).
    std::unordered_set<uint32_t> OtherCopyChains;
    // First clusters of live files whose chain breaks in every copy -> the
    // bytes of the file its chain gives before the break; the rest is unreadable.
    std::unordered_map<uint32_t, int64_t> BrokenChains;
    TFATDamage Damage;
    // Full scan without a boot sector: folder starts met before the cluster
    // size was learned (sectors relative to the drive), and the last of them
    // with the cluster its "." entry names.
    std::vector<int64_t> WaitingSectors;
    int64_t LastSector = -1;
    int64_t LastCluster = 0;
    // Deleted folders (first clusters) whose first cluster still starts as
    // the folder: free now, it holds no file's bytes.
    std::unordered_set<uint32_t> DeletedFolderStarts;
    // Live folders (first clusters) whose clusters could not all be read,
    // or whose first holds no folder: what they held is not known.
    std::unordered_set<uint32_t> UnreadFolders;
    // Folders (first clusters) the walk from the root reached once the
    // geometry was learned: listed as that walk found them, not again as scanned.
    std::unordered_set<uint32_t> TreeFolders;
    // Without a table: first clusters of the live entries and folders a scan met.
    std::set<uint32_t> EntryStarts;
    // The geometry was learned by a scan (no boot sector named it).
    bool Learned = false;
};
