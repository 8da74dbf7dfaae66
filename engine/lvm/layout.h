// LVM2 on-disk structures, one decoder each: the label, the physical-volume
// header behind it and a metadata area's header.
//
// A decoder checks that the structure's fixed part lies inside the buffer and
// fills named fields with explicit little-endian loads; False: the structure
// does not fit or its signature is not there. Values are as on disk: whether
// they are sound is for the caller.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

constexpr int64_t LVM_LABEL_OFFSET = 512;  // the second 512-byte sector, whatever the sector size
constexpr int64_t LVM_LABEL_SIZE = 512;
constexpr int64_t LVM_MDA_HEADER_SIZE = 512;  // circular metadata text wraps to just after it
constexpr int LVM_MAX_LOCATIONS = 16;

struct TLvmLabel {
    uint64_t Sector = 0;         // 0x08: the sector the label says it sits in
    uint32_t Crc = 0;            // 0x10
    uint32_t HeaderOffset = 0;   // 0x14: the physical-volume header, from the label's start
    std::string Type;            // 0x18: 8 bytes, "LVM2 001"
};
// "LABELONE" at offset 0 of the label sector.
bool DecodeLvmLabel(std::span<const uint8_t> label, TLvmLabel& out);

// One entry of a disk-location list: 16 bytes.
struct TLvmDiskArea {
    int64_t Offset = 0;  // 0x00, bytes from the device's start
    int64_t Size = 0;    // 0x08; 0 with offset 0 ends a list
};

struct TLvmPvHeader {
    std::string ID;                          // 0x00: 32 characters, cut at the first NUL and trailing blanks
    uint64_t DeviceSize = 0;                 // 0x20
    std::vector<TLvmDiskArea> DataAreas;     // 0x28: up to the zero entry
    std::vector<TLvmDiskArea> MetadataAreas; // after the data areas' zero entry, up to the next one
};
// at: the label's HeaderOffset; entries are read while they fit in the label sector.
bool DecodeLvmPvHeader(std::span<const uint8_t> label, int64_t at, TLvmPvHeader& out);

constexpr uint32_t LVM_RAW_LOCATION_IGNORED = 1;

struct TLvmRawLocation {
    int64_t Offset = 0;     // 0x00, from the metadata area's start
    int64_t Size = 0;       // 0x08
    uint32_t Checksum = 0;  // 0x10
    uint32_t Flags = 0;     // 0x14
};

struct TLvmMdaHeader {
    uint32_t Checksum = 0;  // 0x00
    uint32_t Version = 0;   // 0x14
    int64_t Start = 0;      // 0x18: the area's own offset on the device
    int64_t Size = 0;       // 0x20: the area's size
    // 0x28: location 0 holds the committed text, 1 a pending one.
    TLvmRawLocation Committed;
};
// " LVM2 x[5A%r0N*>" at offset 4.
bool DecodeLvmMdaHeader(std::span<const uint8_t> header, TLvmMdaHeader& out);
