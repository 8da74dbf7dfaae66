// Ext2/3/4 layout record of a drive; the reader fills it from the superblock
// and the group descriptors.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/e_uTypes.h"
#include "engine/ext/layout.h"

struct TExtXGroup {
    int64_t BlockBitmapLocation = 0;
    int64_t InodeBitmapLocation = 0;
    int64_t InodesLocation = 0;  // first block of the inode table; 0 when unknown or out of the volume
    int64_t FreeBlocks = 0;
    int64_t UsedDirectories = 0;
    uint16_t Flags = 0;
    bool HasSuperBlockCopy = false;
    // One bit per block of the group, set for blocks the free-block scan must
    // not read (metadata, directories already walked); empty until an
    // analysis needs it.
    std::vector<uint8_t> DataBitmap;
};
using TExtXGroups = std::vector<TExtXGroup>;

struct TExtXJournal {
    uint32_t Inode = 0;
    int64_t Size = 0;
    uint32_t BlockSize = 0;
    uint32_t BlocksCount = 0;
    uint32_t First = 0;
    bool JBD2_FEATURE_INCOMPAT_64BIT = false;
    bool JBD2_FEATURE_INCOMPAT_CSUM_V2 = false;
    bool JBD2_FEATURE_INCOMPAT_CSUM_V3 = false;
};

// What the last analysis found damaged.
struct TExtXDamage {
    int64_t BadGroupDescriptors = 0;
    int64_t DescriptorBlocksFromCopies = 0;  // descriptor blocks read from a backup copy
    int64_t DescriptorsFromCopy = 0;  // descriptors whose places contradicted their copy's, the copy's taken
    bool CutShort = false;  // the volume reaches past the end of its source
    bool RootNotDirectory = false;  // the root inode is damaged; its folder was found another way
    bool RootFoundByScan = false;   // the root's blocks were found by searching, not through its inode
    int64_t DamagedInodes = 0;
    int64_t NamesWithoutInode = 0;    // live names whose inode is not in use
    int64_t SizesCut = 0;             // live files whose 64-bit size lay past any volume: its low half taken
    int64_t KindsDamaged = 0;         // live inodes whose mode names no kind or another, read as their name's kind
    int64_t KindsContradicted = 0;    // live names whose type their inode's mode contradicts, not read as the name's
    int64_t ChecksumsFailed = 0;      // live inodes whose metadata_csum checksum does not fit
    int64_t BlocksFreeInBitmap = 0;   // live files and folders holding blocks their group's bitmap calls free
    int64_t OddNames = 0;             // live names of control characters only, or holding a NUL or '/'
    int64_t LiveDirectoryBlocks = 0;  // blocks of live folders that fail their checks
    int64_t DamagedDirectoryBlocks = 0;
    int64_t UnreadableBytes = 0;
    bool DirectoryLoop = false;
    int64_t UnreachedFolders = 0;  // folders in use that no walked folder names, listed in the lost and found
    std::string Journal;  // why the journal pass did not run, or where its journal was found; empty when it ran or had none
    bool JournalFromReservedInode = false;  // the superblock named no journal or a wrong inode; inode 8's was read
    // The damaged inodes and directory blocks by what broke.
    TDamageFaults InodeFaults = {};
    TDamageFaults DirectoryBlockFaults = {};

    void CountInode(TExtStatus why)
    {
        ++DamagedInodes;
        ++InodeFaults[int(why)];
    }
    void CountDirectoryBlock(TExtStatus why)
    {
        ++DamagedDirectoryBlocks;
        ++DirectoryBlockFaults[int(why)];
    }
    // What inode reads made elsewhere (a worker's) counted.
    void AddInodeReads(const TExtXDamage& reads)
    {
        UnreadableBytes += reads.UnreadableBytes;
        DamagedInodes += reads.DamagedInodes;
        for (size_t k = 0; k < std::size(InodeFaults); ++k) InodeFaults[k] += reads.InodeFaults[k];
    }
};

struct TExtXInfo {
    int64_t SuperBlockSector = 0;  // 512-byte units from the drive's start to the superblock in use; 0 = the primary
    TExtStatus PrimarySuperblock = TExtStatus::Ok;  // what broke the primary when a copy is in use
    uint32_t TotalInodeCount = 0;
    int64_t TotalBlockCount = 0;
    int64_t FreeBlockCount = 0;
    uint32_t FirstDataBlock = 0;
    int64_t BlockSize = 0;
    int64_t SectorsPerBlock = 0;  // for the reader table; blocks may be smaller than sectors (then 0)
    uint32_t BlocksPerGroup = 0;
    uint32_t InodesPerGroup = 0;
    uint16_t InodeSize = 0;
    uint32_t FlexibleBlockGroupsSize = 1;
    uint16_t GroupDescriptorsRecordSize = 32;
    uint32_t ReservedGdtBlocks = 0;
    bool MetaBg = false;
    uint32_t FirstMetaBg = 0;
    bool SparseSuper = false;
    bool SparseSuper2 = false;
    // uninit_bg or metadata_csum: a group flagged BLOCK_UNINIT has never had a block allocated.
    bool UninitGroups = false;
    bool MetadataCsum = false;
    uint32_t ChecksumSeed = 0;
    bool Bigalloc = false;  // the bitmaps count clusters
    uint32_t BackupGroups[2] = {0, 0};
    uint32_t IncompatFeatures = 0;
    TDateTime LastMountTime = 0;
    std::string LastMountPath;
    TExtXJournal Journal;
    TExtXGroups Groups;
    int64_t GroupCount = 0;
    TExtXDamage Damage;
};
