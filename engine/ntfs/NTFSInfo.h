// NTFS layout record of a drive.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Where one MFT record starts; Sector 0 = unknown. Sector is relative to the drive.
struct TMFTRecord {
    int64_t Sector = 0;
    int32_t Offset = 0;
};
using TMFTRecords = std::vector<TMFTRecord>;

struct TPartRecMFT {
    int64_t MFTNumber = 0;
    int64_t SectorNumber = 0;
};
using TPartRecMFTStructure = std::vector<TPartRecMFT>;

// A file found by partition search whose MFT number stayed unknown.
struct TUnknownFirstClusterFile {
    int64_t FileNumber = 0;
    int64_t Sector = 0;
};

struct TNTFSInfo {
    int32_t SectorsPerCluster = 0;
    int32_t MFTRecordSize = 1024;
    int64_t MFTFirstSector = 0;
    TMFTRecords MFTStructure;
    TPartRecMFTStructure PartRecMFTStructure;
    std::vector<uint8_t> MFTUsage;
    bool IsMFTStructureFilled = false;
    bool IsClustersUsageFilled = false;
    std::vector<TUnknownFirstClusterFile> UnknownFirstClusterFiles;
    bool SystemDataFolderAdded = false;
    bool CanBeTruncated = true;
    int64_t LastMFTNumber = -1;
};
