// Virtual hard disk images (the VHD format: a fixed disk with a footer, or a
// dynamic one with a block table) read as the disk they hold, over any
// source of the image file's bytes.
#pragma once

#include <cstdint>
#include <memory>
#include <span>

class IBlockSource;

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

// The disk of a VHD image whose bytes `file` gives; null when the file is not
// a sound fixed or dynamic image (a differencing disk needs its parent).
// Blocks a dynamic disk never wrote read as zeros; a block past the file's end
// fails its read.
std::shared_ptr<IBlockSource> OpenVhdDisk(std::shared_ptr<IBlockSource> file);
