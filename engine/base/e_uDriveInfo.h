// The drive record: one disk, volume, partition, gap, image, found or virtual
// partition, or array.
//
// The record is small: what every drive has sits in it, what few drives have
// (geometry, image tables, array layouts, the user's overrides) sits in its
// details, allocated on first use. What a reader learns while analysing a
// drive lives in the reader's own state, keyed by the drive's Identity, and
// the catalog keeps its indexes the same way.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/base/DiskImageInfo.h"
#include "engine/e_uTypes.h"
#include "engine/base/RaidInfo.h"

struct TDiskGeometry {
    int64_t Cylinders = 0;
    uint32_t MediaType = 0;  // 11 = removable media
    uint32_t TracksPerCylinder = 0;
    uint32_t SectorsPerTrack = 0;
    uint32_t BytesPerSector = 0;
};

// What only some drives carry.
struct TDriveDetails {
    std::string Serial;
    TDiskGeometry DiskGeometry;
    TDiskImage DiskImage;
    TRaidInfo RaidInfo;
    TLVMInfo LVMInfo;
    TWSSInfo WSSInfo;
    // The values recognition found, which undo the user's overrides.
    TRaidInfo DefaultRaidInfo;
    int64_t DefaultFirstSector = 0;
    int64_t DefaultBytesPerSector = 0;
    int64_t DefaultSectorsCount = 0;
    int64_t DefaultSectorsPerCluster = 0;
};

// A new identity, never handed out before in this run.
uint64_t NewDriveIdentity();

// Owns one TDriveDetails; copies copy it. (A plain pointer: this header is
// included nearly everywhere and stays clear of <memory>.)
class TDriveDetailsHolder {
public:
    TDriveDetailsHolder() = default;
    TDriveDetailsHolder(const TDriveDetailsHolder& other) : details_(other.details_ ? new TDriveDetails(*other.details_) : nullptr) {}
    TDriveDetailsHolder(TDriveDetailsHolder&& other) noexcept : details_(other.details_) { other.details_ = nullptr; }
    TDriveDetailsHolder& operator=(const TDriveDetailsHolder& other)
    {
        if (this != &other) {
            TDriveDetails* copy = other.details_ ? new TDriveDetails(*other.details_) : nullptr;
            delete details_;
            details_ = copy;
        }
        return *this;
    }
    TDriveDetailsHolder& operator=(TDriveDetailsHolder&& other) noexcept
    {
        if (this != &other) {
            delete details_;
            details_ = other.details_;
            other.details_ = nullptr;
        }
        return *this;
    }
    ~TDriveDetailsHolder() { delete details_; }

    TDriveDetails& Get()
    {
        if (!details_) details_ = new TDriveDetails();
        return *details_;
    }
    const TDriveDetails& Get() const
    {
        static const TDriveDetails empty;
        return details_ ? *details_ : empty;
    }
    bool Has() const { return details_ != nullptr; }

private:
    TDriveDetails* details_ = nullptr;
};

struct TDriveInfo {
    std::string VolumeName;
    std::string Caption;
    std::string Drive;        // device text: a /dev path or an image path
    std::string DriveLetter;  // mount point of a mounted volume, disk number, image name ...
    int64_t FirstSector = 0;
    int64_t SectorsCount = 0;
    int64_t aFreeSize = -1;
    // Stable for the life of the drive, whatever its number; reader state and
    // catalog indexes are keyed by it. A copy of a record keeps it: the drive
    // list gives a record a fresh one when it already holds that identity.
    uint64_t Identity = NewDriveIdentity();
    int32_t BytesPerSector = 0;  // 0 = not yet known
    int32_t DriveIcon = 0;
    TDriveTypes DriveTypes;
    TPartitionTypes PartitionType;
    TReceivedType ReceivedType = rtUnknown;
    TFileSystem FileSystem = fsUnknown;
    TFileSystem DefaultSystem = fsUnknown;
    TAnalyseInformation Analysed = aiNone;
    TAnalyseInformation DeepAnalysed = aiNone;
    TDeviceKind DeviceKind = dkNone;
    bool CanBeAnalysed = true;
    bool IsSubDrive = false;
    std::vector<int32_t> Volumes;
    std::vector<int32_t> SubDrives;

    TDriveDetails& Details() { return details_.Get(); }
    const TDriveDetails& Details() const { return details_.Get(); }
    bool HasDetails() const { return details_.Has(); }

private:
    TDriveDetailsHolder details_;
};
using PDriveInfo = TDriveInfo*;

// What every reader entry point receives: the drive record and its number in
// the drive list (-1 for a record that is not in the list).
struct TDriveContext {
    TDriveInfo& Drive;
    int32_t Number = -1;
};
