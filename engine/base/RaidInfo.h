// Layout records of arrays and volume managers, held by every drive record.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

enum TRaidType : uint8_t {
    rtAuto, rt0, rt1, rt4, rt5, rt6, rt1e, rt5e, rt5ee, rt01, rt10, rt50, rt60, rtJbod
};

enum TRaidBlockOrder : uint8_t {
    rboNone, rboNear, rboInterleaved, rboFar, rboLeftParity, rboRightParity,
    rboLeftSynchronous, rboLeftAsynchronous, rboRightSynchronous, rboRightAsynchronous,
    rboLeftSynchronousQP, rboLeftAsynchronousQP, rboRightSynchronousQP, rboRightAsynchronousQP,
    rboLeftSynchronousP_Q, rboLeftAsynchronousP_Q, rboHP
};

enum TRaidByteOrder : uint8_t { rboAuto, rboStandard, rbo4ByteReverse };

enum TRaidStatus : uint8_t { rsUnknown, rsGood, rsRecoverable, rsBroken };

enum TRaidManufacturer : uint8_t {
    rmUnknown, rmAdaptec, rmApple, rmDDF, rmDell, rmFujitsu, rmHP, rmIBM, rmIntel, rmLinux,
    rmNEC, rmNvidia, rmOracle, rmPanasonic, rmSilicon, rmVia, rmVMware, rmWindows
};

// One member of an array; a DriveNumber outside the drive list marks a missing member.
struct TRaidDisk {
    int32_t DriveNumber = -1;
    int64_t Offset = 0;  // bytes from the member's start to the first byte of array data
    int64_t Size = 0;    // bytes of array data on the member; 0 = not given
};

struct TRaidInfo {
    TRaidManufacturer Manufacturer = rmUnknown;
    TRaidStatus Status = rsUnknown;
    TRaidType RaidType = rtAuto;
    TRaidBlockOrder BlockOrder = rboNone;
    int32_t BlockSize = 0;
    int32_t DisksInGroup = 0;
    bool ParityGroupOffset = false;
    int32_t RotateParity = 0;
    int32_t RotateFirstParity = 0;
    bool ParityQAbsoluteDiskNumbers = false;
    int32_t Copies = 0;  // RAID 1E: copies of each block; 0 = two
    int32_t BytesPerSector = 0;
    TRaidByteOrder ByteOrder = rboAuto;
    std::string Name;
    std::string Uuid;  // the array's identifier in its metadata; empty when none
    int64_t Size = 0;
    std::vector<TRaidDisk> Disks;
};
using TRaidsInfo = std::vector<TRaidInfo>;

struct TLVMStripe {
    int32_t DriveNumber = -1;
    int64_t StartingSector = 0;  // 512-byte sectors, relative to the member's FirstSector
};

struct TLVMSegment {
    int64_t Offset = 0;  // first sector of the segment in the logical volume
    int64_t Size = 0;    // sectors
    TLVMStripe Stripe;
    TRaidInfo Raid;
};

struct TLVMInfo {
    std::string Name;
    std::string ID;
    std::vector<TLVMSegment> Segments;
};

struct TWSSSegment {
    int64_t Offset = 0;  // sectors of the volume
    int64_t Size = 0;
    TRaidInfo Raid;
};

struct TWSSInfo {
    std::vector<TWSSSegment> Segments;
};
