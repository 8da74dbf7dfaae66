// Sector reading: the one road by which every byte of every drive is read.
#pragma once

#include <cstdint>
#include <string>

#include "engine/e_uDrives.h"

// Reads `sectorCount` sectors from the absolute sector `startingSector` of the
// drive's device (callers add the drive's FirstSector). `buffer` holds
// sectorCount x the drive's sector size bytes. Returns the bytes read, 0 on
// failure. Unread sectors of the buffer are zero-filled, never left stale.
int64_t ReadSectors(PDriveInfo drive, int64_t startingSector, int64_t sectorCount, void* buffer);

// Raw read from a device text. bytesPerSector 0 means 512. driveNumber names the
// drive record that holds the image data (-1: Drives.Current).
int64_t ReadDeviceSectors(const std::string& device, void* buffer, int32_t bytesPerSector,
                          int64_t startingSector, int64_t sectorCount, int32_t driveNumber);

bool OpenReadHandle(const std::string& device);
void CloseReadHandle();
void CloseDeviceHandles();

// `size` bytes from byte offset `start` of a drive, for the hex viewer.
TByteDynArray GetDriveData(TDriveInfo& drive, int64_t start, int64_t size);
