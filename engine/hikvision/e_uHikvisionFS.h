// Hikvision video-recorder disks: the master sector and its copy, the two
// index areas naming each data block's camera and start time, one recording
// per data block (indexed ones under their camera's folder, unindexed
// non-empty blocks as deleted under "Unknown camera"), and recording data.
//
// Layout values are bounded before use: block sizes, counts and area
// offsets against the disk, entry counts per index block.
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
#include "engine/hikvision/HikvisionInfo.h"

inline constexpr TFileSystem fsHikvisionFS = TFileSystem(17);
inline constexpr int64_t kHikvisionIndexBlock = 4096;

// Decodes the master sector at byte `at` of buf; False when it is none or its layout is incomplete.
bool DecodeHikvisionMasterSector(std::span<const uint8_t> buf, int64_t at, THikvisionInfo& info);

struct THikvisionEntry {
    uint8_t CameraChannel = 255;
    TDateTime Time = 0;  // 0: no time
    int64_t DataOffset = 0;
};
// The entries of one index block whose data offsets lie in the data area.
void ReadHikvisionIndexBlock(std::span<const uint8_t> block, const THikvisionInfo& info,
                             std::vector<THikvisionEntry>& entries);
// Where the master-sector copy's disk image starts: right after the system logs.
int64_t HikvisionMasterSectorCopyOffset(const THikvisionInfo& info);
// The data blocks examined: from the data area to the first index area after it.
int64_t HikvisionDataBlocks(const THikvisionInfo& info);
// A recording's file name: its disk offset in decimal, as wide as the largest, and ".mov".
std::string HikvisionFileName(const THikvisionInfo& info, int64_t offset);

class THikvisionFS {
public:
    // True when buf holds a Hikvision master sector at byte aStart; no side effect.
    static bool IsPartition(std::span<const uint8_t> buf, int64_t aStart);

    bool GetDriveInfo(PDriveInfo drive);
    // Walks index area 1, else 2; false when neither is an index.
    bool WalkIndex(PDriveInfo drive, const std::function<bool(const std::vector<THikvisionEntry>&)>& visit);
    int64_t GetFreeSize(PDriveInfo drive);

    void AnalyseSystem(TDriveContext drive);
    void GetFiles(PDriveInfo drive, TFileArray& result, bool rootDirOnly, const TOnFilesGotten& onFilesGotten);
    void GetFileData(PDriveInfo drive, TByteDynArray& result, const TFile& file, int64_t start, int64_t size,
                     int32_t incDataSector);
    int64_t GetSizeOnDisk(PDriveInfo drive, const TFile& file);

    TPerDriveState<THikvisionInfo> Volumes;
};

extern THikvisionFS HikvisionFS;

THikvisionInfo& HikvisionInfoOf(const TDriveInfo& drive);

// The partition search's test of a sector holding a master sector: the disk it names.
bool HikvisionPartRecProbe(const TByteDynArray& buf, int64_t offset, TDriveContext scanned, int64_t sector,
                           TDriveInfo& candidate);

// A disk found by an index area's header alone (its master sector and the
// copy lost). The index blocks from indexOffset (bytes from the disk's
// start) are walked, through read (False: unreadable), until a second
// index area's header or 32 empty blocks; the recordings they name before
// the index give the data area's start and the block size (1 GiB unless
// their distances tell a smaller one). False when they name none.
using THikvisionRead = std::function<bool(int64_t at, std::vector<uint8_t>& out)>;
bool DeriveHikvisionLayout(const THikvisionRead& read, int64_t indexOffset, THikvisionInfo& info);
void HikvisionPartRecDoBeforeAnalyse();
void HikvisionPartRecAnalyseSectors(const TByteDynArray& buf, TDriveContext scanned, int64_t deviceSector,
                                    const uint8_t* marks = nullptr);
// The sectors the look above takes anything from: an index header.
std::vector<TProbeSignature> HikvisionPartRecWindowSignatures(int64_t bytesPerSector);
void HikvisionPartRecDoAfterAnalyse(TDriveContext scanned);

// Joins the Hikvision reader to the reader table.
void RegisterHikvisionReader();
// Joins the reader's block of saved analyses to its row (saved.cpp).
void UseSavedHikvisionBlock(TFileSystemReader& reader);

// The volume's area map (the row's GetAreas).
bool HikvisionAreas(TDriveContext drive, TVolumeAreas& result);
