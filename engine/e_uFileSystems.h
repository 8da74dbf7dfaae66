// The file-system readers' common method set and the dispatch by TFileSystem.
//
// Readers share no base class. Each one fills a TFileSystemReader with its
// entry points and registers it for its kind; the table is filled on first use
// by RegisterAllReaders (e_uAllReaders.cpp), one line per reader. An entry
// point left empty means the reader has no such method: dispatch then gives
// the neutral result.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "engine/e_uDrives.h"
#include "engine/e_uFiles.h"
#include "engine/e_uGeneral.h"

struct TFileFragment {
    int64_t FirstSectorInDrive = 0;  // relative to the drive's first sector
    int64_t FirstSectorInFile = 0;
    int64_t SectorCount = 0;
};
using TFileFragments = std::vector<TFileFragment>;

// One stream of an NTFS or ReFS file.
struct TADS {
    int64_t aType = 0;
    int64_t aSize = 0;
    bool IsSystem = false;
    std::string sType;
    std::string Name;
};
using TADSDynArray = std::vector<TADS>;

// Receives a batch of a listing; setting canBreak stops the walk.
using TOnFilesGotten = std::function<void(PDriveInfo drive, const TFileArray& files, bool& canBreak)>;

// The reader that serves a TFileSystem value.
enum TFileSystemReaderKind : uint8_t {
    frNone, frFAT, frExFAT, frNTFS, frReFS, frAPFS, frHFS, frExtX, frXFS, frBtrfs, frReiserFS, frUFS, frHikvision,
    frCount
};
TFileSystemReaderKind ReaderKindOf(TFileSystem fileSystem);

// The unnamed data stream of NTFS and ReFS files.
constexpr int32_t ADS_UNNAMED = -1;

struct TFileSystemReader {
    std::function<void(int32_t driveNumber)> AnalyseSystem;
    std::function<bool(PDriveInfo drive)> GetDriveInfo;
    // The same test on a boot sector or superblock already read into buf at start.
    std::function<bool(PDriveInfo drive, const TByteDynArray& buf, int64_t start)> GetDriveInfoFromBuffer;
    std::function<bool(const TByteDynArray& buf, int64_t start)> IsPartition;
    // FAT and ext: the exact variant.
    std::function<TFileSystem(const TByteDynArray& buf, int64_t start)> GetFileSystem;
    std::function<void(PDriveInfo drive)> DoBeforeAnalyse;
    std::function<void(PDriveInfo drive)> DoAfterAnalyse;
    std::function<void(PDriveInfo drive, TFileArray& result, bool rootDirOnly, const TOnFilesGotten& onFilesGotten)>
        GetFiles;
    // At most size bytes of the file from byte start; empty when nothing can be
    // read. adsNumber matters to NTFS and ReFS only (ADS_UNNAMED: the data).
    std::function<void(PDriveInfo drive, TByteDynArray& result, const TFile& file, int64_t start, int64_t size,
                       int32_t adsNumber, int32_t incDataSector)>
        GetFileData;
    // resident and adsNumber matter to NTFS only.
    std::function<void(const TFile& file, TFileFragments& result, bool& resident, int32_t adsNumber)> GetFileFragments;
    std::function<int64_t(const TFile& file)> GetSizeOnDisk;
    std::function<void(const TFile& file, TADSDynArray& result)> FillADS;

    // The reader's share of a full scan with partition search.
    std::function<void()> PartRecDoBeforeAnalyse;
    std::function<void(const TByteDynArray& buf, int32_t driveNumber, int64_t firstSector)> PartRecAnalyseSectors;
    std::function<void(int32_t driveNumber, int64_t sector)> PartRecAnalyseForNewDrive;
    // FAT and exFAT probe a new drive from the buffer instead.
    std::function<void(const TByteDynArray& buf, int64_t offset, int32_t driveNumber, int64_t sector)>
        PartRecAnalyseBufferForNewDrive;
    // canCheckNewDrive matters to NTFS only.
    std::function<void(const TByteDynArray& buf, int64_t offset, int32_t driveNumber, int64_t sector,
                       bool canCheckNewDrive)>
        PartRecAnalyseSector;
    std::function<void(int32_t driveNumber)> PartRecDoAfterAnalyse;
};

// The carver's data entry points, for files found by the deep analysis.
struct TDeepAnalyseReader {
    std::function<void(TByteDynArray& result, const TFile& file, int64_t start, int64_t size)> GetFileData;
    std::function<int64_t(const TFile& file)> GetSizeOnDisk;
};

// Sets the entry points of a reader kind; returns what was there before.
TFileSystemReader RegisterFileSystemReader(TFileSystemReaderKind kind, TFileSystemReader reader);
TDeepAnalyseReader RegisterDeepAnalyseReader(TDeepAnalyseReader reader);
// The reader of a file system; nullptr for fsUnknown or a kind nobody registered.
const TFileSystemReader* GetFileSystemReader(TFileSystem fileSystem);
const TDeepAnalyseReader& GetDeepAnalyseReader();

// Called once, on the first dispatch: registers every reader of the program.
void RegisterAllReaders();

// Lists a drive record's files through its reader; AResult stays empty for
// fsUnknown. The record need not be in the drive list.
void GetDriveFiles(PDriveInfo drive, TFileArray& result, bool rootDirOnly, const TOnFilesGotten& onFilesGotten);
// The one way to read a catalog file's bytes: at most size bytes from start.
// Carved files go to the carver, others to the reader of their drive's file
// system. Empty when nothing could be read.
void ReadFileData(TByteDynArray& result, const TFile& file, int32_t adsNumber, int64_t start, int64_t size);
// The sector runs of a file; empty when the reader cannot tell.
void GetFileFragments(const TFile& file, TFileFragments& result, bool& resident, int32_t adsNumber);
// The streams of a file; empty for readers without streams.
void FillADS(const TFile& file, TADSDynArray& result);
