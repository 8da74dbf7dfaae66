// The RAID engine: layout rules, address mapping, reading with parity rebuild,
// and assembled arrays as drives of the drive list.
//
// An array is a TRaidInfo (engine/base/RaidInfo.h): its kind, block order and block
// size and its members in column order. A member is missing when its drive
// number is not in the drive list; it keeps its column, and its blocks are
// rebuilt from parity where the kind has enough of it. Data that can be
// neither read nor rebuilt reads as zeros and is reported as unreadable.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/base/e_uDriveInfo.h"
#include "engine/base/e_uFileInfo.h"
#include "engine/sectors/e_uReadSectors.h"

class TDrives;

// An array found by metadata or by hand, with the volumes found on it.
struct TRaidFound {
    double Recoverability = 0;
    bool CanShow = false;
    // File-system structures read across the members to score the layout, and
    // those that contradicted the others.
    int32_t StructuresChecked = 0;
    int32_t StructuresFailed = 0;
    // Parity rows read across the members (XOR, and RAID 6's Q syndrome) and
    // those whose parity did not match their data.
    int32_t ParityChecked = 0;
    int32_t ParityFailed = 0;
    TRaidInfo Info;
    std::vector<TDriveInfo> Drives;
};
using TRaidsFound = std::vector<TRaidFound>;

class TRaid {
public:
    // One member read of a read plan. A block whose member is missing carries
    // the plan of its parity row when the kind can rebuild it.
    struct TRaidReadBlock {
        int32_t DataBlockNumber = 0;  // RAID 1: the member read; rebuild: the wanted block's index in ParityData
        int32_t DriveNumber = -1;
        int32_t Column = -1;          // the member's column in the array
        int64_t Offset = 0;           // bytes from the member's start to this copy's data area
        int64_t StartingSector = 0;   // array sectors from Offset; -1 = at or past the member's end
        int64_t SectorCount = 0;
        int32_t DrivePosParityP = -1;
        int32_t DrivePosParityQ = -1;
        int32_t ParityColumns = 0;    // columns of the parity row (the group for RAID 50/60)
        int32_t ParityFirstColumn = 0;  // absolute column of the row's column 0
        std::vector<TRaidReadBlock> ParityData;
        std::vector<TRaidReadBlock> ParityP;
        std::vector<TRaidReadBlock> ParityQ;
    };
    using TRaidReadBlocks = std::vector<TRaidReadBlock>;

    // Where one block of BlockSize bytes lies: the placement the read plan uses.
    struct TRaidBlockPlace {
        int32_t Column = -1;      // absolute column of the block (of the chosen copy)
        int64_t MemberRow = 0;    // block row on that member, from its Offset
        int64_t ExtraOffset = 0;  // bytes added to the member's Offset (far copies)
        int32_t P = -1, Q = -1, Spare = -1;  // absolute columns of the row's parity and spare blocks
    };

    // Layout tables and predicates.
    static void ClearInfo(TRaidInfo& info);
    static int32_t GetMinimumDisks(TRaidType type);
    static std::vector<TRaidBlockOrder> GetBlockOrders(TRaidType type);
    static bool HasBlockOrders(TRaidType type) { return !GetBlockOrders(type).empty(); }
    static std::vector<int32_t> GetAllBlockSizes(TRaidType type, bool includeRare, int32_t addSize);
    static bool HasBlockSizes(TRaidType type) { return !GetAllBlockSizes(type, true, -1).empty(); }
    // The array sector sizes to try for a choice: 512 then 4096 for 0 or less, else the choice.
    static std::vector<int32_t> GetBytesPerSector(int32_t bytesPerSector);
    // The byte orders to try for a choice: standard then 4-byte reverse for rboAuto, else the choice.
    static std::vector<TRaidByteOrder> GetByteOrders(TRaidByteOrder byteOrder);
    // The parity group offsets to try: both for RAID 50 and 60, else none.
    static std::vector<bool> GetAllParityGroupOffsets(TRaidType type);
    static bool HasDisksInGroup(TRaidType type);
    // Kinds whose groups may start their parity one column on, and kinds whose parity rotates.
    static bool HasParityGroupOffset(TRaidType type) { return type == rt50 || type == rt60; }
    static bool HasRotateParity(TRaidType type)
    {
        return type == rt5 || type == rt6 || type == rt5e || type == rt5ee || type == rt50 || type == rt60;
    }
    static std::vector<int32_t> GetDisksInGroup(TRaidType type, int32_t disks);
    static int32_t GetDisksInGroup(const TRaidInfo& info);
    static int32_t GetGroupCount(int32_t disks, int32_t disksInGroup);
    static bool HasUndetectedFields(const TRaidInfo& info);
    static bool IsRaidBroken(const TRaidInfo& info) { return info.Status != rsGood && info.Status != rsRecoverable; }
    // Copies of each block of a RAID 1E array (two unless the layout says more).
    static int32_t GetCopies(const TRaidInfo& info);
    static bool Same(const TRaidInfo& a, const TRaidInfo& b);
    static bool UpdateDisksCount(TRaidInfo& info);

    // These test members against the drive list.
    static bool IsMemberPresent(int32_t driveNumber);
    // Usable bytes of the array; 0 for a kind without a defined size.
    static int64_t GetSize(const TRaidInfo& info);
    // Recoverable only when every byte the array maps can be read or rebuilt.
    static TRaidStatus GetStatus(const TRaidInfo& info);

    // Display texts.
    static std::string GetType(TRaidType type, bool useUnknown, bool withInfo);
    static std::string GetStatus(TRaidStatus status);
    static std::string GetBlockOrder(TRaidBlockOrder order);
    // As the properties show it: "Automatic" rather than "none" for a kind that has orders.
    static std::string GetBlockOrderForProperties(TRaidType type, TRaidBlockOrder order);
    static std::string GetByteOrder(TRaidByteOrder order);
    // Caption of a volume found on a candidate array: its caption and file
    // system, then its size and, for a volume with a file system and
    // filesInRoot 0 or more, the number of entries in its root folder.
    static std::string GetDriveCaption(const TDriveInfo& drive, int32_t filesInRoot);

    // Address mapping (see mapping.cpp). bytesPerSector is the array's sector size.
    static TRaidReadBlocks GetReadBlocks(const TRaidInfo& info, int64_t startingSector, int64_t sectorCount,
                                         int32_t bytesPerSector);
    // Array block `block` as the read plan places it, copy `copy` of a mirrored
    // kind (0 the first), whatever members are present; False when not placed.
    static bool GetBlockPlace(const TRaidInfo& info, int64_t block, int32_t copy, TRaidBlockPlace& place);
    // Copies the placement knows of each block (members of RAID 1, mirrors of 01/10/1E).
    static int32_t GetBlockCopies(const TRaidInfo& info);
    static int32_t GetParityCol50(int64_t row, TRaidBlockOrder order, int32_t groups, int32_t group,
                                  int32_t disksInGroup, int32_t rotateParity, int32_t rotateFirstParity,
                                  bool parityGroupOffset);
    static void GetParityCol60(int64_t row, TRaidBlockOrder order, int32_t groups, int32_t group,
                               int32_t disksInGroup, int32_t rotateParity, int32_t rotateFirstParity,
                               bool parityGroupOffset, int32_t& parityP, int32_t& parityQ);

    // Reads sectorCount array sectors of bytesPerSector bytes (0 = 512) into
    // buffer. Returns the bytes the plan covers (what could not be read or
    // rebuilt is zeros there and reported as unreadable), 0 for an empty plan.
    // `report`, when given, is cleared first.
    int64_t ReadSectors(const TRaidInfo& info, int64_t startingSector, int64_t sectorCount, void* buffer,
                        int32_t bytesPerSector, TReadReport* report = nullptr);
    // Reads an array drive (or a volume of one) through its RaidInfo.
    int64_t ReadSectors(PDriveInfo drive, int64_t startingSector, int64_t sectorCount, void* buffer,
                        TReadReport* report = nullptr);
    // The calling thread's last array read left bytes it should have delivered as zeros
    // (reader threads read arrays beside the thread that asks).
    bool LastDriveNil() const { return FLastDriveNil; }

    // Assembled arrays in the drive list (see drives.cpp).
    static TDriveInfo GetRaidPhysical(const TRaidInfo& info);
    std::vector<TDriveInfo> FindDrives(const TRaidInfo& info, bool addUnallocatedSpaceToEmptyDisk);
    std::vector<TDriveInfo> FindDrives(TDriveInfo& array, bool addUnallocatedSpaceToEmptyDisk);
    bool AddSubDrive(TDriveInfo& parent, int64_t offset, int64_t size, std::vector<TDriveInfo>& result,
                     bool ifPartitionOnly);
    // A volume found on an array described by its file system's reader (in the
    // array's sector size), its label added to its caption.
    static void DescribeVolume(TDriveInfo& volume);
    // The root folder of a volume found on an array, the volume described first.
    static TFileArray FindRootFiles(TDriveInfo& volume);
    // Adds the array and its found volumes; the array's drive number, -1 when refused.
    int32_t AddRaid(const TRaidFound& raid, TDrives& drives, bool canAddToTreeView);
    // A listed array (drive `listed`) takes a new layout, e.g. when a member
    // arrived, and the volumes found with it (see ReplaceVolumes); the array's
    // drive number afterwards.
    int32_t UpdateRaid(const TRaidFound& raid, TDrives& drives, int32_t listed, bool canAddToTreeView);
    // The volumes and gaps of a listed array looked for again on the members
    // listed now, its status computed again.
    void RefreshVolumes(TDrives& drives, int32_t listed, bool canAddToTreeView);
    // RefreshVolumes of every listed array.
    void RefreshArrays(TDrives& drives, bool canAddToTreeView);

private:
    int64_t ReadArray(const TRaidInfo& info, int64_t startingSector, int64_t sectorCount, void* buffer,
                      int32_t bytesPerSector, TReadReport* report);
    void AddVolumes(const TRaidFound& raid, TDrives& drives, int32_t array, bool canAddToTreeView);
    // The array's volumes become raid.Drives: a listed volume found again at its
    // place keeps its drive (with keepAnalyses), the found ones not listed are
    // added and the listed ones not found leave the list.
    void ReplaceVolumes(const TRaidFound& raid, TDrives& drives, int32_t listed, bool keepAnalyses,
                        bool canAddToTreeView);

    static thread_local bool FLastDriveNil;
};

// Notes in report (when given) the unreadable ranges of a part of a read,
// which lies at byte `at` and is `length` bytes long: all of it when the
// part's report kept too many ranges to list.
void AddUnreadableOfPart(TReadReport* report, const TReadReport& part, int64_t at, int64_t length);

extern TRaid Raid;

// GF(2^8) arithmetic of the RAID 6 Q parity (generator 2, polynomial 0x11D).
uint8_t GaloisMul(uint8_t a, uint8_t b);
uint8_t GaloisDiv(uint8_t a, uint8_t b);
uint8_t GaloisPow2(int32_t exponent);  // 2^exponent, exponent taken modulo 255
// The Q coefficient exponent of data column `column` of a row of `columns`
// columns whose parity lies in columns p and q (all counted from the row's
// first column): its place in the row walk that starts after Q (md), or among
// the row's non-parity columns from the first (absolute numbering).
int32_t RaidQCoefficient(int32_t columns, int32_t p, int32_t q, int32_t column, bool absolute);
