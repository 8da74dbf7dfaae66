// Arrays described by the metadata that RAID controllers and operating
// systems write onto their member disks: found when the drive list is filled
// or a device arrives, assembled and added with their volumes.
//
// Each metadata format is one reader (a function appending the arrays it
// finds); Linux md is the first of them.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "engine/RaidInfo.h"
#include "engine/raid/e_uRaid.h"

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
    };
    // A metadata reader: appends one complete layout per array it finds on the listed drives.
    using TReader = void (*)(TRaidVendors& vendors, TDrives& drives, TRaidsInfo& raids);

    TRaidVendors() { Clear(); }
    void Clear();
    // Runs every reader over the listed drives and adds each array found that
    // the list does not hold yet; an array listed before whose members changed
    // (a member arrived) takes the new layout in place.
    void Autodetect(TDrives& drives, bool canAddToTreeView);
    void AddAutodetected(const TRaidFound& found, const TEngineerItem& item);
    void AddEngineerItem(const TEngineerItem& item);

    const TRaidsFound& AutodetectedRaids() const { return FAutodetectedRaids; }
    const std::set<TRaidManufacturer>& AutodetectedVendors() const { return FAutodetectedVendors; }
    const std::vector<TEngineerItem>& EngineerItems() const { return FEngineerItems; }

    // A block size read from metadata (in sectors) that is 0, all ones or not a power of two up to 2^21.
    static bool IsWrongBlockSize(uint32_t value);
    // 16 bytes as lower-case hex, a hyphen after every fourth byte; bytes outside the buffer read as 0.
    static std::string GetUUIDText(const uint8_t* buffer, size_t size, size_t offset);
    static std::string GetName(TRaidManufacturer manufacturer);

private:
    TRaidsFound FAutodetectedRaids;
    std::set<TRaidManufacturer> FAutodetectedVendors;
    bool FFillEngineerInfo = true;
    std::vector<TEngineerItem> FEngineerItems;
};

extern TRaidVendors RaidVendors;

// Linux md superblocks (metadata 0.90, 1.0, 1.1, 1.2).
void AutodetectLinux(TRaidVendors& vendors, TDrives& drives, TRaidsInfo& raids);

// Fills the core's hooks with the RAID layer (and the volume managers' entry points).
void RegisterRaidLayers(TVolumeLayers& layers);
