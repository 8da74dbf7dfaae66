// Sector reading: the one road by which every byte of every drive is read.
//
// Sources are only ever opened read-only. A read never leaves stale bytes in
// the caller's buffer: whatever could not be read is zero-filled. A failed
// multi-sector read is retried sector by sector, so one bad sector does not
// hide its neighbours; requests are clamped to the drive's extent.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "engine/DiskImageInfo.h"
#include "engine/e_uDriveInfo.h"

class IBlockSource;

// What the sector layer asks of the drive list; the drive list sets these.
// Until then a drive's own sector size and extent are all there is.
struct TSectorLayerLinks {
    std::function<int32_t(const TDriveInfo& drive)> BytesPerSector;
    std::function<int64_t(TDriveInfo& drive)> DriveSize;
    // The listed drive with this number; nullptr for a wrong number.
    std::function<const TDriveInfo*(int32_t driveNumber)> DriveByNumber;
    // Calls visit for every listed drive until it returns True; that drive, or nullptr.
    std::function<const TDriveInfo*(const std::function<bool(const TDriveInfo&)>& visit)> FindDrive;
    std::function<const TVMwareInfo*(const std::string& device)> FindVMware;
};
TSectorLayerLinks& SectorLayerLinks();
// The sector size reads of the drive go by: its own, the list's answer, else 512.
int32_t DriveSectorSize(const TDriveInfo& drive);

// Reads `sectorCount` sectors from the absolute sector `startingSector` of the
// drive's device (callers add the drive's FirstSector). `buffer` holds
// sectorCount x the drive's sector size bytes. Returns the bytes actually read
// (sectors that failed or lie past the drive's end are zeros and not counted),
// 0 when nothing could be read.
int64_t ReadSectors(PDriveInfo drive, int64_t startingSector, int64_t sectorCount, void* buffer);

// Raw read from a device text. bytesPerSector 0 means 512. driveNumber names the
// drive record that holds the image data; -1 lets the image be found by its
// device text among the listed drives. Same result and zero-fill rules as ReadSectors.
int64_t ReadDeviceSectors(const std::string& device, void* buffer, int32_t bytesPerSector,
                          int64_t startingSector, int64_t sectorCount, int32_t driveNumber);

// The cached read handle: one device open at a time.
struct TReadSectorInfo {
    std::string LastDrive;  // device text the handle was opened for
    bool IsMountedCompressed = false;
    std::unique_ptr<IBlockSource> hFile;  // null when the open failed
};
extern TReadSectorInfo ReadSectorInfo;

// Makes the cached handle refer to `device`; True when it is usable. A device
// that could not be opened is not tried again until another one is read or
// the handle is closed.
bool OpenReadHandle(const std::string& device);
void CloseReadHandle();
void CloseDeviceHandles();

// The drive whose last read gave nothing, and the start of that read.
// Only compared, never dereferenced.
extern const TDriveInfo* FailedReadDrive;
extern int64_t FailedReadSector;

// Maps a 512-byte sector of a VMDK image to (extent file, sector in that file).
// `unallocated` is set for a sector of a grain that holds no data. When
// sectorsLeftInGrain is given it receives the sectors from this one to the end
// of its grain (or extent). False, and nothing changed, for a sector outside
// every extent.
bool MapVMwareSector(const TVMwareInfo& info, std::string& device, int64_t& sector, bool& unallocated,
                     int64_t* sectorsLeftInGrain = nullptr);

// `size` bytes from byte offset `start` of a drive, for the hex viewer. The
// result stops at the drive's end; empty when nothing could be read.
TByteDynArray GetDriveData(TDriveInfo& drive, int64_t start, int64_t size);
