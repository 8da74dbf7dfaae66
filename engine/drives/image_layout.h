// Disk image headers, one decoder each: the sparse extent of a VMware disk
// and the compressed DSK image.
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
