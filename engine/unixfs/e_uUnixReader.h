// What the Unix and Apple file-system readers share: files as runs of blocks
// with holes, the one-file cache of a resolved run list, file data, fragments
// and size on disk served from runs, Unix times, the pause between chunks of
// a long pass, and the folder queue of a directory walk.
//
// Each reader keeps its own class and its own state; these are the pieces
// whose behaviour must not differ between them.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <span>
#include <string>
#include <unordered_set>
#include <vector>

#include "engine/base/e_uDriveInfo.h"
#include "engine/base/e_uFileInfo.h"
#include "engine/base/e_uReaderTable.h"
#include "engine/e_uTypes.h"

struct TReadReport;

// A run of a file's blocks in file order; Start < 0 is a hole (zeros).
struct TBlockRun {
    int64_t Start = 0;
    int64_t Count = 0;
    bool Hole() const { return Start < 0; }
};
using TBlockRuns = std::vector<TBlockRun>;
constexpr int64_t HOLE_RUN = -1;

// Appends count blocks from start (HOLE_RUN for a hole), joining the last run
// when it continues it.
void AppendBlockRun(TBlockRuns& runs, int64_t start, int64_t count);
// Blocks the runs cover, holes included.
int64_t BlockRunsLength(const TBlockRuns& runs);

// Where a volume's blocks are: block b starts at byte b x BlockSize of the
// drive, whose first sector is FirstSector (absolute) and sectors
// BytesPerSector long. Blocks need not be whole sectors.
struct TBlockGeometry {
    int64_t BlockSize = 0;
    int64_t FirstSector = 0;
    int32_t BytesPerSector = 0;
    bool Valid() const { return BlockSize > 0 && BytesPerSector > 0; }
};
TBlockGeometry BlockGeometryOf(const TDriveInfo& drive, int64_t blockSize);

// Reads count bytes at byte offset `at` of the volume (plus incSectors
// sectors) into out, which must hold count bytes. What cannot be read is
// zeros; the result is the number of bytes that could not be read. report,
// when given, says what the read of the sectors spanned zero-filled and why.
int64_t ReadVolumeBytes(PDriveInfo drive, const TBlockGeometry& g, int64_t at, int64_t count, uint8_t* out,
                        int64_t incSectors = 0, TReadReport* report = nullptr);

// At most size bytes of a file of fileSize bytes from byte start, served
// from its runs: holes and unreadable blocks are zeros (counted in report and
// unreadable when given), nothing past the runs' end or the file's size. The
// report also sums the bytes outside the drive and past its source's end.
void ReadRunsData(PDriveInfo drive, const TBlockGeometry& g, const TBlockRuns& runs, int64_t fileSize, int64_t start,
                  int64_t size, int32_t incDataSector, TByteDynArray& result, TReadReport* report = nullptr,
                  int64_t* unreadableBytes = nullptr);
// The file's runs as sectors relative to the drive; a hole has
// FirstSectorInDrive -1. Cut at the file's size.
void RunsToFragments(const TBlockGeometry& g, const TBlockRuns& runs, int64_t fileSize, TFileFragments& result);
// Bytes of the runs that are not holes.
int64_t RunsSizeOnDisk(const TBlockRuns& runs, int64_t blockSize);

// The resolved runs of the last file whose data was asked for, keyed by the
// drive's identity and the file's key in its file system. A request for the
// same file reuses them; any other file replaces them.
struct TOneFileCache {
    uint64_t DriveIdentity = 0;
    int64_t Key = 0;
    int64_t Variant = 0;  // a second part of the key where the reader needs one
    bool Valid = false;
    TBlockRuns Runs;
    TByteDynArray Inline;  // data kept in the file's own record, when it has no runs
    int64_t Loads = 0;  // times the runs were resolved

    bool Holds(const TDriveInfo& drive, int64_t key, int64_t variant = 0) const
    {
        return Valid && DriveIdentity == drive.Identity && Key == key && Variant == variant;
    }
    void Set(const TDriveInfo& drive, int64_t key, int64_t variant, TBlockRuns runs, TByteDynArray inlineData = {})
    {
        Inline = std::move(inlineData);
        DriveIdentity = drive.Identity;
        Key = key;
        Variant = variant;
        Runs = std::move(runs);
        Valid = true;
        ++Loads;
    }
    void Clear() { *this = TOneFileCache(); }
};

// Where a reader's file data comes from once its runs are resolved: the
// cache that holds them, the volume's block size and its count of unreadable
// bytes. Runs null: the file's runs could not be resolved.
struct TFileRunsSource {
    const TOneFileCache* Runs = nullptr;
    int64_t BlockSize = 0;
    int64_t* UnreadableBytes = nullptr;
    // A file without runs keeps its data in its own record (served from the
    // cache's Inline), and takes its size on disk from its size.
    bool InlineWithoutRuns = false;
};
// The file-data trio of the readers whose files resolve to runs of blocks.
// resolve(): the source of the file's data; it is asked only for a drive and
// a file that is no folder (and, for the data, a range inside the file).
void ReadFileRunsData(PDriveInfo drive, const TFile& file, int64_t start, int64_t size, int32_t incDataSector,
                      TByteDynArray& result, TReadReport* report, const std::function<TFileRunsSource()>& resolve);
void FileRunsFragments(PDriveInfo drive, const TFile& file, TFileFragments& result,
                       const std::function<TFileRunsSource()>& resolve);
int64_t FileRunsSizeOnDisk(PDriveInfo drive, const TFile& file, const std::function<TFileRunsSource()>& resolve);

// The trio as a reader's methods, each asking Reader::FileRuns(drive, file)
// for the source. A reader with its own view of a method declares it again.
template <typename Reader>
class TRunsFileData {
public:
    void GetFileData(PDriveInfo drive, TByteDynArray& result, const TFile& file, int64_t start, int64_t size,
                     int32_t incDataSector, TReadReport* report)
    {
        ReadFileRunsData(drive, file, start, size, incDataSector, result, report,
                         [&] { return Self().FileRuns(drive, file); });
    }
    void GetFileFragments(PDriveInfo drive, const TFile& file, TFileFragments& result)
    {
        FileRunsFragments(drive, file, result, [&] { return Self().FileRuns(drive, file); });
    }
    int64_t GetSizeOnDisk(PDriveInfo drive, const TFile& file)
    {
        return FileRunsSizeOnDisk(drive, file, [&] { return Self().FileRuns(drive, file); });
    }

private:
    Reader& Self() { return static_cast<Reader&>(*this); }
};

// Which blocks of a volume are in use (allocation bitmaps, metadata, live
// files' runs): one bit per block, filled once per analysis. A deleted file
// whose runs lie in used blocks has had its data overwritten.
// How many of a volume's first `blocks` blocks lie inside the drive and its
// source: a volume that claims more blocks than its image holds ends where
// the image does. A few one-sector probes; unreadable sectors count as inside.
int64_t BlocksInSource(PDriveInfo drive, const TBlockGeometry& g, int64_t blocks);

// Volumes a full scan found through a copy of their superblock, whose
// primary may be gone: where the copy is (the reader's unit, counted from
// the volume's start), kept per device and first sector.
class TFoundSuperblockCopies {
public:
    // 0 when the volume was not found through a copy.
    int64_t SectorOf(const TDriveInfo& drive) const
    {
        for (const TCopy& c : copies_)
            if (c.FirstSector == drive.FirstSector && c.Device == drive.Drive) return c.SuperBlockSector;
        return 0;
    }
    // The first copy noted for a volume stays.
    void Note(const TDriveInfo& drive, int64_t superBlockSector)
    {
        if (SectorOf(drive) == 0) copies_.push_back({drive.Drive, drive.FirstSector, superBlockSector});
    }

private:
    struct TCopy {
        std::string Device;
        int64_t FirstSector = 0;
        int64_t SuperBlockSector = 0;
    };
    std::vector<TCopy> copies_;
};

// A listed file's size, times and fragmentation taken from its readable inode
// (the file's kind already set: a folder's size stays 0); `pieces` is the
// number of runs or extents its data has.
template <class Inode>
void TakeInodeFacts(TFileInfo& f, const Inode& inode, size_t pieces)
{
    f.aSize = f.blnFolder ? 0 : inode.Size;
    f.DefaultSize = f.aSize;
    f.TimeStamp.dtCreated = inode.dtCreated;
    f.TimeStamp.dtModified = inode.dtModified;
    f.TimeStamp.dtAccessed = inode.dtAccessed;
    f.TimeStamp.dtMetadataModified = inode.dtChanged;
    f.blnFragmented = pieces > 1;
}

class TBlockUseMap {
public:
    // Above this many blocks there is no map (2^31 blocks: a 256 MiB map,
    // 8 TiB of 4 KiB blocks) and nothing is marked overwritten.
    static constexpr int64_t kMaxBlocks = int64_t(1) << 31;

    // A map of `blocks` blocks, all free; False (and no map) past the cap.
    bool Reset(int64_t blocks);
    void Clear();
    bool Known() const { return blocks_ > 0; }
    int64_t Blocks() const { return blocks_; }
    void MarkRange(int64_t first, int64_t count);
    void MarkRuns(const TBlockRuns& runs);
    // An on-disk bitmap: bit i (low bit first in each byte) set means block
    // first + i is in use; `count` bits are taken.
    void MarkBitmap(int64_t first, std::span<const uint8_t> bits, int64_t count);
    bool Used(int64_t block) const;
    int64_t CountUsed(int64_t first, int64_t count) const;
    // owWhole when every block of the runs is in use, owPartly when some
    // are, owNone when none are (or the map is not known); holes count nothing.
    TOverwriteState StateOf(const TBlockRuns& runs) const;

private:
    std::vector<uint64_t> words_;
    int64_t blocks_ = 0;
};

// Deleted files whose data runs are known, waiting until the use map is
// complete (after the live tree is walked) to be marked overwritten.
class TDeletedRunsCheck {
public:
    // through: the blocks the runs were read from (indirect blocks, tree
    // nodes of an old inode copy); when one of them is in use again the runs
    // may be another file's, and the file is at least partly overwritten.
    // incomplete: some of the file's places are not known (read as zeros);
    // the file is at least partly overwritten.
    void Add(int64_t fileNumber, TBlockRuns runs, TBlockRuns through = {}, bool incomplete = false);
    // A deleted file that has no data of its own to give (its size or its
    // places are unknown): marked overwritten whole.
    void AddWithoutData(int64_t fileNumber);
    // Sets every waiting file's state in the catalog, then forgets them.
    void Apply(const TBlockUseMap& map);
    void Clear();
    size_t Waiting() const { return runs_.size() + withoutData_.size(); }

private:
    struct TWaiting {
        int64_t FileNumber;
        TBlockRuns Runs, Through;
        bool Incomplete = false;
    };
    std::vector<TWaiting> runs_;
    std::vector<int64_t> withoutData_;
};

// One copy of an inode kept in a journal or log, in the order written.
struct TInodeCopy {
    int64_t Order = 0;        // later copies have higher orders
    uint32_t Generation = 0;
    bool InUse = false;       // linked and not freed
    bool HasData = false;     // a regular file with a size and data places
    int64_t Payload = 0;      // the caller's index of the copy
};
// Folds the copies of one inode into lives: a new life starts with a copy in
// use whose generation differs from the copy before, or that follows a freed
// copy (a freed copy ends its life, whatever its generation). The
// life of a deleted name is the one that was in use where the name was last
// listed (liveAt >= 0; the first copy's when listed before every copy), else
// the last life that ended before the inode's present use (when it is in use
// now with currentGeneration), else the last life. The answer is the Payload of that life's last copy with data; -1
// when that life left none (the name then has no data of its own).
int64_t ChooseLifeCopy(std::vector<TInodeCopy> copies, bool currentInUse, uint32_t currentGeneration,
                       int64_t liveAt = -1);

// The key of a deleted folder whose inode number now belongs to a live
// object: its entries (and the name) go there, never under the live one.
constexpr int64_t kStaleFolderKeyBase = -(int64_t(1) << 40);
constexpr int64_t StaleFolderKey(int64_t inode) { return kStaleFolderKeyBase - inode; }

// A name a directory entry can hold, live or stale: not empty, no NUL, no
// '/', well-formed UTF-8 sequences.
bool PlausibleName(std::span<const uint8_t> name);

// Unix seconds (and nanoseconds) as a local date-time; 0 for 0.
TDateTime UnixTimeToLocal(int64_t seconds, int64_t nanoseconds = 0);

// Between chunks of a pass: the message loop runs, then the answer is
// whether the analysis goes on.
bool ContinuePass();
// A reader's progress of its own run (0..1) to the progress hook, when set.
void ReportReaderProgress(double fraction);

// Folders waiting to be walked, live ones before deleted ones, each key
// walked once whatever links lead to it.
template <typename T>
class TFolderQueue {
public:
    // False when the key was queued or walked before.
    bool Push(int64_t key, bool deleted, T item)
    {
        if (!seen_.insert(key).second) return false;
        (deleted ? deleted_ : live_).push_back(std::move(item));
        return true;
    }
    bool Seen(int64_t key) const { return seen_.count(key) != 0; }
    bool MarkSeen(int64_t key) { return seen_.insert(key).second; }
    bool Empty() const { return live_.empty() && deleted_.empty(); }
    size_t Waiting() const { return live_.size() + deleted_.size(); }
    T Pop()
    {
        std::deque<T>& from = live_.empty() ? deleted_ : live_;
        T item = std::move(from.front());
        from.pop_front();
        return item;
    }

private:
    std::unordered_set<int64_t> seen_;
    std::deque<T> live_, deleted_;
};

// The damage most Unix readers count, as a report: damaged inodes and
// directory blocks, a directory loop (which makes the listing damaged),
// unreadable bytes, and the reader's own further reasons.
struct TUnixDamageCounts {
    int64_t DamagedInodes = 0;
    int64_t DamagedDirectoryBlocks = 0;
    int64_t UnreadableBytes = 0;
    bool DirectoryLoop = false;
    // What broke them, as DamageCauses gives it; empty when not known.
    std::string InodeCauses;
    std::string DirectoryBlockCauses;
};

TDamageReport UnixDamageReport(const TUnixDamageCounts& counts, const std::vector<std::string>& moreReasons = {});

// Joins the standard methods of a Unix reader object to its table row:
// analysis, drive info, the run bracket, the listing, file data, fragments
// (never resident), size on disk and the cache's release.
template <typename Reader>
void UseUnixReaderMethods(TFileSystemReader& row, Reader& reader)
{
    row.ClearMemory = [&reader] { reader.ClearMemory(); };
    row.AnalyseSystem = [&reader](TDriveContext drive) { reader.AnalyseSystem(drive); };
    row.GetDriveInfo = [&reader](TDriveContext drive) { return reader.GetDriveInfo(&drive.Drive); };
    row.DoBeforeAnalyse = [&reader](TDriveContext drive) { reader.DoBeforeAnalyse(drive); };
    row.DoAfterAnalyse = [&reader](TDriveContext drive) { reader.DoAfterAnalyse(drive); };
    row.GetFiles = [&reader](TDriveContext drive, TFileArray& result, bool rootDirOnly,
                             const TOnFilesGotten& onFilesGotten) {
        reader.GetFiles(&drive.Drive, result, rootDirOnly, onFilesGotten);
    };
    row.GetFileData = [&reader](TDriveContext drive, TByteDynArray& result, const TFile& file, int64_t start,
                                int64_t size, int32_t, int32_t incDataSector, TReadReport* report) {
        reader.GetFileData(&drive.Drive, result, file, start, size, incDataSector, report);
    };
    row.GetFileFragments = [&reader](TDriveContext drive, const TFile& file, TFileFragments& result, bool& resident,
                                     int32_t) {
        resident = false;
        reader.GetFileFragments(&drive.Drive, file, result);
    };
    row.GetSizeOnDisk = [&reader](TDriveContext drive, const TFile& file) {
        return reader.GetSizeOnDisk(&drive.Drive, file);
    };
}
