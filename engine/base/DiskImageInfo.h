// Records of mounted image files: the compressed own format's block table and
// the extents of VMDK images.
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

// How an extent of a VMDK image holds its sectors.
enum class TVMwareExtentType : uint8_t {
    Sparse,   // a hosted sparse extent: grain directory, grain tables, grains
    Flat,     // the sectors in order in the file, from FileSector on
    Zero,     // no file: zeros
    Unknown,  // a kind that is not read, or a file that may not be opened: unreadable
};

// Where a sparse extent keeps its grain tables. The tables themselves are read
// when one of their sectors is wanted, so memory does not grow with the disk.
struct TVMwareSparseLayout {
    int64_t GrainSize = 0;         // sectors per grain; 0 until the header was read
    int64_t DirectorySector = 0;   // first sector of the grain directory in the file
    int64_t DirectoryEntries = 0;  // grain tables the extent needs; 0 = no usable directory
    int32_t TableEntries = 512;    // grains per table
    bool ZeroedGrains = false;     // a table entry of 1 stands for a grain of zeros
    int64_t FirstGrainSector = 1;  // grains lie from here on: the header and descriptor come first
};

struct TVMwareFile {
    int64_t StartingSector = 0;  // the extent's place in the virtual disk
    int64_t SectorsCount = 0;
    TVMwareExtentType Type = TVMwareExtentType::Sparse;
    int64_t FileSector = 0;  // flat: where the extent starts in its file
    TVMwareSparseLayout Sparse;
    std::string strPath;
};
using TVMwareFiles = std::vector<TVMwareFile>;

struct TVMwareInfo {
    std::string Drive;  // the image path, equal to the drive's Drive
    TVMwareFiles Files;  // in the order of the virtual disk, without gaps
};
using TVMwares = std::vector<TVMwareInfo>;
