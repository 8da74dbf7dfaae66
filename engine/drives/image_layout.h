// Disk image headers, one decoder each: the sparse extent of a VMware disk,
// the compressed DSK image and the VHD footer and dynamic header.
//
// A decoder takes a buffer and the header's offset in it, checks that the
// header lies inside the buffer and that its signature is there, and fills
// named fields with explicit little-endian loads; False: not such a header,
// or it does not fit. Values are as on disk: whether they are sound is for
// the caller.
#pragma once

#include <cstdint>
#include <span>

// --- VMware sparse extent ----------------------------------------------------------------

constexpr int64_t VMDK_SPARSE_HEADER_SIZE = 64;  // the fields read
constexpr uint32_t VMDK_FLAG_REDUNDANT_TABLES = 0x2, VMDK_FLAG_ZEROED_GRAINS = 0x4,
                   VMDK_FLAG_COMPRESSED_GRAINS = 0x10000;

struct TVmdkSparseHeader {
    uint32_t Flags = 0;               // 0x08
    int64_t Capacity = 0;             // 0x0C: sectors
    int64_t GrainSize = 0;            // 0x14: sectors
    int64_t DescriptorSector = 0;     // 0x1C: the embedded descriptor; 0 none
    int64_t DescriptorSectors = 0;    // 0x24
    uint32_t TableEntries = 0;        // 0x2C: entries of a grain table
    int64_t RedundantDirectory = 0;   // 0x30: sector
    int64_t Directory = 0;            // 0x38: sector
};
// "KDMV" at 0x00.
bool DecodeVmdkSparseHeader(std::span<const uint8_t> buf, int64_t offset, TVmdkSparseHeader& out);
// The signature of a hosted sparse extent ("KDMV") or of an ESX one ("COWD") at offset.
bool HasVmdkSparseSignature(std::span<const uint8_t> buf, int64_t offset);

// --- DSK image -----------------------------------------------------------------------------

constexpr int64_t DSK_HEADER_SIZE = 24;  // then a table of 16-bit block lengths

struct TDskHeader {
    uint64_t TotalBytes = 0;  // 0x08: the disk's bytes
    uint64_t Blocks = 0;      // 0x10: entries of the block table
};
// "DSK FILE" at 0x00.
bool HasDskSignature(std::span<const uint8_t> buf, int64_t offset);
bool DecodeDskHeader(std::span<const uint8_t> buf, int64_t offset, TDskHeader& out);
// The header written in front of a new image: DSK_HEADER_SIZE bytes from offset, which must fit.
bool EncodeDskHeader(const TDskHeader& header, std::span<uint8_t> buf, int64_t offset);

// --- VHD ---------------------------------------------------------------------------------

constexpr int64_t VHD_FOOTER_SIZE = 512;
constexpr int64_t VHD_DYNAMIC_HEADER_SIZE = 1024;
constexpr uint32_t VHD_TYPE_FIXED = 2, VHD_TYPE_DYNAMIC = 3, VHD_TYPE_DIFFERENCING = 4;
constexpr uint32_t VHD_UNUSED_BLOCK = 0xFFFFFFFF;
// Larger tables or blocks are not taken from a file: 2^20 blocks of at most 256 MiB.
constexpr uint32_t VHD_MAX_TABLE_ENTRIES = 1u << 20;
constexpr uint32_t VHD_MAX_BLOCK_SIZE = 256u << 20;

// The footer (big-endian), at the file's end; a dynamic disk keeps a copy at its start.
struct TVhdFooter {
    char Cookie[8] = {};       // 0x00: "conectix"
    uint32_t Features = 0;     // 0x08
    uint32_t Version = 0;      // 0x0C
    uint64_t DataOffset = 0;   // 0x10: the dynamic header; all ones on a fixed disk
    uint64_t CurrentSize = 0;  // 0x30: the disk's size in bytes
    uint32_t DiskType = 0;     // 0x3C
    uint32_t Checksum = 0;     // 0x40
    uint32_t ComputedChecksum = 0;  // of the 512 bytes, the checksum field as zeros
};
bool DecodeVhdFooter(std::span<const uint8_t> buf, int64_t at, TVhdFooter& result);

struct TVhdDynamicHeader {
    char Cookie[8] = {};         // 0x00: "cxsparse"
    uint64_t TableOffset = 0;    // 0x10: the block allocation table in the file
    uint32_t MaxTableEntries = 0;  // 0x1C
    uint32_t BlockSize = 0;      // 0x20: data bytes of a block
};
bool DecodeVhdDynamicHeader(std::span<const uint8_t> buf, int64_t at, TVhdDynamicHeader& result);
