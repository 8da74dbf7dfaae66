// Partition tables: MBR with its chain of extended boot records, GUID
// partition tables and Apple partition maps, read through ReadSectors.
#pragma once

#include <cstdint>
#include <string>

#include "engine/drives/e_uDrives.h"

class TPartitionsInfo {
public:
    // Every disk of the machine with its geometry and partitions.
    TPhysicalDrives GetPhysicalDrives();
    // The disk view of a drive that is a whole disk (a mounted image); false
    // while its sector size is unknown.
    bool GetPhysicalDrive(const TDriveInfo& drive, TPhysicalDrive& result);
    // The partition table of a drive, sectors counted from sector 0 of its device.
    TVolumes GetVolumes(const TDriveInfo& drive);

    struct TStyleInfo {
        PARTITION_STYLE Style = PARTITION_STYLE_RAW;
        int64_t GPTStart = 0;
        int64_t APMBlockSize = 0;
        int64_t APMEntryCount = 0;
    };
    TStyleInfo GetPartitionStyle(const TDriveInfo& drive);
    void FillPhysicalDrive(TDriveInfo& scratch, const TDiskGeometry& geometry, int64_t diskSize,
                           TPhysicalDrive& disk);
    void ReadMBRChain(const TDriveInfo& drive, TVolumes& volumes);
    // The partitions of the GPT whose header lies at headerSector; false when
    // the header or its entry array does not check out.
    bool ReadGPT(const TDriveInfo& drive, int64_t headerSector, TVolumes& volumes);
    // ReadGPT at the first genuine header from sector `from` to the end of the search window.
    bool SearchGPT(const TDriveInfo& drive, int64_t from, TVolumes& volumes);
    void ReadApplePartitionMap(const TDriveInfo& drive, int64_t blockSize, int64_t entryCount, TVolumes& volumes);
};

extern TPartitionsInfo PartitionsInfo;

// The registry text form of a GUID stored in on-disk (mixed-endian) order:
// "{C12A7328-F81F-11D2-BA4B-00A0C93EC93B}".
std::string GuidToText(const uint8_t guid[16]);
