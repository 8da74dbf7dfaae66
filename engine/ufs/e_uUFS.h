// UFS reader: UFS1 and UFS2 in either byte order. The superblock and the
// cylinder-group arithmetic, inodes with direct and indirect pointers,
// directory blocks with the deleted entries left in the slack of a live
// record, the directory walk, the scan of unused fragments for the first
// blocks of deleted directories, and file data.
//
// Every on-disk value is bounded before use: fragment and block sizes,
// group counts and sizes, pointers (never at or past the volume's end),
// record and name lengths.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "engine/base/e_uDriveInfo.h"
#include "engine/base/e_uFileInfo.h"
#include "engine/base/e_uReaderState.h"
#include "engine/base/e_uReaderTable.h"
#include "engine/e_uTypes.h"
#include "engine/ufs/UFSInfo.h"
#include "engine/unixfs/e_uUnixReader.h"

inline constexpr TFileSystem fsUFS1 = TFileSystem(15);
inline constexpr TFileSystem fsUFS2 = TFileSystem(16);

inline constexpr int64_t kUFS1SuperblockOffset = 8192;
inline constexpr int64_t kUFS2SuperblockOffset = 65536;

// Decodes the superblock at byte `at` of buf as UFS1 or UFS2 in either byte
// order into info; False when it is none or its geometry is out of range.
bool DecodeUFSSuperblock(std::span<const uint8_t> buf, int64_t at, bool ufs2, TUFSInfo& info,
                         std::string* volumeName = nullptr, int64_t* freeBytes = nullptr,
                         int64_t* superblockLocation = nullptr);

// Where group 0's copy of a superblock whose primary lies at byte `primary`
// may lie, one place per block size.
std::vector<int64_t> UFSFirstCopyOffsets(int64_t primary);

// First fragment of cylinder group g.
int64_t UFSGroupStart(const TUFSInfo& info, int64_t group);

enum TUFSFileType : uint8_t { uftUnknown, uftFIFO, uftCharacterDevice, uftDirectory, uftBlockDevice, uftRegularFile,
                              uftSymbolicLink, uftSocket, uftWhiteout };
// The kind a directory record's type, or an inode's mode shifted right by
// 12, names (the two share their numbers).
TUFSFileType UFSFileTypeOf(int64_t kind);

struct TUFSInode {
    TUFSFileType FileType = uftUnknown;
    int64_t Size = 0;
    int32_t Links = 0;
    TDateTime dtCreated = 0, dtModified = 0, dtAccessed = 0, dtChanged = 0;
    TBlockRuns Runs;  // fragments in file order; holes as HOLE_RUN
};

struct TUFSDirectoryEntry {
    int64_t Inode = 0;
    bool Deleted = false;
    TUFSFileType FileType = uftUnknown;
    std::string FileName;
};

// Parses the directory records of one directory chunk (a fragment or less),
// with the deleted entries still readable in the slack of live records.
// requireDot: the chunk must start with "." and ".." (a directory's first
// block). consumed adds up the bytes of records stepped over. False when the
// parse stopped before the chunk's end.
bool ParseUFSDirectoryBlock(std::span<const uint8_t> buf, bool bigEndian, bool requireDot,
                            std::vector<TUFSDirectoryEntry>& entries, int64_t* consumed = nullptr);

class TUFS : public TRunsFileData<TUFS> {
public:
    // True when buf holds a UFS1 or UFS2 superblock at byte aStart; no side effect.
    static bool IsPartitionUFS1(std::span<const uint8_t> buf, int64_t aStart);
    static bool IsPartitionUFS2(std::span<const uint8_t> buf, int64_t aStart);
    // A UFS2 superblock at 8192 bytes that names that place as its own (some formatters put it there).
    static bool IsPartitionUFS2AtUFS1Place(std::span<const uint8_t> buf, int64_t aStart);

    bool GetDriveInfo(PDriveInfo drive);
    bool IsSystemFilled(const TDriveInfo& drive);
    // Reads an inode; with followPointers its fragment runs too. False when
    // it cannot be read or is neither a directory nor a regular file.
    bool ReadInode(PDriveInfo drive, int64_t inode, bool followPointers, TUFSInode& result);
    // The root folder (inode 2), whose first block names itself "." and "..";
    // when the superblock's inode-table offset does not lead to it, the
    // offsets the group's other fields imply are tried and the one that does
    // is kept.
    bool ReadRoot(PDriveInfo drive, TUFSInode& result);
    // The entries of a directory's fragments, each fragment parsed alone.
    // The records of a folder's blocks; damage is counted for a live folder's.
    void ReadDirectory(PDriveInfo drive, const TBlockRuns& runs, int64_t size, std::vector<TUFSDirectoryEntry>& entries,
                       bool live = true);

    void AnalyseSystem(TDriveContext drive);
    void DoBeforeAnalyse(TDriveContext drive);
    void DoAfterAnalyse(TDriveContext drive);
    void GetFiles(PDriveInfo drive, TFileArray& result, bool rootDirOnly, const TOnFilesGotten& onFilesGotten);

    bool LoadFileRuns(PDriveInfo drive, const TFile& file);
    // The source of a file's data, its runs resolved into the cache.
    TFileRunsSource FileRuns(PDriveInfo drive, const TFile& file);
    void ClearMemory();

    TPerDriveState<TUFSInfo> Volumes;
    TOneFileCache FLastDataBlocks;
};

extern TUFS UFS;

TUFSInfo& UFSInfoOf(const TDriveInfo& drive);

// The partition search's test of a sector holding a superblock (the volume's
// own or a cylinder group's copy): the volume it names.
bool UFSPartRecProbe(const TByteDynArray& buf, int64_t offset, TDriveContext scanned, int64_t sector,
                     TDriveInfo& candidate);

// Directory blocks a full scan meets outside the volumes it finds.
// ParseUFSLooseDirectory: the entries of the directory whose first block
// starts buf ("." and ".." first, then at least one more) with the chunks
// that follow it; the bytes used, 0 when buf starts none.
int64_t ParseUFSLooseDirectory(std::span<const uint8_t> buf, bool bigEndian, std::vector<TUFSDirectoryEntry>& entries);
// A directory's inode met by the scan (its byte on the device) in one layout.
struct TUFSLooseInode {
    int64_t DeviceByte = 0;
    bool UFS2 = false;
    bool BigEndian = false;
    int64_t FirstPointer = 0;  // the fragment of its first block
};
// Directory inodes in the bytes of buf (device byte `deviceByte` on), in both
// layouts and byte orders; at most `room` more are appended.
void FindUFSLooseInodes(std::span<const uint8_t> buf, int64_t deviceByte, std::vector<TUFSLooseInode>& out, size_t room);
// A directory's first block met by the scan: its device byte and "." inode.
struct TUFSLooseBlock {
    int64_t DeviceByte = 0;
    bool BigEndian = false;
    int64_t DotInode = 0;
};
// The layout of the volume those blocks and inodes belong to (the inodes of
// directories name the fragments of their blocks): the volume's first byte
// on the device in start, and info's geometry apart from FragCount and
// TotalBlocks. False when no layout is named twice or the groups do not agree.
// Where the folders seen leave the inodes per group open, score weighs each
// choice (the highest wins); without it the roundest count is taken.
using TUFSLayoutScore = std::function<int64_t(const TUFSInfo& info, int64_t start)>;
bool InferUFSLayout(const std::vector<TUFSLooseBlock>& blocks, const std::vector<TUFSLooseInode>& inodes,
                    int64_t bytesPerSector, int64_t& start, TUFSInfo& info, const TUFSLayoutScore& score = nullptr);
void UFSPartRecDoBeforeAnalyse();
void UFSPartRecAnalyseSectors(const TByteDynArray& buf, TDriveContext scanned, int64_t deviceSector,
                              const uint8_t* marks = nullptr);
// The sectors whose directory chunks the look above takes (it looks for
// directory inodes in every sector).
std::vector<TProbeSignature> UFSPartRecWindowSignatures(int64_t bytesPerSector);
void UFSPartRecDoAfterAnalyse(TDriveContext scanned);

// Joins the UFS reader to the reader table.
void RegisterUFSReader();
// Joins the reader's block of saved analyses to its row (saved.cpp).
void UseSavedUFSBlock(TFileSystemReader& reader);

// The volume's area map (the row's GetAreas).
bool UFSAreas(TDriveContext drive, TVolumeAreas& result);
