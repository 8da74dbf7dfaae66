// The layers that make one drive of several: RAID arrays, Storage Spaces and
// LVM volumes. The core reaches them only through these hooks, which their
// folders fill when they register (engine/registry/e_uAllLayers.cpp).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "engine/base/RaidInfo.h"
#include "engine/base/e_uDriveInfo.h"

struct TReadReport;
class TDrives;

struct TVolumeLayers {
    // Reads of a drive of the layer into the sector layer's buffer; bytes placed there.
    using TRead = std::function<int64_t(PDriveInfo drive, int64_t startingSector, int64_t sectorCount, void* buffer,
                                        TReadReport* report)>;
    TRead ReadRaid, ReadWSS, ReadLVM;
    // Reads the array metadata of the listed drives and adds the arrays found
    // (and their volumes) that the list does not hold yet.
    std::function<void(TDrives& drives, bool canAddToTreeView)> Autodetect;
    // Forgets the arrays found before: called ahead of every Autodetect, so that
    // what the layers offer is what the listed drives hold now.
    std::function<void()> ClearAutodetected;
    // A drive left the list: what the layer keeps of member numbers is renumbered
    // the way the list renumbers its own (the removed one missing, later ones one down).
    std::function<void(int32_t removed)> DriveRemoved;
    // Members of the arrays `arrays` (drive identities) left the list: each
    // array still listed works out its volumes again on the members that stay.
    std::function<void(TDrives& drives, const std::vector<uint64_t>& arrays)> MembersLeft;
    // The maker's name as users know it; empty for rmUnknown.
    std::function<std::string(TRaidManufacturer)> ManufacturerName;
    // The level's name ("RAID 5"); empty for rtAuto.
    std::function<std::string(TRaidType)> LevelName;
};

// Joins a layer object's reads (ReadSectors) to the hook `read` and its
// search for arrays (FillDrives) to Autodetect, ahead of the searches
// joined before it. The object outlives the hooks.
template <typename Layer>
void UseVolumeLayer(TVolumeLayers& layers, TVolumeLayers::TRead TVolumeLayers::*read, Layer& layer)
{
    layers.*read = [&layer](PDriveInfo drive, int64_t start, int64_t count, void* buffer, TReadReport* report) {
        return layer.ReadSectors(drive, start, count, buffer, report);
    };
    layers.Autodetect = [&layer, next = layers.Autodetect](TDrives& drives, bool canAddToTreeView) {
        layer.FillDrives(drives, canAddToTreeView);
        if (next) next(drives, canAddToTreeView);
    };
}

// The hooks, registered on first use.
TVolumeLayers& VolumeLayers();
// Fills the hooks; one line per layer folder.
void RegisterAllLayers(TVolumeLayers& layers);
