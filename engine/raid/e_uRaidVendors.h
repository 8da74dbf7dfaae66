// Arrays described by the metadata that RAID controllers and operating
// systems write onto their member disks: found when the drive list is filled
// or a device arrives, assembled and added with their volumes.
//
// Each metadata format is one reader (a function appending the arrays it
// finds); Linux md is the first of them.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "engine/base/RaidInfo.h"
#include "engine/raid/e_uRaid.h"
#include "engine/raid/vendor_layout.h"

class TDrives;
struct TVolumeLayers;

class TRaidVendors {
public:
    // What a reader decoded of one array, for the engineer list.
    struct TEngineerItem {
        std::string ReceivedFunction;
        std::string OndiskRaidType;
        int32_t OndiskBlockOrder = -1;
        TRaidInfo RaidInfo;
        std::string Version;     // the metadata's own version, as stored
        bool BigEndian = false;  // byte order of the metadata
    };
    // A metadata reader: appends one complete layout per array it finds on the listed drives.
    using TReader = void (*)(TRaidVendors& vendors, TDrives& drives, TRaidsInfo& raids);

    TRaidVendors() { Clear(); }
    void Clear();
    // Runs every reader over the listed drives and adds each array found that
    // the list does not hold yet; an array listed before whose members changed
    // (a member arrived) takes the new layout in place, its volumes looked for again.
    void Autodetect(TDrives& drives, bool canAddToTreeView);
    void AddAutodetected(const TRaidFound& found, const TEngineerItem& item);
    void AddEngineerItem(const TEngineerItem& item);
    // The arrays found keep their members' numbers right when a drive leaves the list.
    void DriveRemoved(int32_t removed);

    const TRaidsFound& AutodetectedRaids() const { return FAutodetectedRaids; }
    const std::set<TRaidManufacturer>& AutodetectedVendors() const { return FAutodetectedVendors; }
    const std::vector<TEngineerItem>& EngineerItems() const { return FEngineerItems; }
    // What failed in the last autodetection: the reader or step and its reason.
    const std::vector<std::string>& Failures() const { return FFailures; }

    // A block size read from metadata (in sectors) that is 0, all ones or not a power of two up to 2^21.
    static bool IsWrongBlockSize(uint32_t value);
    // 16 bytes as lower-case hex, a hyphen after every fourth byte; bytes outside the buffer read as 0.
    static std::string GetUUIDText(const uint8_t* buffer, size_t size, size_t offset);
    static std::string GetName(TRaidManufacturer manufacturer);

    // The last sectors of every disk in the list, read once per autodetection
    // for the readers whose metadata sits at the disk's end.
    static constexpr int32_t kDiskEndSectors = 6;
    void FillDiskEnds(TDrives& drives);
    void ClearDiskEnds() { FDiskEnds.clear(); }
    // Calls visit(drive, its number, its cached end, its sector size) for
    // each listed physical disk outside any array whose cached end holds all
    // kDiskEndSectors sectors.
    using TDiskEndVisit = std::function<void(TDriveInfo& drive, int32_t driveNumber, const std::vector<uint8_t>& end,
                                             int32_t sectorSize)>;
    void ForEachMemberDiskEnd(TDrives& drives, const TDiskEndVisit& visit) const;

private:
    struct TDiskEnd {
        int32_t DriveNumber = -1;
        std::vector<uint8_t> Bytes;
    };
    std::vector<TDiskEnd> FDiskEnds;
    TRaidsFound FAutodetectedRaids;
    // The arrays the running autodetection has still to assemble.
    TRaidsInfo FPendingRaids;
    std::set<TRaidManufacturer> FAutodetectedVendors;
    bool FFillEngineerInfo = true;
    std::vector<TEngineerItem> FEngineerItems;
    std::vector<std::string> FFailures;
};

extern TRaidVendors RaidVendors;

// The array an area describes, its members not yet matched to drives (all -1).
TRaidInfo AdaptecRaidInfo(const TAdaptecConfig& config, int32_t sectorSize);
void AutodetectAdaptecOld(TRaidVendors& vendors, TDrives& drives, TRaidsInfo& raids);

// Apple software RAID: the set a member's header describes, from its fields and its property list.
struct TAppleHeader {
    std::string RaidUUID, MemberUUID;
    uint64_t MemberSize = 0;  // bytes; 0 = the partition's size
    std::string SetName, LevelName;
    std::vector<std::string> Members;  // member (or inner set) UUIDs in stored order
    int32_t ChunkSize = 0;             // bytes; 0 = none or unreadable
};
// False when the block holds no header.
bool ParseAppleHeader(std::span<const uint8_t> block, TAppleHeader& header);
// "0x" and hexadecimal digits, or decimal digits; 0 for anything else or a value above 2^31 - 1.
int32_t ParseAppleChunkSize(const std::string& text);
void AutodetectApple(TRaidVendors& vendors, TDrives& drives, TRaidsInfo& raids);

// The maker the controller data section names; rmUnknown when none is known.
TRaidManufacturer DdfControllerMaker(std::span<const uint8_t> section);
// Strip bytes of a record: 2^exponent sectors of the disk, or the vendor's default
// (bytes; 0 = none) for exponents below 2 or from 12 on; -1 past 1 GiB.
int32_t DdfBlockSize(uint8_t exponent, int32_t sectorSize, int32_t defaultBlock);
// Type, order and parity placement of a DDF level for the maker.
void DdfRaidKind(TRaidManufacturer maker, uint8_t level, uint8_t qualifier, int32_t groups, TRaidInfo& info);
void AutodetectDdf(TRaidVendors& vendors, TDrives& drives, TRaidsInfo& raids);

// Type, group size and block size of a record.
void HPRaidKind(const THPRecord& record, TRaidInfo& info);
void AutodetectHP(TRaidVendors& vendors, TDrives& drives, TRaidsInfo& raids);

void AutodetectIntel(TRaidVendors& vendors, TDrives& drives, TRaidsInfo& raids);

struct TLdmRaid {
    uint8_t OndiskRaidType = 0;
    TRaidInfo Kind;  // type, order, block size, group size, size
    std::string VolumeGUID, Name;
    std::vector<TLdmPartition> Partitions;
};
// One array per volume of the database whose GUID is not listed in `raids` yet.
void BuildLdmVolumes(const TLdmDatabase& db, std::vector<TLdmRaid>& raids);
void AutodetectWindows(TRaidVendors& vendors, TDrives& drives, TRaidsInfo& raids);

// Linux md superblocks (metadata 0.90, 1.0, 1.1, 1.2).
void AutodetectLinux(TRaidVendors& vendors, TDrives& drives, TRaidsInfo& raids);

// Fills the core's hooks with the RAID layer (and the volume managers' entry points).
void RegisterRaidLayers(TVolumeLayers& layers);
