// ReFS reader: the volume header and its copy, superblock and checkpoints,
// B+ tree pages (live and deleted rows), the object ID and container tables,
// directory tables into the catalog, file data and streams by extent, and the
// map of the volume's named metadata areas.
//
// Two layouts: version 1 (16 KiB blocks, 48-byte page headers) and version 2
// and later (pages by cluster, 80-byte headers with signatures, virtual
// cluster numbers translated through the container table). Every on-disk
// value is bounded before it is used as a size or a position; tree walks keep
// a visited set and a page budget.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "engine/base/e_uDriveInfo.h"
#include "engine/base/e_uFileInfo.h"
#include "engine/base/e_uReaderState.h"
#include "engine/base/e_uReaderTable.h"
#include "engine/e_uTypes.h"
#include "engine/refs/ReFSInfo.h"
#include "engine/refs/layout.h"

inline constexpr TFileSystem fsReFS = TFileSystem(6);

inline constexpr int64_t REFS_ROOT_OBJECT = 0x600;
inline constexpr int64_t REFS_SUPERBLOCK_BLOCK = 30;

// A leaf page of a tree.
struct TReFSPointer {
    bool Deleted = false;
    bool Virtual = false;  // the block still needs translating
    int64_t Block = 0;
};

struct TReFSStructureRecord {
    bool Deleted = false;
    int64_t Address = 0;
    std::string Name;
};
struct TReFSStructureIndex {
    bool AddressInSectors = false;  // else blocks
    std::string Name;
    std::vector<TReFSStructureRecord> Records;
};
using TReFSStructure = std::vector<TReFSStructureIndex>;

// One stream of an entry, with where its bytes are.
struct TReFSExtent {
    int64_t FileOffset = 0;  // clusters
    int64_t Block = 0;       // 0: not allocated
    int64_t Count = 0;
};
struct TReFSStream {
    TADS ADS;
    int64_t AllocatedSize = 0;
    std::vector<TReFSExtent> Extents;  // sorted by FileOffset, none overlapping
    TByteDynArray InternalData;
    bool Resident = false;
};

class TReFS {
public:
    // True when buf holds a ReFS volume header at byte aStart; no side effect.
    static bool IsPartition(std::span<const uint8_t> buf, int64_t aStart);

    // The header (main, else the copy in the volume's last sector), then the
    // superblock, checkpoint and tables. A bad header changes nothing.
    bool GetDriveInfo(PDriveInfo drive);
    // The header at buf[at] for this drive, then its tables.
    bool GetDriveInfo(PDriveInfo drive, std::span<const uint8_t> buf, int64_t at);

    // For a volume found by its header copy at absolute sector `sector` of
    // parent: moves the volume's first sector back to its start when the
    // header there counts the same sectors.
    void GetFirstSector(PDriveInfo parent, PDriveInfo drive, int64_t sector);

    void AnalyseSystem(TDriveContext drive);
    void DoBeforeAnalyse(TDriveContext drive);
    void DoAfterAnalyse(TDriveContext drive);
    void GetFiles(PDriveInfo drive, TFileArray& result, bool rootDirOnly, const TOnFilesGotten& onFilesGotten);

    void GetFileData(PDriveInfo drive, TByteDynArray& result, const TFile& file, int64_t start, int64_t size,
                     int32_t adsNumber, int32_t incDataSector);
    void GetFileFragments(PDriveInfo drive, const TFile& file, TFileFragments& result);
    int64_t GetSizeOnDisk(PDriveInfo drive, const TFile& file);
    void FillADS(PDriveInfo drive, const TFile& file, TADSDynArray& result);
    void FillStructure(PDriveInfo drive, TReFSStructure& result);
    void ClearMemory();

    // --- Pages and tables (also for tests) ---------------------------------
    int64_t PageSize(const TDriveInfo& drive);
    int64_t PageHeaderSize(const TDriveInfo& drive);
    int64_t TranslateBlock(const TDriveInfo& drive, int64_t block);
    // Clusters from a virtual block that translate to consecutive clusters.
    int64_t ContiguousClusters(const TDriveInfo& drive, int64_t block, int64_t most);
    // The drive-relative sector of a block; -1 when it does not fit.
    int64_t BlockToSector(const TDriveInfo& drive, bool absolute, int64_t block);
    // A page, zero-filled where it could not be read; False when nothing was read.
    bool ReadPage(PDriveInfo drive, bool absolute, int64_t block, std::vector<uint8_t>& buf);
    bool CheckPage(const TDriveInfo& drive, std::span<const uint8_t> buf, uint32_t signature, int64_t& addr,
                   int64_t& objId);
    // The leaf pages under block; never follows a child whose level does not
    // fall, nor a page already met, nor more pages than the volume holds.
    void CollectLeaves(PDriveInfo drive, bool absolute, std::vector<TReFSPointer>& result, bool deleted, int64_t block);
    bool FindObjectBlock(const TDriveInfo& drive, int64_t id, int64_t& block);
    std::vector<TReFSStream> LoadStreams(PDriveInfo drive, const TFile& file);
    // A volume a full scan made from loose pages: the container table from
    // containerBlock (0: none), then the directory leaves at leafBlocks
    // (clusters from the volume's start), their entries deleted.
    void AnalyseLoosePages(TDriveContext drive, int64_t containerBlock, const std::vector<int64_t>& leafBlocks);

    TPerDriveState<TReFSInfo> Volumes;

private:
    struct TWalk;
    bool ParseHeader(PDriveInfo drive, std::span<const uint8_t> buf, int64_t at);
    bool FindSuperblock(PDriveInfo drive);
    bool ReadSuperblock(PDriveInfo drive, int64_t block, int64_t refs[2]);
    bool ReadCheckpoint(PDriveInfo drive, int64_t block);
    void CollectLeavesFrom(PDriveInfo drive, bool absolute, int32_t maxLevel, std::vector<TReFSPointer>& result,
                           bool deleted, int64_t block, std::unordered_set<int64_t>& visited, int64_t& budget);
    void LoadObjectIDTable(PDriveInfo drive);
    bool LoadContainerTable(PDriveInfo drive, int64_t block);
    void LoadVolumeName(PDriveInfo drive);
    void ReadAllocatorFreeSize(PDriveInfo drive);
    // object: the folder the object ID table says lies there, 0 when the page is found by a scan.
    bool WalkDirectoryTable(PDriveInfo drive, TWalk& walk, bool deleted, bool absolute, int64_t block, bool leafOnly,
                            int64_t object = 0);
    void WalkObjectIDTable(PDriveInfo drive, TWalk& walk, bool withProgress);
    void LinearScan(PDriveInfo drive, TWalk& walk, bool withProgress);
    void AddWalkedFiles(TDriveContext drive, TWalk& walk, bool useIsAdded);
    int64_t MaxPages(const TDriveInfo& drive);

    // The last entry's streams, keyed by drive, page and entry.
    struct TCacheKey {
        uint64_t Drive = 0;
        int64_t Page = -1, Id = -1;
        bool Folder = false;
        std::string Name;
        bool operator==(const TCacheKey&) const = default;
    };
    std::vector<uint8_t> walkPage_;
    TCacheKey cacheKey_;
    std::vector<TReFSStream> cacheStreams_;
    // Folders handed to the catalog in this run: object ID -> live (1) / deleted only (0).
    std::unordered_map<int64_t, bool> addedFolders_;
};

extern TReFS ReFS;

TReFSInfo& ReFSInfoOf(const TDriveInfo& drive);

// Whether the header (or header copy) in the scanned sector at buf[offset]
// names a volume whose superblock reads from the start it gives; for
// TFileSystemReader::PartRecProbe.
bool ReFSPartRecProbe(const TByteDynArray& buf, int64_t offset, TDriveContext scanned, int64_t sector,
                      TDriveInfo& candidate);

// A tree page met by a full scan on its own: a version 2+ "MSB+" page, or a
// version 1 page (no signature; its fixed words and own address checked).
enum class TReFSLoosePageKind : uint8_t { Container, Directory, VolumeInfo };
struct TReFSLoosePage {
    TReFSLoosePageKind Kind = TReFSLoosePageKind::Directory;
    uint8_t Version = 3;  // 1 or 3: the layout of its header and rows
    uint8_t Level = 0;    // of its node; 0 a leaf
    uint8_t ChildCount = 0;
    int64_t Address = 0;  // its own cluster (version 1: 16 KiB block) from the volume's start
    int64_t Object = 0;   // 11 or 12 the container table, 0x500 or 0x501 volume information, from 0x600 a directory
    int64_t Sector = 0;   // where it lies (device sector), set by the scan
    int64_t Children[2] = {};  // the first live children of an internal node
};
// False when buf[at] starts no page of the container table, volume
// information or a directory; the node is read as far as buf goes.
bool DecodeReFSLoosePage(std::span<const uint8_t> buf, int64_t at, TReFSLoosePage& out);
// The device sector where the volume of a page found at pageSector starts,
// counting its address back in clusters of sectorsPerCluster; False when
// that lies before firstSector.
bool ReFSLooseVolumeStart(int64_t pageSector, int64_t address, int64_t sectorsPerCluster, int64_t firstSector,
                          int64_t& start);
// Name, versions and creation time from the rows of a volume-information
// leaf page (deleted rows too); False when it names no volume.
struct TReFSLooseVolumeInfo {
    int64_t Sector = 0;
    uint8_t Version = 3;  // of the page's layout
    std::string Name;
    uint8_t MajorVersion = 0, MinorVersion = 0;  // 0: no information row
    int64_t CreationTime = 0;
};
bool DecodeReFSLooseVolumeInfo(std::span<const uint8_t> buf, int64_t at, const TReFSLoosePage& page,
                               TReFSLooseVolumeInfo& out);
// Clusters of a version 2+ volume from an internal container-table page:
// the first of 8, 16 ... 65536, 1, 2, 4 sectors under which one of its
// children, counted from the volume start the page's own address gives,
// is a container-table page with that address. 0 when none is.
// readPage(sector, buf): 16 KiB at a device sector; False when unreadable.
int64_t ReFSProbeSectorsPerCluster(const TReFSLoosePage& page, int64_t firstSector,
                                   const std::function<bool(int64_t sector, std::vector<uint8_t>& buf)>& readPage);
// Clusters of a version 2+ volume from a leaf container-table page: the
// first of the same sizes under which another container page, of another
// address, counts back to the same volume start (the table and its copy lie
// apart by as many clusters as their addresses say). 0 when none does.
int64_t ReFSPairedSectorsPerCluster(const TReFSLoosePage& page, std::span<const TReFSLoosePage> containers,
                                    int64_t firstSector);
// The full scan's loose-page pass: TFileSystemReader::PartRecDoBeforeAnalyse,
// PartRecAnalyseSector and PartRecDoAfterAnalyse.
void ReFSLooseBegin();
void ReFSPartRecAnalyseSector(const TByteDynArray& buf, int64_t offset, TDriveContext sub, int64_t sector,
                              bool canCheckNewDrive);
void ReFSLooseEnd(TDriveContext main);

// Joins the ReFS reader to the reader table.
void RegisterReFSReader();
// Joins the reader's block of saved analyses to its row (saved.cpp).
void UseSavedReFSBlock(TFileSystemReader& reader);

// The volume's area map (the row's GetAreas).
bool ReFSAreas(TDriveContext drive, TVolumeAreas& result);
