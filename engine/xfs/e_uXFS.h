// XFS reader: the superblock and geometry, inodes with extent lists or
// B+tree data forks, short-form and block/leaf/node directories with the
// deleted entries left in their free regions, the tree walk and file data.
//
// All on-disk values are big-endian and bounded before use: block, sector,
// inode and directory-block sizes, extent counts, tree depths and offsets.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <span>
#include <set>
#include <string>
#include <tuple>
#include <unordered_set>
#include <vector>

#include "engine/base/e_uDriveInfo.h"
#include "engine/base/e_uFileInfo.h"
#include "engine/base/e_uReaderState.h"
#include "engine/base/e_uReaderTable.h"
#include "engine/e_uTypes.h"
#include "engine/unixfs/e_uUnixReader.h"
#include "engine/xfs/XFSInfo.h"
#include "engine/xfs/layout.h"

inline constexpr TFileSystem fsXFS = TFileSystem(12);

// Decodes and checks the superblock at byte `at` of buf into info; False
// when it is none or a geometry value is out of range.
bool DecodeXFSSuperblock(std::span<const uint8_t> buf, int64_t at, TXFSInfo& info, std::string* volumeName = nullptr);
// The same, saying what broke: OutOfRange when it does not fit, BadMagic,
// BadValue when a geometry value is out of range.
TXFSStatus CheckXFSSuperblock(std::span<const uint8_t> buf, int64_t at, TXFSInfo& info,
                              std::string* volumeName = nullptr);

enum TXFSFileType : uint8_t { xftUnknown, xftRegularFile, xftDirectory, xftOther };

struct TXFSInode {
    TXFSFileType FileType = xftUnknown;
    uint8_t Version = 0;
    uint16_t Mode = 0;
    uint32_t Links = 0;
    uint32_t Generation = 0;
    int64_t Size = 0;
    int Format = 0;
    TDateTime dtAccessed = 0, dtModified = 0, dtChanged = 0, dtCreated = 0;
    std::vector<TXFSExtent> Extents;  // in file order
    std::vector<uint8_t> Local;       // a local fork (short-form directory, small symlink)
    // The attribute fork's offset cut the data fork short of what it holds:
    // the data fork was read up to the inode's end (a B+tree root: at the
    // size from which its pointers lead to its tree).
    bool ForkOffsetWrong = false;
    // Why the fork could not be read whole; Ok when it could.
    TXFSStatus ForkStatus = TXFSStatus::Ok;
    bool Damaged() const { return ForkStatus != TXFSStatus::Ok; }
    // Records the first fault met.
    void Fault(TXFSStatus why)
    {
        if (ForkStatus == TXFSStatus::Ok) ForkStatus = why;
    }
    // In a chunk its group's inode tree no longer holds: free, whatever its core says.
    bool ChunkDropped = false;
    // Linked and with a kind: the inode belongs to a live object (a freed one has mode 0).
    bool InUse() const { return Mode != 0 && Links > 0 && !ChunkDropped; }
};

// Volume facts the inode decoder needs.
struct TXFSContext {
    const TXFSInfo* Info = nullptr;
    // Reads block b (linear) whole into out; False when it could not.
    std::function<bool(int64_t block, std::vector<uint8_t>& out)> ReadBlock;
};

// A volume block number (group in the high bits) as a linear block; -1 when outside the volume.
int64_t XFSLinearBlock(const TXFSInfo& info, int64_t block);
// Byte position of an inode in the volume; -1 when outside it.
int64_t XFSInodePosition(const TXFSInfo& info, int64_t inode);

// Decodes the inode of info.InodeSize bytes at `at`: kind, size, times and,
// for files and folders, the extents of the data fork. False when there is
// no inode core.
bool DecodeXFSInode(std::span<const uint8_t> buf, int64_t at, const TXFSContext& context, TXFSInode& result);

// The extents as runs of blocks at their file offsets, cut at blocks:
// holes and unwritten extents read as zeros.
TBlockRuns XFSExtentsToRuns(const std::vector<TXFSExtent>& extents, int64_t blocks);

struct TXFSDirectoryEntry {
    int64_t Inode = 0;
    bool Deleted = false;
    TXFSFileType FileType = xftUnknown;  // from the entry's type byte; unknown without one
    std::string FileName;
};

// The copies one log pass read, sorted and folded into runs (TXFSLoggedRun).
std::vector<TXFSLoggedRun> XFSLoggedRuns(std::vector<TXFSLoggedCopy> copies);

// Entries of a short-form directory held in the inode.
bool ParseXFSShortForm(std::span<const uint8_t> fork, bool fileType, std::vector<TXFSDirectoryEntry>& entries);
// Entries of one directory block (block or data form, v4 or v5), with the
// deleted entries still readable in its free regions. False when the block
// is no directory data block. dotInode receives the "." entry's inode.
bool ParseXFSDirectoryBlock(std::span<const uint8_t> block, bool fileType, std::vector<TXFSDirectoryEntry>& entries,
                            int64_t* dotInode = nullptr, int64_t* dotDotInode = nullptr);
// The same, saying what broke: BadMagic (no directory data block),
// OutOfRange (an entry or region past the block's end), BadValue (a length).
TXFSStatus CheckXFSDirectoryBlock(std::span<const uint8_t> block, bool fileType,
                                  std::vector<TXFSDirectoryEntry>& entries, int64_t* dotInode = nullptr,
                                  int64_t* dotDotInode = nullptr);

// A directory's entries as the log held them: Count entries of the log's
// list from First.
struct TXFSLogDirectory {
    int64_t Inode = 0;
    int64_t Generation = -1;  // of the logged inode that held the entries; -1 when unknown
    size_t First = 0, Count = 0;
    // The inode lives another life now: the entries go under the key of the deleted folder that had it.
    bool Stale = false;
};

// What the first log pass leaves for the passes after the tree walk, which
// read the same records again and keep only what the walk did not list.
struct TXFSLogPlan {
    // Records to read: all the first pass read, then as many as the entries'
    // pass read before it stopped at its limit of directories.
    size_t Records = 0;
    // Four bits per inode item in log order (TXFSLogItem): what the first pass found it to be.
    std::vector<uint8_t> InodeItems;
    // The record (of those read) after which each logged directory buffer is
    // not logged again, by record: its image can go then.
    std::vector<std::pair<uint32_t, int64_t>> LastUse;
    uint8_t Item(size_t i) const { return i / 2 < InodeItems.size() ? (InodeItems[i / 2] >> (i % 2 * 4)) & 15 : 0; }
    void SetItem(size_t i, uint8_t bits)
    {
        if (i / 2 >= InodeItems.size()) InodeItems.resize(i / 2 + 1, 0);
        InodeItems[i / 2] |= uint8_t(bits << (i % 2 * 4));
    }
};
// What an inode item of the log is to the passes after the first: its copy
// was counted (it took an order), it is a short-form directory, a directory
// whose logged fork maps blocks.
enum TXFSLogItem : uint8_t { xliCounted = 1, xliShortForm = 2, xliFork = 4 };

// Which entries of the logged directories the pass after the walk keeps:
// Directory is called once for each directory the log lists entries of,
// Entry for each of its entries.
struct TXFSLogEntryChoice {
    std::function<void(TXFSLogDirectory&)> Directory;
    std::function<bool(const TXFSLogDirectory&, const TXFSDirectoryEntry&)> Entry;
};

// One entry of a logged directory; its name is Length bytes of the log's names from Name.
struct TXFSLogEntry {
    int64_t Inode = 0;
    uint32_t Name = 0;
    uint16_t Length = 0;
    bool Deleted = false;
    TXFSFileType FileType = xftUnknown;
};

// What the log holds of directories: entries of logged blocks and short-form
// forks, the names their live entries had with the order where a logged
// directory last listed each, and the last logged fork of each directory
// kept in blocks.
struct TXFSLog {
    std::vector<TXFSLogDirectory> Directories;
    std::vector<TXFSLogEntry> Entries;
    std::string Names;  // the entries' names one after another
    // The last logged fork of each directory kept in blocks, by inode: Count
    // extents of ForkExtents from First.
    struct TFork {
        int64_t Inode = 0;
        size_t First = 0, Count = 0;
    };
    std::vector<TFork> Forks;
    std::vector<TXFSExtent> ForkExtents;
    // Fork i as an inode whose directory blocks can be read.
    TXFSInode Fork(size_t i) const;

    // Entry i of the list as a directory entry.
    TXFSDirectoryEntry Entry(size_t i) const;
    // Adds an entry; False when it does not fit (4 GiB of names, 4G entries).
    bool Add(const TXFSDirectoryEntry& e);
    // Notes that entry i was listed live at `order`; up to `most` names (inode, name).
    void Listed(size_t i, int64_t order, size_t most);
    // After the pass: the listed names sorted, each with its latest order.
    void SortListed();
    // The order where the name of the inode (its low 32 bits) was last listed live; -1 when never.
    int64_t ListedAt(int64_t inode, std::string_view name) const;

private:
    // A live entry of the list and the order it was listed at.
    struct TListed {
        int64_t Order = 0;
        uint32_t Entry = 0;
    };
    std::string_view NameAt(uint32_t at, uint16_t length) const { return std::string_view(Names).substr(at, length); }
    uint32_t KeyOf(const TListed& l) const { return uint32_t(Entries[l.Entry].Inode & 0xFFFFFFFF); }
    std::string_view NameOf(const TListed& l) const { return NameAt(Entries[l.Entry].Name, Entries[l.Entry].Length); }
    // Sorts and keeps each name once, with its latest order.
    void Merge();
    std::vector<TListed> listed_;
    bool full_ = false;
};

// Entries listed by one analysis: parent key, name, inode. What reached the
// catalog is looked up there (its own parent index); only the log pass's
// keys and entries the catalog did not take are kept here.
class TXFSReported {
public:
    // firstNumber: the catalog's count when the analysis began.
    TXFSReported(int32_t driveNumber, int64_t firstNumber) : drive_(driveNumber), first_(firstNumber) {}
    // A file given to the catalog, which numbered it `number` (-1 when refused).
    void Listed(const TFile& file, int64_t number);
    // False when the entry was listed before; else it is now.
    bool Insert(int64_t key, const std::string& name, int64_t inode);
    bool Contains(int64_t key, const std::string& name, int64_t inode) const;

private:
    int32_t drive_;
    int64_t first_;
    std::set<std::tuple<int64_t, std::string, int64_t>> kept_;
};

// Where the life in which the log listed a name stands among the lives it
// holds of the name's inode: unknown (no copies, or the name never listed),
// the last one, or an earlier one.
enum class TXFSNamedLife : uint8_t { Unknown, Last, Earlier };

class TXFS : public TRunsFileData<TXFS> {
public:
    // True when buf holds an XFS superblock at byte aStart; no side effect.
    static bool IsPartition(std::span<const uint8_t> buf, int64_t aStart);

    bool GetDriveInfo(PDriveInfo drive);
    bool IsSystemFilled(const TDriveInfo& drive);
    bool ReadInode(PDriveInfo drive, int64_t inode, TXFSInode& result);
    // The chunks each group's inode tree holds, into the drive's layout.
    void LoadInodeChunks(PDriveInfo drive);
    // The parent a folder names (its ".." entry); -1 when it cannot be read.
    int64_t ParentOf(PDriveInfo drive, const TXFSInode& inode);
    // Calls each for every record of every group's inode tree; per group
    // (in order, up to where a stoppable walk was stopped) whether its tree
    // was read whole.
    std::vector<bool> ForEachInodeRecord(PDriveInfo drive, bool stoppable,
                                         const std::function<void(int64_t group, const TXFSInodeRecord& r)>& each);
    // Calls each for every inode the groups' inode trees mark used that holds
    // an inode core, chunk by chunk. False when some tree could not be read
    // whole (the volume counts those groups).
    bool InodesInUse(PDriveInfo drive, const std::function<void(int64_t inode, const TXFSInodeCore& core)>& each);
    // The root folder: the superblock's, when that is a folder that is its
    // own parent, else the one found in the first inode chunks of group 0.
    bool ReadRoot(PDriveInfo drive, TXFSInode& result);
    TXFSContext Context(PDriveInfo drive);
    // The entries of a directory inode (short form or its data blocks).
    void ReadDirectory(PDriveInfo drive, const TXFSInode& inode, std::vector<TXFSDirectoryEntry>& entries);

    void AnalyseSystem(TDriveContext drive);
    // The log, record by record from its first block: the entries of logged
    // directory blocks and directory inodes into found, and the logged
    // copies of every inode, folded into runs, into the drive's layout.
    void ReadLog(PDriveInfo drive, TXFSLog& found);
    // The log's first pass of an analysis: the plan of the passes after the walk.
    void ScanLog(PDriveInfo drive, TXFSLogPlan& plan);
    // The entries of logged directory blocks and short-form directories that `choice` takes, into found.
    // Also the forks of logged directories kept in blocks; the plan's records become those it read.
    void ReadLogEntries(PDriveInfo drive, TXFSLogPlan& plan, const TXFSLogEntryChoice& choice, TXFSLog& found);
    // The logged copies of the inodes (sorted) into the drive's layout, and
    // into found the names the log listed live whose inode has the low 32
    // bits of one of them.
    void ReadLogLives(PDriveInfo drive, const TXFSLogPlan& plan, const std::vector<int64_t>& inodes, TXFSLog& found);
    // Whether the pass after the walk keeps a logged entry of `directory`:
    // one the log may list and that is not in `reported`.
    bool LogEntryWanted(PDriveInfo drive, const TXFSDirectoryEntry& entry, int64_t directory, bool stale,
                        const TXFSReported& reported);
    // The entries found in the log (those ReadLogEntries kept) go to emit as deleted.
    void AnalyseLog(TDriveContext drive, const TXFSLog& found, TXFSReported& reported,
                    const std::function<bool(TFile&)>& emit);
    // stale: the directory's inode has had another life since, so its entries
    // go under the key of the deleted folder that had it.
    bool AnalyseLogEntry(PDriveInfo drive, int32_t driveNumber, const TXFSDirectoryEntry& entry, int64_t directory,
                         TXFSReported& reported, const std::function<bool(TFile&)>& emit, bool stale = false);
    void DoBeforeAnalyse(TDriveContext drive);
    void DoAfterAnalyse(TDriveContext drive);
    void GetFiles(PDriveInfo drive, TFileArray& result, bool rootDirOnly, const TOnFilesGotten& onFilesGotten);

    bool LoadFileExtents(PDriveInfo drive, const TFile& file);
    // The source of a file's data, its runs resolved into the cache.
    TFileRunsSource FileRuns(PDriveInfo drive, const TFile& file);
    void ClearMemory();
    // The logged copy with data of the life a deleted name had: nullptr when
    // none; `order` picks the copy a catalog entry was given (its JournalPosition).
    // The copy is decoded from the log again; the pointer holds until the next call.
    // The names the log listed live are those of the log set by the analysis.
    const TXFSLoggedFile* LoggedCopyOf(PDriveInfo drive, int64_t inode, const std::string& name,
                                       const TXFSInode* now, int64_t order = 0);
    // The copy with data of the drive's logged run `index` (of its LoggedRuns)
    // decoded whole from its log record; nullptr when it cannot be read again.
    const TXFSLoggedFile* DecodeLoggedCopy(PDriveInfo drive, size_t index);
    // A deleted file listed from its logged copy: its size, times and place in the log.
    static void TakeLoggedCopy(TFileInfo& f, const TXFSLoggedFile& copy);
    // Whether the life of the inode in which the log listed `name` live is
    // the last life the log holds of it (of its runs: namedRun, a run of the
    // name's life; lastRun, the inode's last). Needs the names of the log set
    // by the analysis (FLog).
    TXFSNamedLife NamedLife(PDriveInfo drive, int64_t inode, const std::string& name, size_t& namedRun,
                            size_t& lastRun) const;
    // A live name whose inode cannot be read (its chunk lost) is not a freed
    // one: when the log's last copies of the inode are of a life in use in
    // which the log listed the name, f becomes that object, live (a file with
    // the size, times and data of that life's last copy). False when the log
    // does not tell it so: nothing of f is changed then.
    bool TakeLoggedLife(PDriveInfo drive, int64_t inode, const std::string& name, TFileInfo& f);
    // Blocks in use: the free-space trees of every group read once (every
    // block not free is used), and the live files' runs.
    void LoadBlockUse(PDriveInfo drive);
    // Whether a run of a deleted file starts with a block of zeros (or one
    // that cannot be read) in a group whose free space could not be read:
    // nothing says the block is free, and what it held is gone.
    bool ZerosWhereUseIsUnknown(PDriveInfo drive, const TBlockRuns& runs);

    TBlockUseMap BlockUse;
    // Blocks [first, end) of the groups whose free-space tree could not be read.
    std::vector<std::pair<int64_t, int64_t>> UnknownUse;
    TDeletedRunsCheck DeletedRuns;

    TPerDriveState<TXFSInfo> Volumes;
    TOneFileCache FLastDataExtents;
    // The last log record read again for a logged copy, and the copy decoded from it.
    struct TLoggedCopyCache {
        const TXFSInfo* Info = nullptr;
        int64_t Record = -1;  // byte in the log
        bool LittleEndian = false;
        std::vector<uint8_t> Data;
        size_t Copy = SIZE_MAX;  // index in the drive's LoggedRuns
        TXFSLoggedFile File;
    };
    TLoggedCopyCache FLoggedCopy;
    // The log of the analysis under way; nullptr outside it.
    const TXFSLog* FLog = nullptr;
};

extern TXFS XFS;

TXFSInfo& XFSInfoOf(const TDriveInfo& drive);

// Whether the superblock in the scanned sector at buf[offset] names a volume
// whose root reads from where its group header puts the start; for
// TFileSystemReader::PartRecProbe.
bool XFSPartRecProbe(const TByteDynArray& buf, int64_t offset, TDriveContext scanned, int64_t sector,
                     TDriveInfo& candidate);
// Sectors from the drive's start to the superblock copy through which the
// partition search found the volume the drive covers; 0 when none.
int64_t XFSFoundSuperblockSector(const TDriveInfo& drive);

// What a full scan found of XFS outside every volume, with the numbers each
// piece carries about its own place (device bytes).
struct TXFSLooseFacts {
    struct Core {
        int64_t DeviceByte = 0;
        int64_t Inode = 0;      // its own number
        int64_t InodeSize = 0;  // what its checksum covers
    };
    struct DirBlock {
        int64_t DeviceByte = 0;
        int64_t BlockNumber = 0;  // its own address in 512-byte units; 0 on version 4
        int64_t Owner = 0;        // its folder's inode; 0 on version 4
        uint32_t Magic = 0;
    };
    struct GroupHeader {
        int64_t DeviceByte = 0;
        int64_t Group = 0;
        int64_t Length = 0;  // blocks
    };
    // A folder's first data block, as a volume block number of its fork.
    struct DirExtent {
        int64_t Owner = 0;
        int64_t Block = 0;
    };
    std::vector<Core> Cores;
    std::vector<DirBlock> DirBlocks;
    std::vector<GroupHeader> GroupHeaders;
    std::vector<DirExtent> DirExtents;
};
struct TXFSLooseGeometry {
    int64_t VolumeByte = 0;  // on the device
    int64_t BlockSize = 0;
    int64_t InodeSize = 0;
    int64_t AGBlocks = 0;
    int64_t AGBlockLog = 0;  // bits of a block number inside its group
    int64_t InodeLog = 0;    // bits of an inode number inside its block
    bool GroupsKnown = false;  // else the volume is taken as one group
};
// The volume's start and geometry from the facts, the start between
// firstByte and endByte on a sector boundary; False when they do not tell it.
bool InferXFSLooseGeometry(const TXFSLooseFacts& facts, int64_t sectorBytes, int64_t firstByte, int64_t endByte,
                           TXFSLooseGeometry& out);
// A loose entry without a type byte or inode: a folder unless its name has
// an extension of 1 to 4 characters counted with the dot.
bool XFSLooseEntryIsFolder(const std::string& name);
// The full scan's loose-metadata pass: TFileSystemReader::PartRecDoBeforeAnalyse,
// PartRecAnalyseSector and PartRecDoAfterAnalyse.
void XFSLooseBegin();
void XFSPartRecAnalyseSector(const TByteDynArray& buf, int64_t offset, TDriveContext sub, int64_t sector,
                             bool canCheckNewDrive);
void XFSLooseEnd(TDriveContext main);

// Joins the XFS reader to the reader table.
void RegisterXFSReader();
// Joins the reader's block of saved analyses to its row (saved.cpp).
void UseSavedXFSBlock(TFileSystemReader& reader);

// The volume's area map (the row's GetAreas).
bool XFSAreas(TDriveContext drive, TVolumeAreas& result);
