// The file-system readers' table: one row per reader, filled by the reader's
// own folder and joined by one line in e_uAllReaders.cpp.
//
// A row says everything the core needs to know of a file system: its names,
// how the system and the partition table name it, whether it counts in
// clusters or blocks, how it is recognised and where copies of its boot
// structure lie, its share of a full scan, how its per-drive state is copied
// and released, and the reader's method set. Readers share no base class; an
// entry point left empty means the reader has no such method and dispatch
// gives the neutral result. The core never names a particular file system.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/base/e_uDamage.h"
#include "engine/base/e_uDriveInfo.h"
#include "engine/base/e_uFileInfo.h"
#include "engine/base/e_uVolumeAreas.h"
#include "engine/e_uTypes.h"

struct TReadReport;
namespace dai {
class TWriter;
class TReader;
}  // namespace dai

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

// The unnamed data stream of files with streams.
constexpr int32_t ADS_UNNAMED = -1;

// Receives a batch of a listing; setting canBreak stops the walk.
using TOnFilesGotten = std::function<void(PDriveInfo drive, const TFileArray& files, bool& canBreak)>;

// One TFileSystem value a reader serves, with its display name.
struct TFileSystemVariant {
    TFileSystem FileSystem = fsUnknown;
    std::string Name;  // "FAT32", "Ext4", "HFS+"
};

enum TAllocationUnit : uint8_t {
    auNone,      // neither (Btrfs, Hikvision)
    auClusters,  // sectors per cluster
    auBlocks     // a block size in bytes
};

// A place where a copy of the recognised structure lies: Sectors x the
// sector size plus Bytes from the drive's start, or back from its end.
struct TStructureCopy {
    int64_t Sectors = 0;
    int64_t Bytes = 0;
    bool FromEnd = false;
};

// A first look at a structure without decoding it: the eight bytes at Offset
// into the structure, read little-endian, under Mask, equal to Value (with
// Differs: not equal).
struct TProbeWord {
    int32_t Offset = 0;
    uint64_t Mask = 0;
    uint64_t Value = 0;
    bool Differs = false;
};
// Every word must hold.
using TProbeSignature = std::vector<TProbeWord>;

// The bytes given, at offset (at most eight).
TProbeWord ProbeBytes(int32_t offset, std::string_view bytes);
// `count` bytes from offset (at most eight), read little-endian, under mask equal to value.
TProbeWord ProbeValue(int32_t offset, int32_t count, uint64_t value, uint64_t mask = ~uint64_t(0));
// The same bits not all equal to value (under mask).
TProbeWord ProbeNotValue(int32_t offset, int32_t count, uint64_t value, uint64_t mask = ~uint64_t(0));

// One recognition test. The structure it checks lies StructureOffset bytes
// into the volume; Test gets the buffer and the structure's position in it and
// returns the variant found, fsUnknown when the structure is not there.
struct TRecognitionProbe {
    int32_t Order = 0;  // lower runs first; the first probe that holds names the system
    int64_t StructureOffset = 0;
    std::function<TFileSystem(std::span<const uint8_t> buf, int64_t at)> Test;
    // When set and true for a structure that fails Test (a boot sector that
    // says it is this system, but is damaged), no later probe may take the
    // volume's start: the copies decide.
    std::function<bool(std::span<const uint8_t> buf, int64_t at)> Claims;
    std::vector<TStructureCopy> Copies;
    // What every structure holds that the partition searches can take through
    // this probe: all words of at least one signature. A search compares them
    // before it calls Test; without signatures Test runs at every place.
    std::vector<TProbeSignature> Signatures;
    // Whether the copy found at byte `position` of a drive of driveBytes
    // describes a volume that is that drive, and not one that merely ends
    // where the drive ends (the last partition of a whole disk). Unset: any
    // copy that passes Test fits.
    std::function<bool(std::span<const uint8_t> buf, int64_t at, int64_t driveBytes)> CopyFits;
    // Whether the copy found at byte `position` of the drive says it lies
    // there. Unset: any place holds.
    std::function<bool(std::span<const uint8_t> buf, int64_t at, int64_t position)> CopyPlaced;
};

// A probe whose test says yes with `found` when `holds` says the structure at
// `at` is there.
TRecognitionProbe MakeProbe(int32_t order, int64_t structureOffset, TFileSystem found,
                            bool (*holds)(std::span<const uint8_t> buf, int64_t at),
                            std::vector<TStructureCopy> copies = {});

// Whether a volume of volumeBytes found through a copy at the end of a drive
// of driveBytes is that drive: the same size, give or take the few sectors a
// formatter leaves unused.
bool VolumeFillsDrive(int64_t volumeBytes, int64_t driveBytes, int64_t sectorSize);

// How many of a volume's structures, read across the whole volume, were
// checked and how many of them contradicted the others or their own checksums.
struct TStructureTally {
    int32_t Checked = 0;
    int32_t Failed = 0;
};

struct TFileSystemReader {
    // --- What the file system is --------------------------------------------
    std::vector<TFileSystemVariant> Variants;
    // The caption group of found volumes ("FAT" for FAT12/16/32); empty: the variant's name.
    std::string GroupName;
    // File-system type names of the mount table (lower case) and their variant.
    std::vector<std::pair<std::string, TFileSystem>> MountTypes;
    // The variant of a volume mounted at mountPoint whose mount type named `named`.
    std::function<TFileSystem(const std::string& mountPoint, TFileSystem named)> RefineMounted;
    // MBR partition types and their variant.
    std::vector<std::pair<uint8_t, TFileSystem>> MBRTypes;
    // Language texts (section e_Drives) of partitions and found volumes that
    // the reader captions itself ("container %d"); -1 for the common captions.
    int32_t PartitionCaption = -1;
    std::pair<int32_t, int32_t> SubDriveCaptions{-1, -1};  // the only one, one of several
    TAllocationUnit AllocationUnit = auNone;
    // The largest cluster or block, in bytes, the file system's structures can
    // name; 0 when it has no bound of its own.
    int64_t MaxAllocationBytes = 0;
    bool FilesHaveAttributes = true;
    // The text a drive of this system shows after its caption where other
    // drives show their volume name (what a container holds); unset: the
    // volume name.
    std::function<std::string(const TDriveInfo& drive)> CaptionDetail;

    // --- Recognition ----------------------------------------------------------
    std::vector<TRecognitionProbe> Probes;
    // Where partition search found the structure on this drive (sectors
    // relative to the drive); 0 when unknown.
    std::function<int64_t(const TDriveInfo& drive)> FoundStructureSector;

    // --- Per-drive state --------------------------------------------------------
    // The reader's state is keyed by the drive's identity. CopyDriveState
    // gives `to` the layout of `from` (not its work lists); ForgetDrive
    // releases what the reader holds for a drive; ClearMemory drops caches.
    std::function<void(const TDriveInfo& from, TDriveInfo& to)> CopyDriveState;
    std::function<void(uint64_t identity)> ForgetDrive;
    std::function<void()> ClearMemory;
    // Sectors per cluster or block; False when unknown.
    std::function<bool(const TDriveInfo& drive, int64_t& result)> GetSectorsPerCluster;
    // The user's override of the cluster or block size.
    std::function<void(TDriveInfo& drive, int64_t sectorsPerCluster)> SetSectorsPerCluster;
    // True while the reader still holds found entries of the drive that are
    // not in the catalog yet.
    std::function<bool(const TDriveInfo& drive)> HasPendingFiles;
    // What the last analysis of the drive found damaged.
    std::function<TDamageReport(const TDriveInfo& drive)> GetDamage;
    // Adjusts a file before its data is read for recovery (a deleted file's
    // first cluster, for instance).
    std::function<void(TDriveContext drive, TFile& file)> PrepareRecovery;

    // --- Saved analyses --------------------------------------------------------
    // The reader's block in a saved drive record: its place among the
    // per-file-system blocks (0 first; -1: none), written for every saved drive
    // (from a fresh state when the drive is not of this system, or null).
    int32_t SavedBlock = -1;
    std::function<void(const TDriveInfo* drive, dai::TWriter& w)> WriteSavedBlock;
    // Reads the block; with `keep`, what it holds becomes the loaded state of
    // `drive`. False (the reader's error set) when the block cannot be read.
    std::function<bool(dai::TReader& r, TDriveInfo& drive, bool keep)> ReadSavedBlock;
    // What a drive's state holds beyond the block (a layout a full scan
    // inferred without the volume's own structures), in a record of its own
    // after the file section. Writes nothing and returns False when there is
    // nothing beyond the block.
    std::function<bool(const TDriveInfo& drive, dai::TWriter& w)> WriteSavedLayout;
    // Reads such a record into the loaded state of `drive` (read and dropped
    // when none was kept). False when a value is out of range.
    std::function<bool(dai::TReader& r, TDriveInfo& drive)> ReadSavedLayout;
    // Gives the state loaded for one drive identity to another.
    std::function<void(uint64_t from, uint64_t to)> MoveDriveState;
    // Once a loaded drive is placed: its state made ready to read its files
    // from the loaded block and the volume's own structures. False when it
    // could not be (nothing loaded, the volume no longer there).
    std::function<bool(TDriveContext drive)> UseLoadedState;

    // --- The reader's method set --------------------------------------------
    std::function<void(TDriveContext drive)> AnalyseSystem;
    std::function<bool(TDriveContext drive)> GetDriveInfo;
    std::function<void(TDriveContext drive)> DoBeforeAnalyse;
    std::function<void(TDriveContext drive)> DoAfterAnalyse;
    std::function<void(TDriveContext drive, TFileArray& result, bool rootDirOnly, const TOnFilesGotten& onFilesGotten)>
        GetFiles;
    // At most size bytes of the file from byte start; empty when nothing can be
    // read. adsNumber selects a stream (ADS_UNNAMED: the data). Unreadable
    // parts are zeros and, when report is given, noted there.
    std::function<void(TDriveContext drive, TByteDynArray& result, const TFile& file, int64_t start, int64_t size,
                       int32_t adsNumber, int32_t incDataSector, TReadReport* report)>
        GetFileData;
    std::function<void(TDriveContext drive, const TFile& file, TFileFragments& result, bool& resident,
                       int32_t adsNumber)>
        GetFileFragments;
    std::function<int64_t(TDriveContext drive, const TFile& file)> GetSizeOnDisk;
    std::function<void(TDriveContext drive, const TFile& file, TADSDynArray& result)> FillADS;

    // --- The volume's area map ------------------------------------------------
    // Where the file system keeps its structures on the drive; False (and no
    // roots) when the reader cannot say.
    std::function<bool(TDriveContext drive, TVolumeAreas& result)> GetAreas;
    // The file described by the record of an area row (TAreaRows::Record)
    // that starts at `byte` of the volume; False when it does not decode.
    std::function<bool(TDriveContext drive, int64_t record, int64_t byte, TFile& result)> DecodeAreaRecord;

    // --- Layout checks -----------------------------------------------------------
    // Reads structures spread over the whole volume (descriptors, inode or
    // record tables, folders) and checks them against their checksums and
    // each other, so that a volume assembled from members in a wrong order
    // shows it beyond its first blocks. Unset: the reader cannot say.
    std::function<TStructureTally(TDriveContext drive)> CheckStructures;

    // --- Share of a full scan with partition search -------------------------
    int32_t ScanOrder = 0;
    // The full scan makes a sub-drive of this variant up front and offers it
    // every sector (PartRecAnalyseSector); fsUnknown: the reader finds its
    // volumes itself (PartRecAnalyseForNewDrive).
    TFileSystem ScanSubDriveSystem = fsUnknown;
    std::function<void()> PartRecDoBeforeAnalyse;
    // A look at a whole window of the scan (buf, from the drive's sector
    // firstSector) for what the reader keeps from anywhere. marks, when
    // given, holds a byte per sector of buf, zero where none of
    // PartRecWindowSignatures holds: the look passes those sectors by.
    std::function<void(const TByteDynArray& buf, TDriveContext drive, int64_t firstSector, const uint8_t* marks)>
        PartRecAnalyseSectors;
    // For a sector size, what a sector holds that PartRecAnalyseSectors takes
    // anything from: all words of one signature, offsets from the sector's
    // first byte (they may reach into the sectors behind it). Null or empty:
    // no marks, every sector is looked at.
    std::function<std::vector<TProbeSignature>(int64_t bytesPerSector)> PartRecWindowSignatures;
    std::function<void(TDriveContext drive, int64_t sector)> PartRecAnalyseForNewDrive;
    std::function<void(const TByteDynArray& buf, int64_t offset, TDriveContext drive, int64_t sector)>
        PartRecAnalyseBufferForNewDrive;
    // canCheckNewDrive: this is the first sub-drive of the reader's systems.
    std::function<void(const TByteDynArray& buf, int64_t offset, TDriveContext subDrive, int64_t sector,
                       bool canCheckNewDrive)>
        PartRecAnalyseSector;
    // What a sector holds that PartRecAnalyseSector does anything with: all
    // words of one signature, offsets from the sector's first byte. A signature
    // with a word past a sector's end does not apply to sectors that small.
    // Empty: every sector is offered.
    std::vector<TProbeSignature> ScanSectorSignatures;
    // Whether the sector at buf[offset] (sector `sector` of the scanned drive)
    // is this reader's boot structure, or a copy of it, of a volume whose
    // metadata confirms where it starts. On success `candidate` (a range of
    // the scanned drive's device) holds the volume: FirstSector absolute on
    // the device, SectorsCount in the scanned drive's sectors, FileSystem.
    // May read.
    std::function<bool(const TByteDynArray& buf, int64_t offset, TDriveContext scanned, int64_t sector,
                       TDriveInfo& candidate)>
        PartRecProbe;
    std::function<void(TDriveContext drive)> PartRecDoAfterAnalyse;

    // The variant's display name; empty when the row does not serve fs.
    std::string NameOf(TFileSystem fs) const;
    bool Serves(TFileSystem fs) const;
};

// The carver's data entry points, for files found by the deep analysis.
struct TDeepAnalyseReader {
    std::function<void(TByteDynArray& result, const TFile& file, int64_t start, int64_t size, TReadReport* report)>
        GetFileData;
    std::function<int64_t(const TFile& file)> GetSizeOnDisk;
};

// Adds a reader's row. Refused (False) when a variant is fsUnknown, beyond
// FILE_SYSTEM_LIMIT or served by another row already.
bool AddFileSystemReader(TFileSystemReader reader);
// Puts `reader` in place of the row that serves fs (adding one when none
// does) and returns the row that was there. A reader without variants takes
// over the variants of the row it replaces. For tests and overrides.
TFileSystemReader ReplaceFileSystemReader(TFileSystem fs, TFileSystemReader reader);
// Takes the row serving fs out of the table; False when none does.
bool RemoveFileSystemReader(TFileSystem fs);
TDeepAnalyseReader RegisterDeepAnalyseReader(TDeepAnalyseReader reader);

// The row that serves a file system; nullptr for fsUnknown or one nobody serves.
const TFileSystemReader* GetFileSystemReader(TFileSystem fileSystem);
// Every row, in the order they were added.
const std::vector<const TFileSystemReader*>& AllFileSystemReaders();
// Every recognition probe of every row, in probe order; kept with the table,
// so a scan that tests each sector does not sort them again.
struct TOrderedProbe {
    const TRecognitionProbe* probe;
    const TFileSystemReader* reader;
};
const std::vector<TOrderedProbe>& OrderedProbes();
const TDeepAnalyseReader& GetDeepAnalyseReader();

// Called once, on the first use of the table: adds every reader of the
// program (e_uAllReaders.cpp).
void RegisterAllReaders();

// Questions the core asks of the table.
std::string FileSystemName(TFileSystem fs);  // empty for fsUnknown and unknown values
TFileSystem FileSystemByName(const std::string& name);  // a display name, any case
TFileSystem FileSystemByMountType(const std::string& type);
TFileSystem FileSystemByMBRType(uint8_t type);
// The caption group of a system ("FAT"), or its name when it has none.
std::string FileSystemGroupName(TFileSystem fs);
// The first variant of the row serving fs: one key per caption group.
TFileSystem FileSystemGroup(TFileSystem fs);
bool HaveClusters(TFileSystem fileSystem);
bool HaveBlocks(TFileSystem fileSystem);
bool HaveClustersOrBlocks(TFileSystem fileSystem);
// The row's MaxAllocationBytes; 0 for a system without one or without a row.
int64_t MaxAllocationBytes(TFileSystem fileSystem);
bool FilesHaveAttributes(TFileSystem fileSystem);
// What follows a drive's caption in brackets: its reader's detail, else its volume name.
std::string DriveCaptionDetail(const TDriveInfo& drive);
// Every row's state for a drive: copied from one record to another, released.
void CopyReaderStates(const TDriveInfo& from, TDriveInfo& to);
void ForgetReaderStates(uint64_t identity);
// Every row's loaded state of one identity given to another.
void MoveReaderStates(uint64_t from, uint64_t to);
// The row whose saved block is at `slot`; nullptr when none.
const TFileSystemReader* SavedBlockReader(int32_t slot);
// The drive's area map from its reader; False and no roots when it has none.
bool GetVolumeAreas(TDriveInfo& drive, TVolumeAreas& result);
// The file an area row's record describes, through the drive's reader.
bool DecodeAreaRecord(TDriveInfo& drive, int64_t record, int64_t byte, TFile& result);
// Drops the caches of the reader serving the drive's file system.
void ClearReaderMemory(const TDriveInfo& drive);
