// Records of mounted image files: the compressed own format's block table and
// the grain lists of VMDK images.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct TDiskImage {
    bool Compressed = false;
    int64_t CompressedFileSize = 0;
    // File offset of each 64 KiB block; negated for a block stored uncompressed.
    std::vector<int64_t> Table;
};

// Start of a run of consecutive grains; Location 0 = unallocated.
struct TVMwareGrain {
    uint32_t Number = 0;
    uint32_t Location = 0;
};
using TVMwareGrains = std::vector<TVMwareGrain>;

struct TVMwareFile {
    int64_t StartingSector = 0;  // the extent's place in the virtual disk
    int64_t SectorsCount = 0;
    TVMwareGrains Grains;
    std::string strPath;
};
using TVMwareFiles = std::vector<TVMwareFile>;

struct TVMwareInfo {
    std::string Drive;  // the image path, equal to the drive's Drive
    int32_t GrainSize = 128;
    TVMwareFiles Files;
};
using TVMwares = std::vector<TVMwareInfo>;
