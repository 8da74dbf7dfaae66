// HFS+ layout record of a drive; the reader fills it from the volume header.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/base/e_uDamage.h"
#include "engine/e_uTypes.h"

// A run of allocation blocks of a fork.
struct THFSExtent {
    uint32_t Start = 0;
    uint32_t Count = 0;
};
using THFSExtents = std::vector<THFSExtent>;

struct THFSFork {
    int64_t LogicalSize = 0;
    int64_t TotalBlocks = 0;  // blocks the fork says it holds (all its extents)
    THFSExtents Extents;      // the header's eight and, where needed, the overflow ones
    bool ExtentCut = false;   // an extent ran past the volume's end and was cut
};

struct THFSJournal {
    uint32_t Info = 0;  // block of the journal info block; 0: none
    int64_t Start = 0;  // byte offset of the journal from the volume's start; 0: no usable journal
    int64_t Size = 0;
};

struct THFSDamage {
    int64_t DamagedNodes = 0;     // catalog nodes that did not read or parse
    TDamageFaults NodeFaults = {};  // the same by what broke them (the reader's status)
    int64_t RepeatedNodes = 0;    // child pointers to nodes already walked
    int64_t BadSizes = 0;         // live files whose data fork's size cannot be true
    int64_t UnreadableBytes = 0;
    bool ShortCatalog = false;    // the catalog's extents do not cover its blocks
    bool CatalogExtentCut = false;  // a catalog extent ran past the volume's end and was cut
    bool CatalogWalked = false;   // the catalog's header held and its tree was walked
    bool LeavesSwept = false;     // the tree broke: every leaf node was read
    // Leaf records the header counts that the walk from the root did not reach (an index node
    // that lost records), and of them those the leaf chain gave.
    int64_t UnreachedRecords = 0;
    int64_t ChainedRecords = 0;
};

struct THFSInfo {
    bool IsVolumeHeaderCopy = false;  // recognised through the copy near the volume's end
    bool HFSX = false;
    int64_t BlockSize = 0;
    int64_t SectorsPerBlock = 0;  // for the reader table; 0 when blocks are smaller than sectors
    int64_t TotalBlocks = 0;
    int64_t FreeBlocks = 0;
    int64_t FilesCount = 0;
    int64_t FoldersCount = 0;
    TDateTime CreateDate = 0;
    uint32_t CreateStamp = 0;  // the raw creation time, to tell volumes apart
    THFSJournal Journal;
    THFSFork Extents, Catalog, Allocation, Startup, Attributes;
    THFSDamage Damage;
};
