// What the properties window reads from the user and writes to a drive: typed
// counts with any digit grouping, and a volume's file system, geometry and
// cluster size, checked as a whole before any of it reaches the drive record
// (and so a reader).
#pragma once

#include <cstdint>
#include <string>

#include <QString>

#include "engine/base/e_uDriveInfo.h"

enum TTypedNumber : uint8_t {
    tnOk,
    tnEmpty,      // nothing typed
    tnNotNumber,  // letters, a sign, a fraction or misplaced group separators
    tnTooLarge    // more than a 64-bit count holds
};

// A count of 0 or more as typed: digits, optionally grouped in threes by one
// kind of separator (comma, dot, apostrophe, or any space, the no-break and
// narrow no-break spaces included), or grouped as the user's locale groups.
TTypedNumber ParseTypedCount(const QString& text, int64_t& value);
// The message for a refused field; empty for tnOk.
QString TypedNumberMessage(TTypedNumber result, const QString& field);

struct TVolumeValues {
    TFileSystem FileSystem = fsUnknown;
    int64_t FirstSector = 0;
    int64_t SectorsCount = 0;
    int32_t BytesPerSector = 0;
    int64_t SectorsPerCluster = 0;  // 0: none chosen, or the system has no clusters
};

// The record's values (the cluster size through its reader) and those
// recognition found, which Reset shows.
TVolumeValues CurrentVolumeValues(const TDriveInfo& drive);
TVolumeValues DetectedVolumeValues(const TDriveInfo& drive);

// Bytes of the device a drive's sectors are read from, for the bound of its
// geometry; -1 when reading goes through layers or an image format whose
// file size is not the device's.
int64_t DeviceBytesOf(const TDriveInfo& drive);

// Empty when the values can be stored, else why not: a first sector or count
// out of range, a volume that would end past its device (deviceBytes > 0) or
// overflow, a cluster or block larger than the file system can name.
std::string CheckVolumeValues(const TVolumeValues& values, int64_t deviceBytes);
// The same for the sector count and size of a physical drive.
std::string CheckPhysicalValues(int64_t sectorsCount, int32_t bytesPerSector, int64_t deviceBytes);

// Writes checked values into the record; the cluster size goes to the reader
// of the new file system, as sectors of the new sector size.
void ApplyVolumeValues(TDriveInfo& drive, const TVolumeValues& values);
