// Drives that other drives hold: the sub-drives of an analysis, the volumes a
// full scan finds on its way, virtual partitions; and how drives leave the
// list (one, a drive's sub-drives, the user's close command).
//
// A drive number is valid until the next removal, which renumbers the drives
// behind it; everything here that removes several drives resolves them to
// their identities first.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/base/e_uWindowMarks.h"
#include "engine/base/e_uDriveInfo.h"
#include "engine/e_uTypes.h"

struct TRecognitionProbe;

// What the partition search of a full scan keeps of the drive it scans.
struct TPartRecInfo {
    int32_t MainDrive = -1;
    // Partitions of the main drive's table (drive numbers), when it is a disk.
    std::vector<int32_t> Volumes;
    // Volumes found and walked whole: sectors [First, First + Count) of the
    // device, and the file system. Placeholders skip what these cover.
    struct TFoundVolume {
        int64_t FirstSector = 0;
        int64_t SectorsCount = 0;
        TFileSystem FileSystem = fsUnknown;
    };
    std::vector<TFoundVolume> Found;
    // Candidates whose file system could not be confirmed (kept for a report).
    int64_t Rejected = 0;
    // Time spent walking the volumes found, apart from the pass itself.
    double WalkSeconds = 0;
};
extern TPartRecInfo PartRecInfo;

// Smallest volume the find-partitions search accepts (a full scan takes every confirmed volume).
constexpr int64_t PART_REC_MIN_BYTES = 0xA00000;

// A new sub-drive of driveNumber covering all of it; its number, -1 when none was made.
int32_t AddSubdrive(int32_t driveNumber, int32_t driveIcon);
// A sub-drive of the given file system, prepared for the catalog.
int32_t PartRecAddSubdrive(int32_t parentDrive, TFileSystem fileSystem);

// The steps of a full scan (sector numbers relative to the scanned drive).
void PartRecClearInfo(int32_t driveNumber);
void PartRecCheckForExistPartition(int32_t driveNumber, int64_t sector, const TByteDynArray& buf, int64_t offset);
void PartRecCheckForNewPartition(int32_t driveNumber, int64_t sector, const TByteDynArray& buf, int64_t offset);
int64_t PartRecCheckSubDrivesForEnd(int64_t sector, bool atEnd);
// Marks the sectors of a window that the two checks above may take, and those
// where a probe of `also` may hold (all of them for a drive the search was not
// made ready for); with them, when it can, the sectors where a probe of
// `looks` may hold, by bit in lookMarks (true when it did).
bool PartRecMarkWindow(int32_t driveNumber, int64_t firstSector, const TByteDynArray& buf, int64_t bytesPerSector,
                       int64_t count, std::vector<uint8_t>& marks, const std::vector<const TRecognitionProbe*>& also,
                       const std::vector<const TRecognitionProbe*>& looks = {}, uint8_t* lookMarks = nullptr);
// Marks where a listed volume starts, as PartRecMarkWindow does.
void PartRecMarkVolumeStarts(int32_t driveNumber, int64_t firstSector, int64_t count, std::vector<uint8_t>& marks);
// PartRecMarkWindow's first look as the probes stand now, for windows read
// later and looked at on other threads; PartRecMarkVolumeStarts adds the rest.
// Null when the drive is not the one the search was made ready for.
TFirstLook PartRecWindowLook(int32_t driveNumber, int64_t bytesPerSector,
                              const std::vector<const TRecognitionProbe*>& also,
                              const std::vector<const TRecognitionProbe*>& looks);
void PartRecDoAfterAnalyse(int32_t driveNumber);
// A volume a reader found by its own structures during the scan: a
// candidate made by PartRecCandidate (a range of the scanned drive's device)
// with FirstSector absolute on the device, SectorsCount, FileSystem and the
// reader's state for it. Bound to a sub-drive and walked unless it is known
// or not inside the scanned drive; True when it was taken. The
// candidate's reader state is released either way.
TDriveInfo PartRecCandidate(int32_t driveNumber);
bool PartRecAddFoundVolume(int32_t driveNumber, TDriveInfo& candidate);
// The open sub-drive of the main drive that collects what fileSystem's reader
// finds outside every volume found (loose records and folders); -1 when none.
int32_t PartRecPlaceholder(TFileSystem fileSystem);
// That sub-drive, or else a new one of the main drive mainNumber for it; -1
// when none could be made.
int32_t PartRecLooseSubDrive(int32_t mainNumber, TFileSystem fileSystem);
// The first sector of the found volume of fileSystem's kind that covers the
// device sector; -1 when none does.
int64_t PartRecFoundVolumeAt(int64_t deviceSector, TFileSystem fileSystem);
// Makes the candidate the volume of fileSystem that starts at device byte
// startByte and holds volumeBytes, in sectors of bytesPerSector; True when a
// volume found already starts there (a further copy: nothing to read again).
bool PartRecPlaceCandidate(TDriveInfo& candidate, TFileSystem fileSystem, int64_t startByte, int64_t volumeBytes,
                           int64_t bytesPerSector);

// Removes a drive: its volumes when it is a disk, its sub-drives, its
// catalog; every other drive's references are renumbered.
void DeleteDrive(int32_t driveNumber);
void DeleteSubdrives(int32_t driveNumber);
// Removes the unallocated-space entries of every whole disk that an array, a
// logical volume or a storage space takes as a member: that area is the
// array's. One drive-list update; with `notify`, a single OnDeleted with the
// lowest number removed at its end. The number of entries removed.
int32_t DropUnallocatedAreasOfMembers(bool notify = true);
// The user's close command: asks, then removes the drives, highest number
// first, by identity. False when the user declined or nothing was removed.
bool CloseDisks(const std::vector<int32_t>& driveNumbers, bool ask = true);
bool CanCloseDisk(int32_t driveNumber);
bool CanFindPartitions(int32_t driveNumber);
// A virtual partition of a drive (sectors absolute on its device); -1 for a wrong drive.
int32_t CreateVirtual(int32_t driveNumber, int64_t firstSector, int64_t sectorsCount);
int32_t GetParentDriveForSubDrive(int32_t subDrive);
// Moves the catalog and the parent index of drive `number` to `dest`, then removes `number`.
void MergeDriveInto(int32_t number, int32_t dest);

// `length` bytes from byte `deviceByte` of the drive's device (a byte
// position counted from sector 0 of the device); False when any could not be read.
bool PartRecReadBytes(TDriveInfo& drive, int64_t deviceByte, int64_t length, TByteDynArray& out);

// The first bytes of a sector the partition search is testing, with where it lies.
struct TScannedSector {
    int64_t BytesPerSector = 0;
    int64_t DeviceByte = 0;  // the sector's first byte on the device
    TByteDynArray Bytes;
};
// `length` bytes from the start of sector `sector` (counted from the drive's
// first sector); False when the drive has no sector size or any byte could
// not be read.
bool PartRecReadScannedSector(TDriveInfo& drive, int64_t sector, int64_t length, TScannedSector& out);

// Sets the analysis driver's links that are still unset to the routines above.
void LinkPartitionSearch();
