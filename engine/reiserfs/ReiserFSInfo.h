// ReiserFS layout record of a drive; the reader fills it from the superblock.
#pragma once

#include <cstdint>

struct TReiserFSDamage {
    int64_t RejectedNodes = 0;   // tree nodes that failed their checks
    int64_t NodesOutOfRange = 0;  // of them: an item or child list past the block
    int64_t NodesBadValue = 0;    // of them: a level, count or head field not sound
    int64_t UnreadableBlocks = 0;
    int64_t UnnamedObjects = 0;  // objects no directory entry names
    int64_t ChildrenPastVolume = 0;  // child pointers of the tree past the volume's end
    int64_t ChildrenFound = 0;       // of them: the node found again near its siblings
    // The level of the node at the superblock's root block when it is not the one the tree
    // height asks for (0: as it says).
    int64_t RootLevel = 0;
};

struct TReiserFSInfo {
    int64_t SuperBlockSector = 0;  // from the volume's start; 0 = the default place
    int64_t TotalBlockCount = 0;
    int64_t FreeBlockCount = 0;
    int64_t RootBlock = 0;
    int64_t JournalBlock = 0;
    int64_t JournalSize = 0;
    int64_t BlockSize = 0;
    int64_t TreeHeight = 0;
    int64_t BitmapNumber = 0;
    int64_t Version = 0;
    int64_t SectorsPerBlock = 0;  // for the reader table; 0 when blocks are smaller than sectors
    bool LooseLeaves = false;     // no superblock: objects of leaves met by a full scan
    TReiserFSDamage Damage;
};
