// NTFS reader: boot sector and MFT layout, MFT records, the analysis walk.
//
// The layout of a volume, the work lists of its analysis and the damage it
// met live in the reader's state for the drive (NTFSInfoOf), keyed by the
// drive's identity. On-disk structures are decoded in layout.h. Every value
// read from disk is bounded before it is used as a size, a shift or an
// offset. What is not NTFS is a quiet no; what is NTFS but damaged is read as
// far as it goes and counted (GetDamage), and never makes the reader read
// outside its buffers.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "engine/base/e_uDriveInfo.h"
#include "engine/base/e_uFileInfo.h"
#include "engine/e_uGeneral.h"
#include "engine/base/e_uReaderState.h"
#include "engine/base/e_uReaderTable.h"
#include "engine/ntfs/NTFSData.h"
#include "engine/ntfs/NTFSInfo.h"
#include "engine/ntfs/layout.h"

inline constexpr TFileSystem fsNTFS = TFileSystem(5);

// Attribute type codes.
constexpr uint32_t NTFS_ATTR_STANDARD_INFORMATION = 0x10;
constexpr uint32_t NTFS_ATTR_ATTRIBUTE_LIST = 0x20;
constexpr uint32_t NTFS_ATTR_FILE_NAME = 0x30;
constexpr uint32_t NTFS_ATTR_VOLUME_NAME = 0x60;
constexpr uint32_t NTFS_ATTR_DATA = 0x80;
constexpr uint32_t NTFS_ATTR_INDEX_ROOT = 0x90;
constexpr uint32_t NTFS_ATTR_INDEX_ALLOCATION = 0xA0;
constexpr uint32_t NTFS_ATTR_BITMAP = 0xB0;
constexpr uint32_t NTFS_ATTR_END = 0xFFFFFFFF;

// Well-known MFT numbers.
constexpr int64_t NTFS_MFT_VOLUME = 3;
constexpr int64_t NTFS_MFT_ROOT = 5;
constexpr int64_t NTFS_MFT_BITMAP = 6;

// Limits of the walks over on-disk lists.
constexpr int NTFS_MAX_ATTRIBUTES = 257;
constexpr int NTFS_MAX_EXTENSION_PASSES = 257;
// Largest MFT record size accepted from a boot sector.
constexpr int32_t NTFS_MAX_RECORD_SIZE = 65536;
// Largest cluster accepted (the format's own maximum is 2 MiB).
constexpr int64_t NTFS_MAX_CLUSTER_BYTES = 2 * 1024 * 1024;
// Sectors read at once by the MFT walk.
constexpr int64_t NTFS_WALK_WINDOW_SECTORS = 256;

// What one boot sector copy said.
enum class TBootStatus : uint8_t {
    Ok,
    NotNTFS,     // neither the boot-sector test nor the OEM name say NTFS: a quiet no
    Damaged,     // it names itself NTFS, but fails the test or holds values out of range
    Unreadable,  // the sector could not be read
};

// One name of a record: the parent folder and the name's priority.
struct TFileName {
    int64_t ParentCluster = 0;
    uint8_t NamespacePriority = 0;
    std::string Name;
};
using TFileNames = std::vector<TFileName>;

// FILETIME (100 ns since 1601, UTC) as a local date-time; 0 stays 0.
TDateTime NTFSTimeToDateTime(int64_t fileTime);

class TNTFS {
public:
    // Optional filter for files kept while their MFT number is unknown.
    std::function<bool(const TFileInfo&)> OnCanFileBeAddedToUFCF;
    // Threads that read and decode the MFT walk's records ahead of the
    // analysis thread, which files them in order; -1: as the cores allow.
    int WalkThreads = -1;

    // --- Volume: boot sector and MFT layout -------------------------------

    // The boot-sector test on the 512 bytes at aStart; no side effect.
    static bool IsPartition(const TByteDynArray& buf, int64_t aStart);
    static bool IsPartition(std::span<const uint8_t> buf, int64_t aStart);
    // Fills the drive's NTFS parameters from its boot sector, else from the
    // backup in the last sector, else from the middle of the volume. A copy
    // used in place of a damaged boot sector is noted as damage.
    bool GetDriveInfo(PDriveInfo drive, bool getFreeSize, bool forSubDrive);
    // One attempt of GetDriveInfo at absolute sector `sector`; nothing is
    // kept unless it says Ok.
    TBootStatus ParseBootSector(PDriveInfo drive, bool getFreeSize, bool forSubDrive, int64_t sector);
    // Builds MFTStructure and MFTUsage from record 0 and its extension
    // records; when its run list is damaged, from the copy in $MFTMirr, else
    // by walking the records from the boot sector's MFT position.
    void FillMFTStructure(PDriveInfo drive);
    // Where record mftNumber starts: sector relative to the drive, byte offset in it.
    bool GetSectorByMFTNumber(PDriveInfo drive, int64_t mftNumber, int64_t& sectorNumber, int32_t& offset,
                              bool canBeNull);
    // True when the record's bit in the MFT bitmap is clear; deflt outside the bitmap.
    static bool IsMFTDeleted(PDriveInfo drive, int64_t mftNumber, bool deflt);
    static int32_t GetSectorsPerCluster(PDriveInfo drive);
    // Probes the cluster size from the position of an index record.
    void GetSectorsPerClusterByIndex(PDriveInfo drive, int32_t& sectorsPerCluster, int64_t clusterNumber);
    // Free bytes: from the mounted file system, else counted in $Bitmap; -1 unknown.
    int64_t GetFreeSizeFromBitmap(PDriveInfo drive);
    // $Bitmap into bitmap, one bit per cluster (set: in use), sized for every
    // cluster of the volume; the bytes read from its start before the first
    // that could not be (0: no bitmap).
    int64_t ReadClusterBitmap(PDriveInfo drive, std::vector<uint8_t>& bitmap);
    bool ReadVolumeName(PDriveInfo drive);

    // --- MFT records --------------------------------------------------------

    // Reads the record at sector (relative to the drive) and byte offset,
    // applies its fixups and checks its header. record holds its bytes as
    // read (zeros where unreadable); header is decoded when the signature is
    // there, which is what makes a record usable, damaged or not.
    // unreadableSectors, when given, grows by the sectors that failed.
    TRecordStatus ReadMFTRecord(PDriveInfo drive, int64_t sector, int32_t offset, std::vector<uint8_t>& record,
                                TNTFSRecordHeader& header, int64_t* unreadableSectors = nullptr);
    // Decodes the record at buf[iStart] (with the extension records its
    // attribute list names) and appends one entry per name to files. Returns
    // the record's status; unreadableSectors, when given, grows by the
    // sectors of its attribute list that could not be read.
    TRecordStatus AnalyseMFTRecord(PDriveInfo drive, std::span<const uint8_t> buf, int64_t iStart,
                                   bool canCheckForAnalysing, TFileArray& files, bool& haveMainRecord,
                                   std::string& volumeName, int64_t mftNumber, int64_t sectorNumber,
                                   int32_t offsetInSector, bool rootDirFastScan, int64_t* unreadableSectors = nullptr);
    // True when buf[atrStart] carries a record signature (FILE or BAAD).
    static bool IsMFT(std::span<const uint8_t> buf, int64_t atrStart);
    // Adds the MFT numbers named by an attribute list to toVisit (at most
    // NTFS_MAX_EXTENSION_PASSES in all); the sectors of a non-resident list
    // that could not be read. whole, when given, is cleared when the list's
    // run list does not cover its data.
    int64_t ReadAttributeList(PDriveInfo drive, const TNTFSAttributeHeader& header, std::span<const uint8_t> attribute,
                              const TInt64DynArray& visited, TInt64DynArray& toVisit, bool* whole = nullptr);
    // True for the unnamed data stream.
    static bool IsMainDataAttribute(std::span<const uint8_t> attribute);
    static bool IsMainDataAttribute(const TNTFSAttributeHeader& header, std::span<const uint8_t> attribute);
    void ReadDataAttributeInfo(PDriveInfo drive, TFileInfo& fileInfo, const TNTFSAttributeHeader& header,
                               std::span<const uint8_t> attribute);
    static bool GetFolderNumberFromIndexRoot(PDriveInfo drive, std::span<const uint8_t> value, int64_t& folderNumber,
                                             int64_t indexRecordSize);
    static std::string GetAttributeTypeName(int64_t typeCode);

    // --- Analysis walk ------------------------------------------------------

    void AnalyseSystem(TDriveContext drive);
    void DoBeforeAnalyse(TDriveContext drive);
    void DoAfterAnalyse(TDriveContext drive);
    // Files every record of the layout; counts damaged records and
    // unreadable sectors, and notes a walk that found no record at all.
    void WalkMFT(TDriveContext drive, bool canShowProgress);
    // Files whose records are lost (`lost`, by number), by the entries the indexes of `folders` hold; gives how many.
    int64_t ListLostRecords(TDriveContext drive, const std::vector<int64_t>& folders, const std::vector<bool>& lost);
    // Decodes one record and files its entries; True when one was handled.
    // status, when given, receives the record's status.
    bool AnalyseRecord(std::span<const uint8_t> buf, int64_t iStart, TDriveContext drive, int64_t mftNumber,
                       int64_t sectorNumber, int32_t offsetInSector, bool canCheckNewDrive,
                       TRecordStatus* status = nullptr);
    void GetFileDeleted(PDriveInfo drive, TFileInfo& fileInfo);
    void SetRootParent(TDriveContext drive, TFile& file);
    void AddSystemDataFolder(TDriveContext drive);
    static void FillSystemDataFolderInfo(int32_t driveNumber, TFileInfo& fileInfo);
    void AddUnknownFirstClusterFile(PDriveInfo drive, const TFile& file);
    void MergeDuplicateFolders(PDriveInfo drive);
    // The deleted files the walk filed whose clusters $Bitmap gives to
    // something now, or that a record in use holds, are marked overwritten,
    // wholly or in part.
    void MarkReusedDeleted(TDriveContext drive);
    // A cluster run a record in use holds.
    struct TLiveRun {
        int64_t Lcn = 0;
        int64_t Length = 0;
    };
    // Room reused while gathering a record's runs.
    struct TLiveRunScratch {
        std::vector<uint8_t> Record;
        TNTFSRuns Runs;
    };
    // Appends the cluster runs of every non-resident attribute of the record
    // at buf[start] to `out` when the record is in use.
    static void AddLiveRuns(std::span<const uint8_t> buf, int64_t start, int64_t recordSize, int64_t maxCluster,
                            TLiveRunScratch& scratch, std::vector<TLiveRun>& out);
    // Lists a drive record's files without touching the catalog.
    void GetFiles(PDriveInfo drive, TFileArray& result, bool rootDirOnly, const TOnFilesGotten& onFilesGotten);
    // What the last analysis (or listing) of the drive found damaged.
    TDamageReport GetDamage(const TDriveInfo& drive) const;
    // Drops the data caches of the file readers and the record blocks.
    void ClearMemory();

    // --- File data, compression and streams -------------------------------

    // At most size bytes of stream adsNumber (ADS_UNNAMED: the file's data)
    // from byte start; empty when nothing (more) can be read. incDataSector is
    // added to every data sector read. Parts that read as zeros because they
    // could not be read or decoded go through NoteUnreadableData.
    void GetFileData(PDriveInfo drive, TByteDynArray& result, const TFile& file, int64_t start, int64_t size,
                     int32_t adsNumber, int32_t incDataSector, TReadReport* report = nullptr);
    void GetFileFragments(PDriveInfo drive, const TFile& file, TFileFragments& result, bool& resident,
                          int32_t adsNumber);
    // Allocated bytes of the data and the named data streams; aSize when unknown.
    int64_t GetSizeOnDisk(PDriveInfo drive, const TFile& file);
    // The attributes of the file, one row per stream number.
    void FillADS(PDriveInfo drive, const TFile& file, TADSDynArray& result);
    // Where the file's base record lies: sector relative to the drive, byte offset.
    bool GetFileRecordLocation(PDriveInfo drive, const TFile& file, int32_t& offset, int64_t& sector);
    // Calls onAttribute for every attribute of the file's records in walk
    // order (base record, then the extension records its attribute list
    // names); False when the base record cannot be read.
    bool WalkFileAttributes(PDriveInfo drive, const TFile& file,
                            const std::function<bool(const TNTFSAttributeRef&)>& onAttribute);
    // Gathers stream adsNumber of the file into stream.
    bool LoadStream(PDriveInfo drive, const TFile& file, int32_t adsNumber, TNTFSStream& stream);
    // Reads bytes [start, start + size) of a loaded stream into out (zeros for
    // holes and unreadable clusters); the bytes produced, short at the stream's end.
    int64_t ReadStreamData(PDriveInfo drive, const TNTFSStream& stream, int64_t start, int64_t size, uint8_t* out,
                           int32_t incDataSector);

    TGetFileDataStructure GetFileDataStructure;
    // Each drive's layout and analysis work lists.
    TPerDriveState<TNTFSInfo> Volumes;

private:
    // How one copy of $MFT's record 0 mapped the MFT.
    struct TMFTMapping {
        TRecordStatus Record0 = TRecordStatus::Unreadable;
        bool Complete = false;           // every run list covered its VCNs, no instance or record was missing
        int64_t AllocatedRecords = -1;   // records the $MFT has allocated; -1 unknown
        int64_t UnreadableSectors = 0;
    };

    // True when a name under the root goes to the system-data folder.
    static bool IsSystemDataName(const std::string& name);
    // The record's bytes at (sector, offset): the sectors that failed, -1
    // when the place is not a record's.
    int64_t ReadRecordBytes(PDriveInfo drive, int64_t sector, int32_t offset, std::vector<uint8_t>& record);
    // Maps the MFT from the copy of record 0 at record0Sector into MFTStructure and MFTUsage.
    TMFTMapping MapMFT(PDriveInfo drive, int64_t record0Sector);
    // The records found one after the other from the boot sector's MFT
    // position while they carry a signature, at most maxRecords.
    TMFTRecords ScanContiguousMFT(PDriveInfo drive, int64_t maxRecords);
    // Reads the clusters of runs to their VCN's place in value (whose size
    // is the cap); sparse runs stay as they are. The sectors that failed.
    int64_t ReadRunsInto(PDriveInfo drive, const TNTFSRuns& runs, std::span<uint8_t> value);
    // Calls onRecord(buffer, start, number, readFailed) for every record of
    // the layout in order (an empty buffer where the place is unknown);
    // returns the sectors that could not be read.
    int64_t WalkRecords(PDriveInfo drive,
                        const std::function<bool(std::span<const uint8_t>, int64_t, int64_t, bool)>& onRecord);

    int64_t ReadCompressedData(PDriveInfo drive, const TNTFSStream& stream, int64_t start, int64_t size,
                               uint8_t* out, int32_t incDataSector);
    // Sectors relative to the drive, shifted by incDataSector; zeros where the
    // read fails, noted in report when given. False when some sector could not be read.
    bool ReadDataSectors(PDriveInfo drive, int64_t sector, int64_t count, uint8_t* out, int32_t incDataSector,
                         TReadReport* report = nullptr);
    bool DecodeCompressionUnit(PDriveInfo drive, const TNTFSStream& stream, int64_t unit, int32_t incDataSector);
    // Where every zero-filled part of a file's data goes: bytes [offset,
    // offset + length) of the stream being read could not be read or decoded.
    void NoteUnreadableData(int64_t offset, int64_t length);
    // Notes what a read left unreadable: its buffer's bytes from `skip` on are
    // the stream's from `at` on, `length` of them.
    void NoteReadFaults(const TReadReport& report, int64_t at, int64_t skip, int64_t length);

    // MFT records are read in blocks: the files of a folder are asked for one
    // after the other, and their records mostly lie together. Only blocks read
    // whole are kept; a record of a block that fails is read on its own.
    struct TRecordBlock {
        uint64_t Identity = 0;
        int64_t Sector = -1;  // the block's first sector on the device
        int64_t BytesPerSector = 0;
        uint64_t LastUse = 0;
        std::vector<uint8_t> Bytes;
    };
    static constexpr int64_t kRecordBlockBytes = 64 * 1024;
    // The block holding `sectors` sectors from drive sector `sector`, read when
    // missing; null when they cannot come from one block read whole.
    const uint8_t* RecordBlock(PDriveInfo drive, int64_t sector, int64_t sectors, int64_t bytesPerSector);
    std::array<TRecordBlock, 4> recordBlocks_;
    uint64_t recordBlockClock_ = 0;

    // A record decoded on a thread beside the analysis thread: its own
    // scratch, no message loop, nothing read but the record. One that needs
    // more (an attribute list naming other records, the cluster size found
    // from an index block) is declined and left to the analysis thread.
    struct TDetachedDecode {
        std::vector<uint8_t> Work;
        TFileNames Names;
        bool Declined = false;
    };
    TRecordStatus DecodeMFTRecord(PDriveInfo drive, std::span<const uint8_t> buf, int64_t iStart,
                                  bool canCheckForAnalysing, TFileArray& files, bool& haveMainRecord,
                                  std::string& volumeName, int64_t mftNumber, int64_t sectorNumber,
                                  int32_t offsetInSector, bool rootDirFastScan, int64_t* unreadableSectors,
                                  TDetachedDecode* detached);
    // Files the entries of a decoded base record in the catalog; True when there was one.
    bool FileRecordEntries(TDriveContext context, TFileArray& files);
    // WalkMFT with the records read and decoded on `threads` threads; False
    // when none could be started (nothing was filed then).
    bool WalkMFTOnThreads(TDriveContext context, bool canShowProgress, int threads);

    // Scratch of the per-record paths, kept to spare an allocation per record.
    std::vector<uint8_t> workBuffer_;
    std::vector<uint8_t> rawBuffer_;
    TFileNames namesBuffer_;
    TFileArray recordFiles_;
    // Catalog numbers of the deleted files with data the walk filed.
    std::vector<int64_t> deletedFiles_;
    // The cluster runs records in use hold, as the walk met them.
    std::vector<TLiveRun> liveRuns_;
    TLiveRunScratch liveScratch_;
};

extern TNTFS NTFS;

// The reader's state for a drive, made empty on first use.
TNTFSInfo& NTFSInfoOf(const TDriveInfo& drive);

// Partition search of a full scan: whether the sector at buf[offset] is a
// boot sector (or its copy) of a volume this reader confirms; see
// TFileSystemReader::PartRecProbe.
bool NTFSPartRecProbe(const TByteDynArray& buf, int64_t offset, TDriveContext scanned, int64_t sector,
                      TDriveInfo& candidate);

// Joins the NTFS reader to the dispatch by file system.
// Partition search of a full scan: looks for MFT record 0 in the sector at
// buf[offset] (sector `sector` of sub-drive `sub`) and binds the volume it
// places; see TFileSystemReader::PartRecAnalyseSector.
void NTFSPartRecAnalyseSector(const TByteDynArray& buf, int64_t offset, TDriveContext sub, int64_t sector,
                              bool canCheckNewDrive);

// Loose records of a full scan (records and index blocks met outside every
// volume found). Begin forgets the last scan's; Note takes the sector at
// sector[offset] (at byte deviceByte of the device); End files the records
// still outside every volume on the scan's NTFS sub-drive, placing the volume
// when index blocks allow; AddParkedFiles files the records whose number
// stayed unknown, numbered from their neighbours or under their own key.
void NTFSLooseBegin();
void NTFSLooseNote(std::span<const uint8_t> sector, int64_t offset, int64_t deviceByte, int64_t bytesPerSector);
void NTFSLooseEnd(TDriveContext main);
void NTFSAddParkedFiles(TDriveContext main);

// Where an index block of a folder lies: its VCN, its device byte, and the
// folder's index allocation runs and block size.
struct TNTFSIndexPlace {
    int64_t Vcn = 0;
    int64_t DeviceByte = 0;
    int64_t IndexBlockBytes = 4096;
    TNTFSRuns Runs;
};
// The volume these places imply: the cluster size (a power of two from the
// sector size to 2 MiB) and the device byte of cluster 0, agreed by at least
// two places and by more than any other pair; not before firstByte, on a
// sector boundary.
struct TNTFSGeometry {
    int64_t ClusterBytes = 0;
    int64_t VolumeByte = 0;
};
bool InferNTFSGeometry(const std::vector<TNTFSIndexPlace>& places, int64_t sectorBytes, int64_t firstByte,
                       TNTFSGeometry& result);

void RegisterNTFSReader();
// Joins the reader's block of saved analyses to its row (saved.cpp).
void UseSavedNTFSBlock(TFileSystemReader& reader);

// The volume's area map (the row's GetAreas).
bool NTFSAreas(TDriveContext drive, TVolumeAreas& result);
// MFT records across the table and its mirror, checked (structures.cpp).
TStructureTally NTFSCheckStructures(TDriveContext drive);
// The file an MFT row of the map names (the row's DecodeAreaRecord).
bool NTFSDecodeAreaRecord(TDriveContext drive, int64_t record, int64_t byte, TFile& result);
