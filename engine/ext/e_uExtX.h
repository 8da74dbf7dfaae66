// Ext2/3/4 reader: the superblock, block groups, inodes with block maps or
// extent trees, the directory walk with deleted entries from record slack and
// from free blocks, the journal pass that finds older copies of the inodes of
// deleted files, and file data with holes.
//
// The layout of a volume lives in the reader's state for the drive
// (ExtXInfoOf), keyed by the drive's identity. Every on-disk value is bounded
// before it is used as a size, a shift, a count or a position.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <unordered_set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/base/e_uDriveInfo.h"
#include "engine/base/e_uFileInfo.h"
#include "engine/base/e_uReaderState.h"
#include "engine/base/e_uReaderTable.h"
#include "engine/e_uTypes.h"
#include "engine/ext/ExtXInfo.h"
#include "engine/ext/journallog.h"
#include "engine/ext/layout.h"
#include "engine/unixfs/e_uUnixReader.h"

class TExtJournalScanAhead;
class TExtFreeScansAhead;

inline constexpr TFileSystem fsExt2 = TFileSystem(9);
inline constexpr TFileSystem fsExt3 = TFileSystem(10);
inline constexpr TFileSystem fsExt4 = TFileSystem(11);

// The root directory's inode and the journal's usual one.
constexpr uint32_t EXT_ROOT_INODE = 2;
constexpr uint32_t EXT_JOURNAL_INODE = 8;  // the inode mkfs reserves for the journal

// Not this file system (false) or a superblock whose fields hold together.
// strict adds the magic, the inode size and the inode count per group.
bool DecodeExtSuperblock(std::span<const uint8_t> buf, int64_t at, bool strict, TExtSuperblock& result);
// The same, saying what broke: OutOfRange when it does not fit, BadMagic
// (strict only), BadValue when its fields do not hold together.
TExtStatus CheckExtSuperblock(std::span<const uint8_t> buf, int64_t at, bool strict, TExtSuperblock& result);

enum TExtFileType : uint8_t {
    ftUnknown, ftFIFO, ftCharacterDevice, ftDirectory, ftBlockDevice, ftRegularFile, ftSymbolicLink, ftSocket
};
TExtFileType ExtFileTypeOfMode(uint16_t mode);
TExtFileType ExtFileTypeOfEntry(uint8_t type);

// An inode as the reader uses it.
struct TExtInode {
    TExtFileType FileType = ftUnknown;
    int64_t Size = 0;
    // The 64-bit size lay past any volume (its high half damaged): Size is its low half.
    bool SizeCut = false;
    uint16_t Links = 0;
    uint32_t Flags = 0;
    uint32_t DeletionTime = 0;
    uint32_t Generation = 0;
    uint16_t Mode = 0;
    // Linked and not freed: the inode belongs to a live object.
    bool InUse() const { return Links > 0 && DeletionTime == 0 && (Mode & 0xF000) != 0; }
    TDateTime dtAccessed = 0, dtInodeChanged = 0, dtModified = 0, dtCreated = 0;
    TBlockRuns DataBlocks;
    TBlockRuns MapBlocks;        // the indirect blocks or tree nodes the runs were read from
    // Why the map or tree broke before the file's end; Ok when it did not.
    TExtStatus BlocksStatus = TExtStatus::Ok;
    bool BlocksDamaged() const { return BlocksStatus != TExtStatus::Ok; }
    // metadata_csum: the inode's checksum does not fit it (its unwritten
    // extents are then read as written: the flag may be the damage).
    bool ChecksumFailed = false;
    // Its mode names no kind; read as the kind its name's record gives.
    bool KindDamaged = false;
    std::vector<uint8_t> InlineData;  // data kept in the inode itself
};

// Volume facts the inode decoder needs.
struct TExtInodeContext {
    int64_t BlockSize = 0;
    int64_t TotalBlockCount = 0;
    uint16_t InodeSize = 128;
    // metadata_csum: inodes are checked against their checksum with this seed.
    bool Checksums = false;
    uint32_t ChecksumSeed = 0;
    // Reads block b whole into out (BlockSize bytes); False when it could not.
    std::function<bool(int64_t block, std::vector<uint8_t>& out)> ReadBlock;
};

// Decodes the inode at byte `at` of buf: kind, size, times and, for files
// and folders, the runs of its blocks (holes included) from the block map or
// the extent tree. False for other kinds and for an inode that is not there
// (the mode, links, deletion time and generation are filled for any kind).
// `number`, when given, checks the inode against its checksum.
bool DecodeExtInode(std::span<const uint8_t> buf, int64_t at, const TExtInodeContext& context, TExtInode& result,
                    uint32_t number = 0);
// Empties an inode but keeps the room of its lists for the next one.
void ResetExtInode(TExtInode& inode);

// Inode-table blocks read a batch at a time, as inodes are mostly read in
// order; one per thread that reads inodes.
class TExtInodeTableCache {
public:
    // The on-disk bytes of inode n (valid until the next call); False when
    // its number or its table is out of the volume or its block cannot be
    // read. Bytes that could not be read are added to `unreadable`. `upTo`,
    // when past n, is the last inode read next in order: a read that misses
    // takes the table's blocks up to it, and no further.
    bool Bytes(PDriveInfo drive, const TExtXInfo& info, int64_t n, std::span<const uint8_t>& result,
               int64_t& unreadable, int64_t upTo = 0);
    void Clear();

private:
    // The blocks read last: the first and how many.
    uint64_t drive_ = 0;
    int64_t block_ = -1;
    int64_t count_ = 0;
    // Inodes served from those blocks: one alone says the walk jumps about
    // (a large hashed folder), and the next read takes a single block.
    int64_t uses_ = 0;
    std::vector<uint8_t> bytes_;
};

// One entry of a directory block.
struct TExtDirectoryEntry {
    uint32_t Inode = 0;
    bool Deleted = false;  // found in the slack of a live record or in a freed block
    // A live record's name of control characters only, or holding a NUL or
    // '/' (which no ext name holds): kept, a NUL as U+FFFD.
    bool OddName = false;
    TExtFileType FileType = ftUnknown;
    std::string FileName;
};
// Appends the entries of one directory block: live records along their
// lengths and, in the slack after each, the deleted records that still fit.
// requireHeader: the block must start with "." and "..". False when the block
// is not a directory block (entries found before the break are kept).
bool ParseExtDirectoryBlock(std::span<const uint8_t> block, uint32_t inodesCount, bool requireHeader,
                            std::vector<TExtDirectoryEntry>& entries);
// The same, saying what broke: OutOfRange (a record past the block's end),
// BadMagic (no "." and ".." where required), BadValue (a record's length).
TExtStatus CheckExtDirectoryBlock(std::span<const uint8_t> block, uint32_t inodesCount, bool requireHeader,
                                  std::vector<TExtDirectoryEntry>& entries);
// The same entries handed to `entry` one at a time, in the same order; the
// name lives until the call returns. `odd`: see TExtDirectoryEntry::OddName.
using TExtEntryVisitor =
    std::function<void(uint32_t inode, bool deleted, TExtFileType type, std::string_view name, bool odd)>;
TExtStatus VisitExtDirectoryBlock(std::span<const uint8_t> block, uint32_t inodesCount, bool requireHeader,
                                  const TExtEntryVisitor& entry);

// One tag of a journal descriptor block.
struct TExtJournalTag {
    int64_t Block = 0;
    uint32_t Flags = 0;
};
// The tags of a descriptor block with the journal's features; False when
// the block is no descriptor.
bool ParseExtJournalDescriptor(std::span<const uint8_t> block, const TExtXJournal& journal,
                               std::vector<TExtJournalTag>& tags);

class TExtX : public TRunsFileData<TExtX> {
public:
    // True when buf holds an ext superblock at byte aStart; no side effect.
    static bool IsPartition(std::span<const uint8_t> buf, int64_t aStart);
    // Ext2, Ext3 or Ext4 for the superblock at aStart; fsUnknown when it does not parse.
    static TFileSystem GetFileSystem(std::span<const uint8_t> buf, int64_t aStart);

    // Reads and checks the superblock; fillTable also reads the groups.
    bool GetDriveInfo(PDriveInfo drive, bool fillTable);
    bool ParseSuperblock(PDriveInfo drive, std::span<const uint8_t> buf, int64_t at);
    bool IsSystemFilled(const TDriveInfo& drive);
    // The groups from their descriptors; dataBitmaps prepares the maps of
    // the free-block scan.
    bool FillGroups(PDriveInfo drive, bool dataBitmaps);
    // Block of the descriptor table block `index`.
    int64_t DescriptorBlock(const TExtXInfo& info, int64_t index) const;
    bool GroupHasSuperBlock(const TExtXInfo& info, int64_t group) const;
    // The blocks that hold copies of descriptor table block `index`, primary first.
    std::vector<int64_t> DescriptorCopies(const TExtXInfo& info, int64_t index) const;

    bool ReadInode(PDriveInfo drive, int64_t inode, TExtInode& result);
    // The same; an inode in use whose mode names no kind is read as
    // ReadInodeAs reads it.
    bool ReadInodeNamed(PDriveInfo drive, int64_t inode, TExtFileType named, TExtInode& result);
    // An inode in use whose mode says another kind than `named` (its
    // record's), read as that kind: a file, or a folder whose first block
    // names it "."; only when its blocks then read whole (KindDamaged says so).
    bool ReadInodeAs(PDriveInfo drive, int64_t inode, TExtFileType named, TExtInode& result);
    // Whether the first block of a folder's inode n names it ".".
    bool NamesItself(PDriveInfo drive, int64_t n, const TExtInode& folder);
    // Whether inode n belongs to a live object now (of any kind).
    bool InodeInUse(PDriveInfo drive, int64_t n);
    // The kind, mode, links, flags, deletion time and generation of inode n
    // alone; True when ReadInode would read it.
    bool PeekInode(PDriveInfo drive, int64_t n, TExtInode& result);
    // The root folder's inode; one whose kind is damaged is taken when its
    // first block is the root's own directory block.
    bool ReadRootDirectory(PDriveInfo drive, TExtInode& result);
    // The on-disk bytes of an inode (valid until the next inode is read).
    bool InodeBytes(PDriveInfo drive, int64_t inode, std::span<const uint8_t>& result);
    bool ParseInode(PDriveInfo drive, std::span<const uint8_t> buf, int64_t at, TExtInode& result,
                    uint32_t number = 0);
    TExtInodeContext InodeContext(PDriveInfo drive);

    void AnalyseSystem(TDriveContext drive);
    void DoBeforeAnalyse(TDriveContext drive);
    void DoAfterAnalyse(TDriveContext drive);
    void GetFiles(PDriveInfo drive, TFileArray& result, bool rootDirOnly, const TOnFilesGotten& onFilesGotten);

    // Reads the journal superblock; False (with the reason kept) when the
    // volume has no usable journal.
    bool ReadJournalSuperblock(PDriveInfo drive);
    // Groups whose descriptor places their tables elsewhere than the first
    // copy does take the copy's places when its inode table fits its bitmap better.
    void CheckDescriptorsByCopy(PDriveInfo drive, int64_t groups, int64_t tableBlocks);
    // The journal's superblock in inode `number`; `why` says what failed.
    bool ReadJournalAt(PDriveInfo drive, uint32_t number, std::string& why);
    // Gives deleted files whose inode was emptied the newest older copy of
    // their inode that the journal holds.
    void JournalPass(TDriveContext drive, bool progress);
    // Inodes of a copy logged at transaction `order`: their indirect blocks
    // and tree nodes as the journal held them then, else from the volume
    // (those are added to fromVolume when given).
    TExtInodeContext JournalCopyContext(PDriveInfo drive, int32_t order, TBlockRuns* fromVolume);
    // Block `block` as the journal's last copy of it at or before `order` holds it.
    bool ReadLoggedBlock(PDriveInfo drive, int64_t block, int32_t order, std::vector<uint8_t>& out);
    // What the drive's journal logged, read again when the pass did not
    // leave it (a saved analysis loaded); False without a journal.
    bool LoadJournalLog(PDriveInfo drive);
    // The journal's blocks read and sorted on a thread of their own, for
    // the drive's next JournalPass, after the free-block scan's groups are
    // scanned ahead there; End drops what was begun.
    void BeginJournalScan(TDriveContext drive);
    void EndJournalScan();
    // The free-block scan's groups scanned ahead for the drive; null when none.
    std::shared_ptr<TExtFreeScansAhead> FreeScansAhead(PDriveInfo drive) const;
    // Records a deleted file whose inode says size 0.
    void AddZeroedFile(int32_t driveNumber, int64_t inode, int64_t fileNumber);
    // Records blocks of a walked directory whose children have parent key `key`.
    void AddDirectoryRun(int32_t driveNumber, int64_t start, int64_t count, int64_t key);
    // Blocks in use on the volume: the allocation bitmaps read once, metadata,
    // and the runs of the live files the walk meets.
    void LoadBlockUse(PDriveInfo drive);
    // Marks the deleted files whose data now lies in used blocks, and those
    // left without data of their own, in the catalog.
    void FinishDeletedFiles(TDriveContext drive);
    // Whether a live inode holds blocks (data or map) that its group's block
    // bitmap, where it was read, calls free and that nothing walked before claims.
    bool HoldsFreeBlocks(const TExtInode& inode) const;

    TBlockUseMap BlockUse;
    TDeletedRunsCheck DeletedRuns;
    // Live folders the walk read: a directory block of a deleted folder that
    // names one of them as "." is of an earlier life of that inode.
    std::unordered_set<int64_t> LiveFolders;
    // The room of the free-block scan's reads, then of the journal pass's:
    // the second reuses the pages the first touched.
    TByteDynArray ScanBuffer;

    // The runs of a file (its inode, or its inode copy in the journal) into the cache.
    bool LoadFileBlocks(PDriveInfo drive, const TFile& file);
    // The source of a file's data, its runs resolved into the cache.
    TFileRunsSource FileRuns(PDriveInfo drive, const TFile& file);
    void ClearMemory();

    TPerDriveState<TExtXInfo> Volumes;
    TOneFileCache FLastDataBlocks;

private:
    // Deleted files waiting for the journal pass: drive number, then inode to file numbers.
    std::map<int32_t, std::map<int64_t, std::vector<int64_t>>> zeroedFiles_;
    // Blocks of the walked directories, per drive number: first block to (count, key).
    std::map<int32_t, std::map<int64_t, std::pair<int64_t, int64_t>>> directoryRuns_;
    TExtInodeTableCache inodeTable_;
    // Per group: its block bitmap was read into BlockUse (none when the
    // bitmaps count clusters); the groups' length and first block.
    std::vector<uint8_t> bitmapRead_;
    int64_t bitmapGroupBlocks_ = 0, bitmapFirstBlock_ = 0;
    std::shared_ptr<TExtJournalScanAhead> journalAhead_;
    // The blocks the last journal pass (or a file's data) found logged, kept for file data.
    TExtJournalLog journalLog_;
    std::shared_ptr<TExtFreeScansAhead> freeAhead_;
};

extern TExtX ExtX;

// Lists entries of a folder block found apart from the tree walk (a journal
// copy, a block the scan met) under folder key `key`: names already listed are
// skipped, and a deleted name whose inode lives another life takes nothing of
// it. The file numbers added.
std::vector<int64_t> ExtAddFoundEntries(TExtX& reader, TDriveContext context,
                                        const std::vector<TExtDirectoryEntry>& entries, int64_t key,
                                        bool deletedFolder = true);

// The scan map of the groups (one bit per block): marks a block (true when it
// was marked), marks a range, tells whether a block is marked.
bool ExtMarkBlock(TExtXInfo& info, int64_t block);
void ExtMarkRange(TExtXInfo& info, int64_t first, int64_t count);
bool ExtIsBlockMarked(const TExtXInfo& info, int64_t block);

TExtXInfo& ExtXInfoOf(const TDriveInfo& drive);

// Whether the superblock in the scanned sector at buf[offset] names a volume
// that reads from where the superblock's group puts its start; for
// TFileSystemReader::PartRecProbe.
bool ExtPartRecProbe(const TByteDynArray& buf, int64_t offset, TDriveContext scanned, int64_t sector,
                     TDriveInfo& candidate);

// The directory blocks of a full scan: emptied, kept and attached per scan
// window, and the leftovers attached at the end.
void ExtPartRecDoBeforeAnalyse();
void ExtPartRecAnalyseSectors(const TByteDynArray& buf, TDriveContext scanned, int64_t firstSector,
                              const uint8_t* marks = nullptr);
// The sectors the look above takes anything from: a directory block's "." and "..".
std::vector<TProbeSignature> ExtPartRecWindowSignatures(int64_t bytesPerSector);
void ExtPartRecDoAfterAnalyse(TDriveContext scanned);

// 512-byte units from the drive's start to the superblock copy through which
// the partition search found the volume the drive covers; 0 when none.
int64_t ExtFoundSuperblockSector(const TDriveInfo& drive);
// Where group 1's superblock copy may lie, in bytes from the volume's start, for
// every block size and group length.
std::vector<int64_t> ExtFirstCopyPlaces();

// Joins the ext reader to the reader table.
void RegisterExtXReader();
// Joins the reader's block of saved analyses to its row (saved.cpp).
void UseSavedExtBlock(TFileSystemReader& reader);

// The volume's area map (the row's GetAreas).
bool ExtAreas(TDriveContext drive, TVolumeAreas& result);
// Descriptors, inode tables and the root folder across the volume, checked (structures.cpp).
TStructureTally ExtCheckStructures(TDriveContext drive);
