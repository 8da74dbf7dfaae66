// Bench helpers shared by the verbs that work on a bare volume image: adding
// the image to the drive list with its file system, and paths of catalog
// entries from the volume's root.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/e_uDrives.h"

// Adds IMAGE as a volume (its file system recognised from its boot sector, or
// from NTFS's backup copy); the drive number, -1 when it cannot be opened.
int32_t AddVolumeImage(const std::string& image);

// Runs the analysis driver on the drive, with the run flags as the interface sets them.
void AnalyseVolume(int32_t drive);

// Folder names from the root down to an entry (its own name last).
class TCatalogPaths {
public:
    explicit TCatalogPaths(int32_t drive);
    std::vector<std::string> Names(int64_t fileNumber) const;
    std::string Path(int64_t fileNumber) const;

private:
    std::unordered_map<int64_t, int64_t> folderOf_;
};
