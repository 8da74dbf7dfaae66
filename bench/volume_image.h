// Bench helpers shared by the verbs that work on a volume image: running the
// analysis driver as the interface does, and paths of catalog entries from
// the volume's root.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/e_uDrives.h"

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

// The drive's catalog as TSV, one entry a line: path (after `prefix`), kind,
// size, deleted, file number, state (existing, deleted, overwritten,
// partly-overwritten).
void WriteCatalogTsv(std::ostream& out, int32_t drive, const std::string& prefix);
