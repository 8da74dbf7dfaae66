// XFS layout record of a drive; the reader fills it from the superblock.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/e_uTypes.h"
#include "engine/xfs/layout.h"

// One extent of a data fork: file block, linear volume block, count.
struct TXFSExtent {
    int64_t Offset = 0;
    int64_t Block = 0;
    int64_t Count = 0;
    bool Unwritten = false;
};

// One logged copy of an inode as the log pass reads it: its place in the
// log's time, its life (generation, in use) and where its item lies in the log.
struct TXFSLoggedCopy {
    int64_t Inode = 0;
    int64_t Order = 0;        // from the record's log sequence number; later copies are higher
    uint32_t Generation = 0;
    uint32_t RecordBlock = 0;  // the record's first basic block in the log
    uint32_t Item = 0;         // the inode item's format region, a byte of the record's data
    bool InUse = false;
    bool HasData = false;
    bool Directory = false;
    int64_t Size = 0;
    // A file whose fork is a tree: its extents as the tree's blocks stood
    // when the copy was logged (an index of the pass's lists); -1 none.
    int64_t Tree = -1;
};

// Logged copies of one inode that follow each other in the log's time with
// one generation and state, as the log pass keeps them: a deleted file is
// read through the last copy with data of such a run, whose size, times and
// extents are decoded from the log again when asked for.
struct TXFSLoggedRun {
    int64_t Inode = 0;
    int64_t Order = 0;      // of its first copy
    int64_t DataOrder = 0;  // of its last copy with data
    uint32_t Generation = 0;
    uint32_t RecordBlock = 0;  // where the copy with data lies: its record's first basic block
    uint32_t Item = 0;         // and its item's format region in the record's data
    bool InUse = false;
    bool HasData = false;
    bool Directory = false;
    // The inode's last run, of an inode whose copies past a limit were not
    // kept: later lives may be missing.
    bool LaterCopiesDropped = false;
    // The size of the run's last copy in use when it came after the copy with
    // data (a size logged without the fork, as a file synced as it grew), or
    // when the run has none; -1 none.
    int64_t LaterSize = -1;
    // The copy with data's extents read through the log's images of its
    // tree's blocks (an index of the layout's LoggedTrees); -1: read from
    // the copy itself.
    int64_t Tree = -1;
};

// One logged copy of an inode decoded whole: its place in the log's time, its
// life (generation, in use) and, for a regular file with data, what a deleted
// file whose inode was freed or taken again is read through.
struct TXFSLoggedFile {
    int64_t Order = 0;  // from the record's log sequence number; later copies are higher
    uint32_t Generation = 0;
    bool InUse = false;
    bool HasData = false;
    int64_t Size = 0;
    TDateTime Accessed = 0, Modified = 0, Changed = 0, Created = 0;
    std::vector<TXFSExtent> Extents;  // in file order
};

struct TXFSDamage {
    int64_t DamagedInodes = 0;
    int64_t DamagedDirectoryBlocks = 0;
    int64_t UnreadableBytes = 0;
    bool DirectoryLoop = false;
    bool SectorSizeMismatch = false;  // the superblock's sector size is not the drive's
    bool RootMisplaced = false;       // the superblock's root inode is no root folder
    bool RootMissing = false;         // and none was found in the first inode chunks
    bool AGBlocksLogWrong = false;    // the superblock's agblklog does not fit its AG size
    uint32_t UnknownIncompat = 0;     // incompatible feature bits this reader does not know
    bool FileTypeBitClear = false;    // a version 5 superblock without the file-type bit every such volume has
    bool CutShort = false;            // the volume reaches past the end of its drive
    int64_t LostInodesFromLog = 0;    // live names whose inode cannot be read, listed as the log last holds them
    int64_t UnreachedFolders = 0;     // live folders the inode trees name that no walk reached, each under its own key
    int64_t BrokenInodeTrees = 0;     // groups whose inode tree, read for those, could not be read whole
    // Inodes whose attribute fork offset cuts their data fork (the offset
    // ignored), and version 3 inodes whose checksum fails (read as they
    // stand): each inode once.
    std::set<int64_t> ForkOffsetInodes, ChecksumInodes;
    // The damaged inodes and directory blocks by what broke.
    TDamageFaults InodeFaults = {};
    TDamageFaults DirectoryBlockFaults = {};

    void CountInode(TXFSStatus why)
    {
        ++DamagedInodes;
        ++InodeFaults[int(why)];
    }
    void CountDirectoryBlock(TXFSStatus why)
    {
        ++DamagedDirectoryBlocks;
        ++DirectoryBlockFaults[int(why)];
    }
};

// The inode chunks the groups' inode trees hold. XFS frees a chunk whose
// inodes are all free without writing them: their cores keep the modes and
// links of their last lives, and only the tree tells they are free.
struct TXFSInodeChunks {
    bool Loaded = false;
    std::vector<bool> GroupRead;  // the group's tree was read whole
    std::vector<int64_t> First;   // each chunk's first inode (volume number), sorted
    // True when the group of the inode had its tree read whole and no chunk of it holds the inode.
    bool Dropped(int64_t inode, int32_t inodeRelativePart) const;
};

struct TXFSInfo {
    int64_t BlockSize = 0;
    int64_t SectorsPerBlock = 0;  // for the reader table; 0 when blocks are smaller than sectors
    int64_t SuperBlockSector = 0;
    TXFSStatus PrimarySuperblock = TXFSStatus::Ok;  // what broke the primary when a copy is in use
    int64_t AGSize = 0;
    int64_t AGCount = 0;
    int64_t JournalBlock = 0;
    int64_t JournalSize = 0;
    int64_t TotalBlockCount = 0;
    int64_t FreeBlockCount = 0;
    int64_t RootInode = 0;
    int64_t InodeSize = 0;
    int64_t InodesPerBlock = 0;
    int64_t DirectoryBlockSize = 0;  // bytes
    int32_t Version = 0;
    int32_t BlockRelativePart = 0;  // low bits of a block number: the block inside its group
    int32_t InodeRelativePart = 0;  // low bits of an inode number: the inode inside its group
    int32_t SectorSize = 0;         // as the superblock states it
    bool FileTypeInDirectory = false;
    // The layout was inferred from loose inodes and directory blocks: the
    // files found so are marked deleted though their inodes are live.
    bool LooseLayout = false;
    // Filled by the log pass: the runs of logged copies by inode number,
    // each inode's in log order.
    std::vector<TXFSLoggedRun> LoggedRuns;
    // Extents of the logged copies of files kept in trees, as the log held
    // the trees' blocks (TXFSLoggedRun::Tree).
    std::vector<std::vector<TXFSExtent>> LoggedTrees;
    // Read when an inode is first read (not for layouts inferred from loose metadata).
    TXFSInodeChunks InodeChunks;
    TXFSDamage Damage;
};
