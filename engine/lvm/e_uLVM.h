// LVM2 logical volumes: physical-volume labels, the metadata text of their
// metadata areas, volume groups, and each usable logical volume as a drive
// whose segments map its sectors onto the drives of its physical volumes
// (striped and RAID segments through the RAID engine).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/base/e_uDriveInfo.h"

class TDrives;
struct TReadReport;
struct TVolumeLayers;

class TLVM {
public:
    // A metadata area named by a label, or the newest text of one.
    struct TDescriptor {
        int32_t DriveNumber = -1;
        int64_t Offset = 0;  // bytes from the drive's first sector
        int64_t Size = 0;
        int64_t AreaOffset = 0;  // text: its area, which it wraps round
        int64_t AreaSize = 0;
    };
    struct TPhysicalVolumeHeader {
        int32_t DriveNumber = -1;
        std::string ID;  // 32 characters, no dashes
    };
    struct TMetaValue {
        std::string Name;
        std::string Value;               // a scalar, unquoted
        std::vector<std::string> Items;  // a list's items, unquoted
        bool IsList = false;
    };
    struct TMetaBlock {
        std::string Name;
        std::vector<TMetaValue> Values;
        std::vector<TMetaBlock> Blocks;
    };
    enum TSegmentType : uint8_t {
        stOther, stStriped, stRaid0, stRaid1, stRaid4, stRaid5, stRaid5_la, stRaid5_ra, stRaid5_ls, stRaid5_rs,
        stRaid6, stRaid6_zr, stRaid6_nr, stRaid6_nc, stRaid10
    };
    struct TMetaStripe {
        std::string PhysicalVolume;
        int64_t StartExtent = 0;
    };
    struct TMetaRaid {
        std::string LogicalVolumeData, LogicalVolumeMeta;
    };
    struct TLogicalVolumeSegment {
        TSegmentType SegmentType = stOther;
        std::string SegmentTypeStr;
        int64_t StartExtent = 0, ExtentCount = 0;
        int32_t StripeSize = 0;  // 512-byte sectors
        std::vector<TMetaStripe> Stripes;
        std::vector<TMetaRaid> Raids;
    };
    struct TLogicalVolume {
        std::string Name, ID;
        bool Visible = false;
        std::vector<TLogicalVolumeSegment> Segments;
    };
    struct TPhysicalVolume {
        std::string Name, ID, Device;
        int64_t DevSize = 0, peStart = 0, peCount = 0;  // peStart in 512-byte sectors
    };
    struct TVolumeGroup {
        std::string Name, ID;
        int64_t Seqno = 0;
        int64_t ExtentSize = 0;  // 512-byte sectors
        std::vector<TPhysicalVolume> PhysicalVolumes;
        std::vector<TLogicalVolume> LogicalVolumes;
    };
    using TVolumeGroups = std::vector<TVolumeGroup>;

    // Blocks nest at most this deep in a text that is accepted.
    static constexpr int kMaxDepth = 32;
    static constexpr int64_t kMaxText = 32 << 20;

    // Parses metadata text into root; false (root left partial) for a text that
    // is malformed, truncated or nested too deep. One pass over the text.
    static bool ParseText(const char* text, size_t size, TMetaBlock& root);
    // Every child block of root as a volume group; of two copies of one group
    // the one with the higher sequence number stays.
    static void AddVolumeGroups(const TMetaBlock& root, TVolumeGroups& groups);
    static std::string GetStringValue(const TMetaBlock& block, const std::string& key);
    static int64_t GetInt64Value(const TMetaBlock& block, const std::string& key);

    // Label, metadata areas and texts of one drive (drive number n of drives).
    static bool ReadLabel(TDrives& drives, int32_t n, std::vector<TDescriptor>& areas,
                          std::vector<TPhysicalVolumeHeader>& headers);
    static void ReadMetadataAreaHeader(TDrives& drives, const TDescriptor& area, std::vector<TDescriptor>& texts);
    static void ReadMetadataText(TDrives& drives, const TDescriptor& text, TVolumeGroups& groups);

    // Finds the volume groups on the listed drives and adds (or, when a
    // physical volume arrived, updates) one drive per usable logical volume.
    void FillDrives(TDrives& drives, bool canAddToTreeView);
    // Why the last FillDrives stopped early; empty when it ran its course.
    const std::string& Failure() const { return FFailure; }
    // Reads a logical-volume drive; bytes placed from the start of buffer, 0 for none.
    int64_t ReadSectors(PDriveInfo drive, int64_t startingSector, int64_t sectorCount, void* buffer,
                        TReadReport* report = nullptr);

    static bool IsRaidVolume(const TLogicalVolume& volume);

private:
    std::string FFailure;
};

extern TLVM LVM;

// Joins the LVM layer to the core's hooks (run before the RAID metadata readers).
void RegisterLVMLayer(TVolumeLayers& layers);
