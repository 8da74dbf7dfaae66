// Storage Spaces: the pool database that every pool disk keeps in a partition
// of its own (big-endian records in chains of 64-byte blocks), and each space
// of a pool as a drive whose 256 MiB rows of slabs are read as small arrays
// through the RAID engine.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "engine/base/RaidInfo.h"
#include "engine/base/e_uDriveInfo.h"

class TDrives;
struct TReadReport;
struct TVolumeLayers;

class TWSS {
public:
    static constexpr int64_t kSlabSize = 268435456;  // 256 MiB
    static constexpr int32_t kBlockSize = 262144;    // 256 KiB stripes within a row

    struct TPhysicalDisk {
        int32_t DriveNumber = -1;  // the partition that holds this disk's database
        int32_t NumberInPool = 0;
        uint64_t CommandSerialNumber = 0;
        uint8_t SDBBType = 0, Usage = 0;
        std::string GUID, PoolGUID, Name, Serial;
    };
    struct TVolume {
        uint64_t ID = 0, CommandSerial = 0, Size = 0;  // Size in bytes
        int32_t PositionInPool = 0;
        uint8_t ProvisionType = 0, OnDiskRaidType = 0;
        TRaidType RaidType = rtAuto;
        int32_t ColumnsCount = 0, CopiesCount = 0;
        std::string GUID, PoolGUID, Name, Description;
    };
    struct TSlab {
        uint64_t VolumeID = 0;
        int32_t VirtualDisk = 0;   // column within the row
        int32_t PhysicalDisk = 0;  // NumberInPool of the disk that holds it
        uint64_t CommandSerial = 0;
        uint64_t Offset = 0;       // the row's index within the volume
        uint64_t Slab = 0;         // the slab's index on the disk
    };
    struct TPool {
        uint64_t CommandSerialNumber = 0;
        int32_t BytesPerSector = 4096;
        std::string GUID, Name, Description;
        std::vector<TPhysicalDisk> PhysicalDisks;
        std::vector<TVolume> Volumes;
        std::vector<TSlab> Slabs;
    };
    // One partition's database as read.
    struct TDatabase {
        std::string PoolGUID, DiskGUID;
        TPool Pool;
    };

    // The bytes a database may occupy from its partition's start (header, control block and blocks).
    static int64_t DatabaseBytes(const uint8_t* head, size_t size, int32_t bytesPerSector, int64_t partitionBytes);
    // Parses a database from the bytes at its partition's start; false when it
    // has no header or control block, or its blocks do not fit the partition.
    // Chains missing a part are dropped.
    static bool ParseDatabase(const uint8_t* data, size_t size, int32_t bytesPerSector, int64_t partitionBytes,
                              TDatabase& database);
    // 16 bytes at `at` as four big-endian 32-bit groups of lower-case hex joined
    // by "-"; empty when they do not lie inside the buffer.
    static std::string GuidText(std::span<const uint8_t> buf, int64_t at);

    // Reads the databases of the listed partitions and adds (or updates) one drive per space.
    void FillDrives(TDrives& drives, bool canAddToTreeView);
    // Why the last FillDrives stopped early; empty when it ran its course.
    const std::string& Failure() const { return FFailure; }
    // Reads a space drive; bytes placed from the start of buffer, 0 for none.
    int64_t ReadSectors(PDriveInfo drive, int64_t startingSector, int64_t sectorCount, void* buffer,
                        TReadReport* report = nullptr);
    // The segments (rows of slabs) of a space, sorted by offset, each with its members.
    static std::vector<TWSSSegment> BuildSegments(const TVolume& volume, const TPool& pool, int32_t bytesPerSector,
                                                  int64_t sectors, const TDrives& drives);

private:
    std::string FFailure;
};

extern TWSS WSS;

// Joins the Storage Spaces layer to the core's hooks (run before LVM and the RAID metadata readers).
void RegisterWSSLayer(TVolumeLayers& layers);
