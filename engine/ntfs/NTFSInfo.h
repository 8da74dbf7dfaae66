// NTFS layout record of a drive.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/HugePages.h"

// Where one MFT record starts; Sector 0 = unknown. Sector is relative to the drive.
struct TMFTRecord {
    int64_t Sector = 0;
    int32_t Offset = 0;
};
// One entry per record, millions on a large volume: filled in huge pages.
using TMFTRecords = std::vector<TMFTRecord, THugePageAllocator<TMFTRecord>>;

struct TPartRecMFT {
    int64_t MFTNumber = 0;
    int64_t SectorNumber = 0;
};
using TPartRecMFTStructure = std::vector<TPartRecMFT>;

// A file found by partition search whose MFT number is not known yet; it
// reaches the catalog at the end of the search.
struct TUnknownFirstClusterFile {
    bool blnFolder = false;
    bool blnDeleted = false;
    int32_t aDriveNumber = 0;
    int64_t ParentCluster = 0;
    int64_t FirstCluster = 0;
    int64_t FirstSector = -1;
    int32_t OffsetInSector = 0;
    int64_t aSize = 0;
    int64_t DataStartingSector = -1;
    std::string strName;
    uint8_t Atributes = 0;  // bit 0 read-only, 1 hidden, 2 system, 3 archive, 4 compressed, 5 encrypted
    uint8_t FirstClusterInfo = 0;
    double TimeStamp[4] = {};  // created, modified, accessed, metadata modified
};

// What the analysis of a drive found damaged, reset when an analysis starts.
struct TNTFSDamage {
    // Structures the listing depends on ($MFT, its mirror, the root, the
    // boot sector) were damaged; Reason says which, one clause each.
    bool StructuresDamaged = false;
    std::string Reason;
    int64_t DamagedRecords = 0;     // MFT records torn, with a bad header or unreadable
    int64_t UnreadableSectors = 0;  // sectors of the MFT and its attribute lists that could not be read
};

struct TNTFSInfo {
    int32_t SectorsPerCluster = 0;
    int32_t MFTRecordSize = 1024;
    int64_t MFTFirstSector = 0;
    int64_t MFTMirrFirstSector = 0;  // 0 = unknown
    int64_t VolumeSectors = 0;       // the boot sector's count, in the drive's sectors; 0 = unknown
    TMFTRecords MFTStructure;
    TPartRecMFTStructure PartRecMFTStructure;
    std::vector<uint8_t> MFTUsage;
    bool IsMFTStructureFilled = false;
    bool IsClustersUsageFilled = false;
    std::vector<TUnknownFirstClusterFile> UnknownFirstClusterFiles;
    bool SystemDataFolderAdded = false;
    bool CanBeTruncated = true;
    int64_t LastMFTNumber = -1;
    // The layout was inferred from MFT record 0 by partition search: no boot sector holds it.
    bool LayoutFromMFT = false;
    // The drive holds records a full scan found outside every volume; the
    // cluster size and its start were inferred from index blocks (LooseGeometry).
    bool LooseRecords = false;
    bool LooseGeometry = false;
    TNTFSDamage Damage;
};
