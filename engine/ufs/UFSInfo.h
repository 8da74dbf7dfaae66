// UFS layout record of a drive; the reader fills it from the superblock.
// A "block" of the reader is a UFS fragment; FragCount fragments make one
// UFS block.
#pragma once

#include <cstdint>

#include "engine/ufs/layout.h"

struct TUFSDamage {
    int64_t DamagedInodes = 0;
    int64_t DamagedDirectoryBlocks = 0;
    int64_t UnreadableBytes = 0;
    bool DirectoryLoop = false;
    bool RootMisplaced = false;  // inode 2 was no root folder where the superblock puts the inode tables
    bool RootMissing = false;    // and no root folder was found anywhere else either
    bool CutShort = false;       // the volume reaches past the end of its drive
    bool SuperblockFromCopy = false;  // the primary superblock is gone, out of range or wrong: group 0's copy read
    int64_t FolderSizesWrong = 0;  // folders whose size is no whole number of 512-byte chunks: their fragments read whole
    int64_t FolderModesWrong = 0;  // folders whose inode's mode is another kind's: read as folders by their "."
    int64_t ControlNames = 0;      // live names holding control characters, which no UFS name holds: kept as they are
    // The damaged inodes and directory blocks by what broke.
    TDamageFaults InodeFaults = {};
    TDamageFaults DirectoryBlockFaults = {};

    void CountInode(TUFSStatus why) { ++DamagedInodes, ++InodeFaults[int(why)]; }
    void CountDirectoryBlock(TUFSStatus why) { ++DamagedDirectoryBlocks, ++DirectoryBlockFaults[int(why)]; }
};

struct TUFSInfo {
    int64_t SuperBlockSector = 0;  // from the volume's start; 0 = the default position
    bool BigEndian = false;
    bool UFS2 = false;
    int64_t BaseOffsetDelta = 0;   // UFS1: the cylinder-group offset step
    int64_t BaseOffsetCycle = 0;   // UFS1: 2^(lowest set bit of the group mask)
    int64_t OffsetSuperblock = 0;  // fragments from a group's start to its superblock copy
    int64_t OffsetGroupDescriptor = 0;  // a loose layout: OffsetInodes unless a group header was found
    int64_t OffsetInodes = 0;
    int64_t StatedOffsetInodes = 0;  // the superblock's offset when the root was found at another one
    int64_t OffsetData = 0;        // fragments from a group's start to its data area
    int64_t GroupHeaderBytes = 0;  // the cylinder group header's size
    int64_t TotalBlocks = 0;  // fragments
    int64_t BlockSize = 0;    // the fragment size in bytes
    int64_t FragCount = 0;    // fragments per UFS block
    int64_t TotalGroups = 0;
    int64_t InodesPerGroup = 0;
    int64_t BlocksPerGroup = 0;  // fragments per group
    int64_t UsedInodes = 0;  // for progress: inodes less free inodes
    int64_t SectorsPerFragment = 0;  // for the reader table; 0 when fragments are smaller than sectors
    bool LooseLayout = false;  // no superblock: the geometry inferred from loose directories
    bool LooseNames = false;   // nor a layout: names of loose directories only, the drive over the folders read
    TUFSDamage Damage;
};
